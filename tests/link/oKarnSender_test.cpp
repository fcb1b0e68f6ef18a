// One connection's writer: messages are never cut or interleaved, frames go whole or not at
// all, and a phone that stops reading costs its writers 100 ms at most.

#include "link_fixture.h"

#include "link/okarn/oKarnSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A loopback TCP connection with small buffers: the writer's end and the reader's end.
struct Pair {
    int writer = -1, reader = -1;
    explicit Pair(int buf) {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        listen(l, 1);
        reader = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        connect(reader, reinterpret_cast<sockaddr*>(&a), sizeof a);
        writer = accept(l, nullptr, nullptr);
        setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
        close(l);
    }
    ~Pair() {
        close(writer);
        close(reader);
    }
    std::string drain(int idle_ms = 100) {
        std::string out;
        char b[65536];
        for (;;) {
            pollfd p = {reader, POLLIN, 0};
            if (poll(&p, 1, idle_ms) != 1) return out;
            ssize_t n = recv(reader, b, sizeof b, 0);
            if (n <= 0) return out;
            out.append(b, static_cast<size_t>(n));
        }
    }
};

StreamingHeader_T header(int32_t size) {
    StreamingHeader_T h;
    memcpy(h.Cmd, "SDAT", 4);
    h.CamType = 3;
    h.SystemVoltage = 1250;
    h.Size = size;
    return h;
}

// Splits a byte stream into "SDAT" frames; false when anything else is found.
bool whole_frames(const std::string& s, std::vector<std::string>* payloads) {
    size_t p = 0;
    while (p < s.size()) {
        if (s.size() - p < 13 || s.compare(p, 4, "SDAT") != 0) return false;
        int32_t size;
        memcpy(&size, s.data() + p + 9, 4);
        if (size < 0 || s.size() - p - 13 < static_cast<size_t>(size)) return false;
        payloads->push_back(s.substr(p + 13, static_cast<size_t>(size)));
        p += 13 + static_cast<size_t>(size);
    }
    return true;
}
}  // namespace

// A reader that stops: frames are missed whole once they no longer fit, the first miss asks
// for a key frame, and after the reader catches up only a key frame resumes the stream.
TEST(Sender, FramesGoWholeOrNotAtAll) {
    Pair pair(8192);
    oKarnSender s(pair.writer);
    std::vector<uint8_t> frame(1500);
    int sent = 0, asked = 0, missed = 0;
    for (int i = 0; i < 400 && missed < 5; ++i) {
        frame[0] = static_cast<uint8_t>(i);
        StreamingHeader_T h = header(static_cast<int32_t>(frame.size()));
        switch (s.SendFrame(h, frame.data(), frame.size(), false)) {
            case oKarnSender::FRAME_SENT: ++sent; break;
            case oKarnSender::FRAME_MISSED_ASK_KEY: ++asked; break;
            case oKarnSender::FRAME_MISSED: ++missed; break;
            case oKarnSender::FRAME_BROKEN: FAIL() << "broken at " << i;
        }
    }
    EXPECT_GT(sent, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(missed, 5);
    std::string first = pair.drain();
    // Caught up: a plain frame is still missed, a key frame goes.
    StreamingHeader_T h = header(static_cast<int32_t>(frame.size()));
    EXPECT_EQ(s.SendFrame(h, frame.data(), frame.size(), false), oKarnSender::FRAME_MISSED);
    frame[0] = 0xEE;
    EXPECT_EQ(s.SendFrame(h, frame.data(), frame.size(), true), oKarnSender::FRAME_SENT);
    std::vector<std::string> payloads;
    ASSERT_TRUE(whole_frames(first + pair.drain(), &payloads));
    ASSERT_EQ(payloads.size(), static_cast<size_t>(sent + 1));
    EXPECT_EQ(static_cast<uint8_t>(payloads.back()[0]), 0xEE);
}

// Replies that cannot go at once wait whole behind each other and leave in order; no frame
// passes them.
TEST(Sender, RepliesQueueWholeAndInOrder) {
    Pair pair(4096);
    oKarnSender s(pair.writer);
    std::vector<uint8_t> big(3000, 7);
    StreamingHeader_T h = header(static_cast<int32_t>(big.size()));
    while (s.SendFrame(h, big.data(), big.size(), true) == oKarnSender::FRAME_SENT) {
    }
    int32_t n = 0;
    while (!s.Pending()) {
        uint8_t msg[8];
        memcpy(msg, "SCHL", 4);
        memcpy(msg + 4, &n, 4);
        ASSERT_TRUE(s.SendMessage(msg, sizeof msg));
        ++n;
    }
    for (int i = 0; i < 3; ++i, ++n) {
        uint8_t msg[8];
        memcpy(msg, "SCHL", 4);
        memcpy(msg + 4, &n, 4);
        ASSERT_TRUE(s.SendMessage(msg, sizeof msg));
    }
    EXPECT_GE(s.PendingSinceNs(), 0);
    // The frames that stopped fitting asked for a key frame already.
    EXPECT_EQ(s.SendFrame(h, big.data(), big.size(), true), oKarnSender::FRAME_MISSED);
    std::string all;
    while (s.Flush() != 1) all += pair.drain(20);
    all += pair.drain();
    // Frames first, then every reply in the order given.
    size_t p = 0;
    while (all.compare(p, 4, "SDAT") == 0) p += 13 + big.size();
    for (int32_t i = 0; i < n; ++i, p += 8) {
        ASSERT_EQ(all.compare(p, 4, "SCHL"), 0) << i;
        int32_t v;
        memcpy(&v, all.data() + p + 4, 4);
        EXPECT_EQ(v, i);
    }
    EXPECT_EQ(p, all.size());
}

// A frame begun but not taken within 100 ms shuts the connection down: half a frame would
// leave the phone unable to find the next message.
TEST(Sender, UnfinishedFrameShutsTheConnection) {
    Pair pair(4096);
    oKarnSender s(pair.writer);
    std::vector<uint8_t> huge(512 * 1024, 1);
    StreamingHeader_T h = header(static_cast<int32_t>(huge.size()));
    EXPECT_EQ(s.SendFrame(h, huge.data(), huge.size(), true), oKarnSender::FRAME_BROKEN);
    EXPECT_TRUE(s.Failed());
    EXPECT_FALSE(s.SendMessage("PING", 4));
    pair.drain();
    char b;
    EXPECT_EQ(recv(pair.reader, &b, 1, 0), 0);   // the writer shut it down
}
