#include "replay/replay_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "replay/replay_source.h"
#include "replay/rtsp_request.h"
#include "replay_card.h"
#include "tools/avi_reader.h"

namespace {

struct Answer {
    int status = 0;
    std::string head, body;
};

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    return fd;
}

Answer ReadAnswer(int fd) {
    std::string all;
    char chunk[65536];
    ssize_t got;
    while ((got = recv(fd, chunk, sizeof chunk, 0)) > 0) all.append(chunk, static_cast<size_t>(got));
    close(fd);
    Answer a;
    size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos) return a;
    a.head = all.substr(0, split);
    a.body = all.substr(split + 4);
    a.status = std::atoi(a.head.c_str() + a.head.find(' ') + 1);
    return a;
}

Answer Ask(uint16_t port, const std::string &request) {
    int fd = Connect(port);
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return ReadAnswer(fd);
}

Answer Get(uint16_t port, const std::string &target, const std::string &headers = "") {
    return Ask(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

std::string Seconds(uint32_t t) { return std::to_string(t); }

// A card of two sections a minute apart with audio, and an alarm event in
// the second; a server on a free port.
class ReplayHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        card_ = tmp_.path() + "/card/";
        MakeDirectories(card_);
        recorder_ = std::make_unique<ReplayRecorder>(card_);
        recorder_->Open(kReplayStart);
        for (uint32_t s = 0; s < 3; ++s) recorder_->Second(kReplayStart + s, true);
        recorder_->Close();
        recorder_->Open(kReplayStart + 60);
        for (uint32_t s = 0; s < 4; ++s) recorder_->Second(kReplayStart + 60 + s, true);
        recorder_->Close();
        AlarmEventInfo info;
        AV_AlarmEventFileInfoInit(&info, 0, kReplayStart + 61, 4);
        AV_AlarmEventFileInfoNextEvent(&info);
        AlarmEventEntry entry;
        AV_AlarmEventEntryInit(&info, &entry, kReplayStart + 61, 4);
        AV_AlarmEventEntrySetEndTime(&entry, kReplayStart + 62);
        WriteFileAt(card_ + kEventFileName, AlarmEventInfoPosition(0), RecordBytes(info));
        WriteFileAt(card_ + kEventFileName, AlarmEventEntryPosition(0, 0), RecordBytes(entry));
        options_.u16Port = 0;
        options_.card = {card_};
        options_.statusPath = tmp_.File("status.json");
    }
    void TearDown() override {
        if (server_ != nullptr) server_->Stop();
    }
    uint16_t Serve() {
        server_ = std::make_unique<ReplayHttpServer>(options_);
        EXPECT_EQ(server_->Start(), 0);
        return server_->Port();
    }

    TempDir tmp_;
    std::string card_;
    std::unique_ptr<ReplayRecorder> recorder_;
    ReplayHttpOptions options_;
    std::unique_ptr<ReplayHttpServer> server_;
};

TEST_F(ReplayHttpTest, ListsSpansAndAlarms) {
    uint16_t port = Serve();
    Answer a =
        Get(port, "/list?start=" + Seconds(kReplayStart - 100) + "&end=" + Seconds(kReplayStart + 1000));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(a.body,
              "[\n{\"start\": \"2025-06-15T15:06:40Z\", \"duration\": 2},"
              "\n{\"start\": \"2025-06-15T15:07:40Z\", \"duration\": 3},"
              "\n{\"start\": \"2025-06-15T15:07:41Z\", \"duration\": 1, \"alarm\": 4}\n]\n");
    // Cut to the range, RFC 3339 times taken as well.
    a = Get(port, "/list?start=2025-06-15T15:07:42Z&end=2025-06-15T15:09:00Z");
    EXPECT_EQ(a.body, "[\n{\"start\": \"2025-06-15T15:07:42Z\", \"duration\": 1}\n]\n");
    EXPECT_EQ(Get(port, "/list?start=yesterday").status, 400);
    EXPECT_EQ(Get(port, "/list?start=" + Seconds(kReplayStart + 5) + "&end=" + Seconds(kReplayStart)).status,
              400);
}

TEST_F(ReplayHttpTest, DownloadsAsRecordedAndAsAvi) {
    uint16_t port = Serve();
    std::string range = "start=" + Seconds(kReplayStart + 1) + "&duration=62";
    Answer ps = Get(port, "/get?" + range + "&format=ps");
    ASSERT_EQ(ps.status, 200) << ps.body;
    EXPECT_NE(ps.head.find("Content-Type: video/MP2P"), std::string::npos);
    std::string expected;
    auto recorded = ReplayOpenRecorded({card_}, uint64_t{kReplayStart + 1} * 1000000,
                                       uint64_t{kReplayStart + 63} * 1000000);
    ReplayUnit unit;
    while (recorded->Next(&unit) == kReplayUnit) expected.append(unit.data.begin(), unit.data.end());
    EXPECT_EQ(ps.body, expected);

    Answer avi = Get(port, "/get?" + range);
    ASSERT_EQ(avi.status, 200) << avi.body;
    WriteWholeFile(tmp_.File("range.avi"), avi.body);
    testing::internal::CaptureStdout();  // the reader's own lines
    AviContext *ctx = AF_Open(tmp_.File("range.avi").c_str());
    ASSERT_NE(ctx, nullptr);
    auto units = ReplayOpen({card_}, uint64_t{kReplayStart + 1} * 1000000,
                            uint64_t{kReplayStart + 63} * 1000000, false);
    std::vector<uint8_t> frame(1 << 20);
    size_t count = 0;
    while (units->Next(&unit) == kReplayUnit) {
        uint32_t length = static_cast<uint32_t>(frame.size());
        int kind = -1;
        ASSERT_EQ(AF_GetNextFrame(ctx, frame.data(), &length, &kind, nullptr), 0) << count;
        EXPECT_EQ(kind, unit.bVideo ? kAviFrameVideo : kAviFrameAudio) << count;
        ASSERT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + length), unit.data) << count;
        ++count;
    }
    // Video and audio from the key frame of second 1: two seconds, three
    // after the gap, and the frame of the end's second at its start.
    EXPECT_EQ(count, 2 * kReplayFps * 5 + 2);
    AF_Close(ctx);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(Get(port, "/get?start=" + Seconds(kReplayStart + 10) + "&duration=20").status, 404);
    for (const char *bad : {"/get?duration=10", "/get?start=1&duration=0", "/get?start=1&duration=3601",
                            "/get?start=1&duration=10&format=mp4", "/get?start=1&duration=1x"}) {
        EXPECT_EQ(Get(port, bad).status, 400) << bad;
    }
}

TEST_F(ReplayHttpTest, StatusOnceTheRecorderPublishesIt) {
    uint16_t port = Serve();
    Answer a = Get(port, "/status");
    EXPECT_EQ(a.status, 503);
    EXPECT_NE(a.body.find("\"error\""), std::string::npos);
    WriteWholeFile(options_.statusPath, "{\"recording\": true}\n");
    a = Get(port, "/status");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"recording\": true}\n");
    EXPECT_EQ(Get(port, "/index.html").status, 404);
}

// What a hostile or careless client meets.
TEST_F(ReplayHttpTest, Refusals) {
    ReplayAuth auth("viewer", "secret");
    options_.auth = &auth;
    options_.u32MaxClients = 1;
    options_.u32Timeout = 1;
    uint16_t port = Serve();
    Answer a = Get(port, "/status");
    EXPECT_EQ(a.status, 401);
    EXPECT_NE(a.head.find("WWW-Authenticate: Digest"), std::string::npos);
    EXPECT_NE(a.head.find("WWW-Authenticate: Basic"), std::string::npos);
    EXPECT_EQ(Get(port, "/status", "Authorization: Basic dmlld2VyOndyb25n\r\n").status, 401);  // viewer:wrong
    EXPECT_EQ(Get(port, "/status", "Authorization: Basic dmlld2VyOnNlY3JldA==\r\n").status,
              503);  // viewer:secret
    EXPECT_EQ(Ask(port, "POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n").status, 405);
    EXPECT_EQ(Get(port, "/status", "Origin: http://elsewhere.example\r\n").status, 403);
    EXPECT_EQ(Ask(port, "\x01\x02 nonsense\r\n\r\n").status, 400);
    EXPECT_EQ(Ask(port, "GET /status HTTP/1.1\r\n" + std::string(kRtspMaxHeadBytes, 'a')).status, 400);

    // One client at a time: a second one is told so at once; the first,
    // silent, is let go after the time limit.
    int silent = Connect(port);
    usleep(100000);
    a = Get(port, "/status");
    EXPECT_EQ(a.status, 503);
    EXPECT_NE(a.body.find("too many clients"), std::string::npos);
    EXPECT_EQ(ReadAnswer(silent).status, 408);
}

}  // namespace
