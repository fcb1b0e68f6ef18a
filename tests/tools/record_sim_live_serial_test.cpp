// record-sim with a live stream beside the recording, seen from outside: the stream that
// arrives on a loopback port, the recordings that are still made, and the runs whose stream
// cannot start or has no reader. Capture runs on a time scale, in real time, so these run
// alone.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// The exit status is returned as text at the end of the output, so that one string serves both the
// tests' searches for messages and their check for failure.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    // pclose returns 0 only for a normal exit with status 0, so searching for "[exit status"
    // without a number finds every other ending.
    if (status != 0) out += "\n[exit status " + std::to_string(WEXITSTATUS(status)) + "]";
    return out;
}

// A fresh folder for record-sim to prepare its root in.
class SimRoot {
public:
    SimRoot() {
        char tmpl[] = "/tmp/vexmora-record-sim-XXXXXX";
        m_Top = mkdtemp(tmpl);
    }
    ~SimRoot() { run("rm -rf '" + m_Top + "'"); }
    // record-sim's output (and its exit status when not 0).
    std::string Record(const std::string& args) {
        return run(std::string(RECORD_SIM) + " --root " + m_Top + "/root " + args);
    }
    // Skipping names that begin with a dot leaves out "." and "..". A folder that does not exist
    // counts as 0.
    size_t Recordings() const {
        size_t n = 0;
        if (DIR* d = opendir((m_Top + "/root/mnt/sdcard/Drive").c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    std::string Dir() const { return m_Top; }

private:
    std::string m_Top;
};

// MPEG-TS out of the RTP datagrams that reach a loopback port.
class RtpSink {
public:
    // The zeroed address has port 0, which lets the kernel pick a free port. getsockname then
    // reads back the number that the test puts into the stream's address.
    RtpSink() : m_Fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
        // recv gives up after 20 ms so that the loop looks at m_Stop again. Once the stream has
        // ended, a recv without a limit would never return and the join in the destructor would
        // hang.
        timeval tv = {0, 20000};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Started last, when the socket is bound and its timeout is set.
        m_Thread = std::thread([this] {
            uint8_t buf[65536];
            while (!m_Stop.load()) {
                ssize_t n = recv(m_Fd, buf, sizeof buf, 0);
                // An RTP header has 12 bytes plus 4 for each contributing source, whose number is
                // in the low four bits of the first byte: 0x80 gives 12, 0x82 gives 20.
                size_t head = 12 + 4 * size_t(buf[0] & 0x0F);
                if (n <= 0 || size_t(n) <= head) continue;
                std::lock_guard<std::mutex> lock(m_Mutex);
                // Payloads are joined in order of arrival; sequence numbers are not looked at.
                m_Ts.insert(m_Ts.end(), buf + head, buf + n);
            }
        });
    }
    ~RtpSink() {
        // The order matters: the thread uses the descriptor until it has been joined, so the
        // socket is closed last.
        m_Stop.store(true);
        m_Thread.join();
        close(m_Fd);
    }
    int port() const { return m_Port; }
    // Returns a copy made under the lock, because the thread may still be appending.
    std::vector<uint8_t> Ts() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ts;
    }

private:
    int m_Fd;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::vector<uint8_t> m_Ts;
    std::thread m_Thread;
};
}  // namespace

TEST(RecordSimLive, StreamsTheFrontCameraWithAudioWhileRecording) {
    SimRoot root;
    // The sink has to be there before the run: Record() returns only when record-sim has ended,
    // and the datagrams are collected meanwhile.
    RtpSink sink;
    const std::string out =
        root.Record("--seconds 6 --time-scale 3 --size 640x360 --live rtp://127.0.0.1:" + std::to_string(sink.port()));
    EXPECT_NE(out.find("record-sim: live stream started\n"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("[exit status"), std::string::npos) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_GE(root.Recordings(), 1u);
    // Kept beside the sandbox root, so it is removed together with it.
    const std::string ts = root.Dir() + "/live.ts";
    {
        std::vector<uint8_t> bytes = sink.Ts();
        FILE* f = fopen(ts.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    const std::string streams = run("ffprobe -v error -count_packets -show_entries "
                                    "stream=codec_name,width,height,nb_read_packets -of csv=p=0 " + ts);
    // The stream has its own picture size, 800x450, although the recording is made at 640x360.
    EXPECT_NE(streams.find("h264,800,450,"), std::string::npos) << streams;
    const size_t aac = streams.find("aac,");
    ASSERT_NE(aac, std::string::npos) << streams;
    // An audio stream has no width or height, so the packet count follows "aac," directly, 4
    // characters on. stoi stops at the end of the line.
    EXPECT_GT(std::stoi(streams.substr(aac + 4)), 20) << streams;
    const size_t h264 = streams.find("h264,800,450,");
    // The 13 characters of "h264,800,450," are skipped to reach the packet count.
    EXPECT_GT(std::stoi(streams.substr(h264 + 13)), 60) << streams;
}

TEST(RecordSimLive, AStreamThatCannotStartFailsTheRunAndOneWithoutReaderDoesNot) {
    struct Case {
        const char* uri;
        const char* said;
        bool fails;
    };
    const Case cases[] = {
        {"tutk://UID1234", "record-sim: live stream failed\n", true},
        {"file:/tmp/x.ts", "record-sim: live stream failed\n", true},
        {"pipe:///tmp/ru110z_video_fifo", "record-sim: live stream started\n", false},
    };
    for (const Case& c : cases) {
        SimRoot root;
        const std::string out = root.Record(std::string("--seconds 2 --time-scale 4 --size 320x180 --live ") + c.uri);
        EXPECT_NE(out.find(c.said), std::string::npos) << c.uri;
        // Both sides are truth values, so this also fails when a run that should succeed ends with
        // status 1.
        EXPECT_EQ(out.find("[exit status 1]") != std::string::npos, c.fails) << c.uri;
        // The recording must exist in every case, even when the stream could not start.
        EXPECT_GE(root.Recordings(), 1u) << c.uri;
    }
}
