#pragma once
// What the UVC gadget's tests share: the gadget thread on the stand-in's node in a fresh
// sandbox root, a USB host on run/uvc-host (the uvc-sim client, which knows only the record
// format), recording fakes in place of the camera setters and the white balance, and the
// probe and commit records as a host reads and writes them.

#include "link/usb/uvc_buffer.h"
#include "link/usb/uvc_camera_controls.h"
#include "link/usb/uvc_user.h"
#include "support/test_root.h"
#include "uvc_host_client.h"
#include "uvcgadget/uvcgadget_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uvc_test {

constexpr int kNode = 5;
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84,
                  kGetLen = 0x85, kGetInfo = 0x86, kGetDef = 0x87;
constexpr uint8_t kProbe = 1, kCommit = 2;
constexpr uint8_t kStreaming = 1, kControl = 0;

inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The recorder operations the gadget called, as "name value".
class CameraLog {
public:
    CameraLog() {
        take();
        static const usb::uvc_camera_controls fakes = {
            [](int v) { return note("brightness", v); }, [](int v) { return note("contrast", v); },
            [](int v) { return note("hue", v); },        [](int v) { return note("saturation", v); },
            [](int v) { return note("power_line", v); }, [](int v) { note("fps", v); },
            [](int v) { note("white_balance", v); },
        };
        usb::uvc_camera_controls_install(&fakes);
    }
    ~CameraLog() { usb::uvc_camera_controls_install(nullptr); }
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        out.swap(calls());
        return out;
    }
    static std::vector<std::string> peek() {
        std::lock_guard<std::mutex> lock(mutex());
        return calls();
    }

private:
    static int note(const char* name, int v) {
        std::lock_guard<std::mutex> lock(mutex());
        calls().push_back(std::string(name) + " " + std::to_string(v));
        return 0;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& calls() {
        static std::vector<std::string> c;
        return c;
    }
};

inline uvc_streaming_control control_of(const UvcHostClient::Answer& a) {
    uvc_streaming_control c;
    memset(&c, 0, sizeof c);
    memcpy(&c, a.bytes.data(), std::min(a.bytes.size(), sizeof c));
    return c;
}

inline uvc_streaming_control control(uint8_t format, uint8_t frame, uint32_t interval) {
    uvc_streaming_control c;
    memset(&c, 0, sizeof c);
    c.bmHint = 1;
    c.bFormatIndex = format;
    c.bFrameIndex = frame;
    c.dwFrameInterval = interval;
    return c;
}

inline uvcgadget_host_state node_state() {
    uvcgadget_host_state s;
    uvcgadget_host_get_state(&s);
    return s;
}

// The gadget thread serving a host. Stand-in set-up that must come before the thread (the
// output capability) goes in before_start.
class UvcGadgetTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    void Start(const std::function<void()>& before_start = nullptr) {
        ASSERT_EQ(uvcgadget_host_install(kNode), 0);
        if (before_start) before_start();
        ASSERT_EQ(usb::uvc_gadget_pthread_init(kNode), 0);
        ASSERT_TRUE(host.Connect(root.path("/run/uvc-host")));
        ASSERT_TRUE(host.SendConnect());
    }
    void Stop() {
        host.Close();
        usb::uvc_gadget_pthread_exit();
        uvcgadget_host_uninstall();
    }

    // A request with a fresh answer; fails the test when none comes.
    UvcHostClient::Answer Ask(uint8_t request, uint8_t cs, uint8_t intf, uint8_t entity, uint16_t length) {
        UvcHostClient::Answer a;
        EXPECT_TRUE(host.Request(request, cs, intf, entity, length, &a))
            << "req " << int(request) << " cs " << int(cs) << " entity " << int(entity);
        return a;
    }
    void SetStreaming(uint8_t cs, const uvc_streaming_control& c) {
        ASSERT_TRUE(host.SetCur(cs, kStreaming, 0, &c, sizeof c));
    }
    uvc_streaming_control Probe(uint8_t format, uint8_t frame, uint32_t interval) {
        SetStreaming(kProbe, control(format, frame, interval));
        return control_of(Ask(kGetCur, kProbe, kStreaming, 0, sizeof(uvc_streaming_control)));
    }
    // A commit, waited for until the gadget has taken it (its answer to GET_CUR comes after).
    void Commit(uint8_t format, uint8_t frame, uint32_t interval) {
        SetStreaming(kCommit, control(format, frame, interval));
        Ask(kGetCur, kCommit, kStreaming, 0, sizeof(uvc_streaming_control));
    }
    // SET_CUR of a video-control value: the data stage claims length and carries bytes
    // (zero after them). A GET_INFO behind it shows that the data stage was taken.
    void SetValue(uint8_t entity, uint8_t cs, std::vector<uint8_t> bytes, int32_t length) {
        UvcHostClient::Answer a;
        const uint16_t wlength = uint16_t(std::clamp<int32_t>(length, 0, 0xffff));
        ASSERT_TRUE(host.Request(kSetCur, cs, kControl, entity, wlength, &a));
        bytes.resize(60);
        ASSERT_TRUE(host.SendData(length, bytes.data(), bytes.size()));
        Ask(kGetInfo, cs, kControl, entity, 1);
    }

    // Reads n frames of the stream (the host must read for the gadget to send more).
    void ReadFrames(int n) {
        for (int i = 0; i < n; ++i) {
            UvcHostClient::Frame f;
            ASSERT_TRUE(host.ReadFrame(&f, 5000)) << "frame " << i;
        }
    }

    TestRoot root;
    CameraLog cameras;
    UvcHostClient host;
};

}  // namespace uvc_test
