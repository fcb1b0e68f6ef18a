#pragma once
// What the phone link's tests share: a server on a free loopback port in a fresh sandbox
// root, phones (the phone-sim client, which knows only the wire format), a recorder of the
// server's task posts, preview encoders with the camera pipeline's configuration and a
// feeder of synthetic camera frames.

#include "board/clock.h"
#include "camera/ion/video_ion_alloc.h"
#include "framework/settings_fixture.h"
#include "link/okarn/ScaleEncodeoKarnHandler.h"
#include "link/okarn/StreamingClient.h"
#include "link/okarn/oKarnCore.h"
#include "link/okarn/oKarnServer.h"
#include "link/okarn/oKarnSetting.h"
#include "phone_client.h"
#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Msg = PhoneClient::Message;

// Waits for pred with a bound; true when it held in time.
inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The server's posts to the recorder's tasks, recorded instead of sent.
struct Post {
    int key;
    int command;
    intptr_t p0;
    bool operator==(const Post& o) const { return key == o.key && command == o.command && p0 == o.p0; }
};

class PostRecorder {
public:
    PostRecorder() {
        take();
        oKarnCore_SetPoster(record);
    }
    ~PostRecorder() { oKarnCore_SetPoster(nullptr); }
    static std::vector<Post> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<Post> out;
        out.swap(posts());
        return out;
    }
    static size_t count() {
        std::lock_guard<std::mutex> lock(mutex());
        return posts().size();
    }

private:
    static void record(int key, int command, intptr_t p0) {
        std::lock_guard<std::mutex> lock(mutex());
        posts().push_back({key, command, p0});
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Post>& posts() {
        static std::vector<Post> p;
        return p;
    }
};

// A server listening on a free port; its thread takes its first second to settle, so a
// phone's first reply may take that long.
inline std::unique_ptr<oKarnServer> start_server(int* port) {
    unsetenv("VEXMORA_LINK_PORT");
    auto server = std::make_unique<oKarnServer>();
    server->Start(0);
    *port = server->ListenPort();
    return server;
}

inline std::unique_ptr<PhoneClient> phone(int port) {
    auto c = std::make_unique<PhoneClient>();
    EXPECT_TRUE(c->Connect("127.0.0.1", port, 5000));
    return c;
}

// The next message, skipping preview frames.
inline Msg reply(PhoneClient& c, int timeout_ms = 10000) {
    return c.ReadUntil({Msg::ACKS, Msg::NACK, Msg::PING, Msg::SCOK, Msg::SCHL, Msg::SCFG, Msg::EVNT, Msg::UNKNOWN},
                       timeout_ms);
}

// The camera pipeline's preview configuration: NV12 800x450 at 1 Mbit/s.
inline MediaConfig preview_config(int fps) {
    MediaConfig c = {};
    VideoConfig& v = c.video_config;
    v.fmt = PIX_FMT_NV12;
    v.width = 800;
    v.height = 450;
    v.bit_rate = 1000000;
    v.frame_rate = fps;
    v.level = 51;
    v.gop_size = 30;
    v.profile = 100;
    v.quality = 2;
    v.qp_init = 26;
    v.qp_step = 6;
    v.qp_min = 18;
    v.qp_max = 48;
    v.rc_mode = 1;
    return c;
}

inline MediaConfig source_config(int w, int h) {
    MediaConfig c = preview_config(30);
    c.video_config.width = w;
    c.video_config.height = h;
    return c;
}

// A camera frame in an ION buffer whose content moves with its number.
struct CameraFrame {
    video_ion ion = VIDEO_ION_INIT;
    VideoConfig cfg = {};
    CameraFrame(int w, int h) {
        video_ion_alloc(&ion, w, h);
        cfg.fmt = PIX_FMT_NV12;
        cfg.width = w;
        cfg.height = h;
    }
    ~CameraFrame() { video_ion_free(&ion); }
    void paint(int n) {
        uint8_t* y = static_cast<uint8_t*>(ion.buffer);
        const size_t w = static_cast<size_t>(cfg.width), h = static_cast<size_t>(cfg.height);
        memset(y, 60 + (n * 7) % 120, w * h);
        memset(y + w * h, 128, w * h / 2);
        const size_t bar = static_cast<size_t>(n * 24) % (w - 100);
        for (size_t r = 0; r < h; ++r) memset(y + r * w + bar, 230, 64);
    }
};

// Hands one camera's frames to its preview encoder while it is enabled, as the camera
// pipeline does, at fps on the program's clock.
class FrameFeeder {
public:
    FrameFeeder(ScaleEncodeoKarnHandler& h, int w, int hgt, int fps) : m_H(h), m_Frame(w, hgt), m_Fps(fps) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~FrameFeeder() {
        m_Run = false;
        m_Thread.join();
    }
    int Offered() const { return m_Offered.load(); }

private:
    void Run() {
        int n = 0;
        const int64_t period = 1000000000LL / m_Fps;
        int64_t next = board_mono_ns();
        while (m_Run) {
            if (m_H.m_Enable.load()) {
                m_Frame.paint(n++);
                struct timeval tv = {0, 0};
                m_H.Process(m_Frame.ion.fd, m_Frame.cfg, tv, 1, 1);
                m_Offered.fetch_add(1);
            }
            next += period;
            int64_t wait = next - board_mono_ns();
            if (wait > 0) board_sleep_ns(wait);
        }
    }

    ScaleEncodeoKarnHandler& m_H;
    CameraFrame m_Frame;
    int m_Fps;
    std::atomic<bool> m_Run{true};
    std::atomic<int> m_Offered{0};
    std::thread m_Thread;
};

// Open descriptors and threads of this process.
inline int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;   // ".", ".." and the directory's own
}

inline int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 2;
}

// The NAL unit types of an Annex B payload, in order.
inline std::vector<int> nal_types(const std::vector<uint8_t>& p) {
    std::vector<int> out;
    for (size_t i = 0; i + 3 < p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            out.push_back(p[i + 3] & 0x1f);
            i += 3;
        }
    return out;
}
