#pragma once
// What the camera list's tests share: one sandbox root per test binary, the settings'
// defaults with small camera requests, the stand-ins back at their start state, the events
// the pipeline sends (the desktop's answer to MSG_VIDEO_START played as the desktop does),
// a phone-preview fake that reads what it is given, and the cameras opened and closed with
// bounded waits.

#include "camera/camera_link_hooks.h"
#include "camera/camera_list.h"
#include "camera/camera_pipeline_hooks.h"
#include "camera/display.h"
#include "camera/record_control.h"
#include "camera/units/nv12_encode.h"
#include "camera_fixture.h"
#include "camhal/camhal_host.h"
#include "camhal/synthetic_scene.h"
#include "dpp/dpp_adas.h"
#include "dpp/dpp_host.h"
#include "fb/rkfb.h"
#include "framework/api/api.h"
#include "framework/board/board_services.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"
#include "unit_fixture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace camera_list_fixture {

// The events sent through the API channel, in order.
struct ApiEvent {
    int id;
    int type;
    intptr_t p0;
    intptr_t p1;
};

class ApiEvents {
public:
    static ApiEvents& get() {
        static ApiEvents events;
        return events;
    }
    void add(const ApiEvent& e) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(e);
    }
    int count(int id) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int n = 0;
        for (const ApiEvent& e : m_Events) n += e.id == id;
        return n;
    }
    std::vector<ApiEvent> all() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.clear();
    }

private:
    std::mutex m_Mutex;
    std::vector<ApiEvent> m_Events;
};

// The desktop's answer to MSG_VIDEO_START: the channel count, then the preview enabled.
inline std::atomic<int> g_DesktopChannels{0};
inline void desktop_events(int id, int type, intptr_t p0, intptr_t p1) {
    ApiEvents::get().add({id, type, p0, p1});
    if (id == MSG_VIDEO_START) {
        g_DesktopChannels = video_get_channels();
        vexmora_display_set_ready(1);
    }
}

// A phone-preview encoder that reads the scene index of every frame it is given (the
// picture as it is, never turned back) by mapping the frame's descriptor.
class PreviewFake : public PhonePreviewEncoder {
public:
    explicit PreviewFake(int camType) : cam_type(camType) {}
    int Init(MediaConfig config) override {
        init_width = config.video_config.width;
        init_height = config.video_config.height;
        return 0;
    }
    void Process(int fd, const VideoConfig& src, const struct timeval& time, int w_align, int) override {
        const size_t size = static_cast<size_t>(src.width) * src.height * 3 / 2;
        int64_t index = -1;
        void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            index = synthetic_read_index(static_cast<const uint8_t*>(p), src.width, src.height);
            munmap(p, size);
        }
        std::lock_guard<std::mutex> lock(mutex);
        indexes.push_back(index);
        last_time = time;
        last_src = src;
        last_align = w_align;
    }
    size_t frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return indexes.size();
    }
    std::vector<int64_t> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return indexes;
    }

    int cam_type;
    int init_width = 0, init_height = 0;
    std::mutex mutex;
    std::vector<int64_t> indexes;
    struct timeval last_time {};
    VideoConfig last_src{};
    int last_align = 0;
};

// The previews made, by camera kind; the list's teardown deletes them.
inline std::mutex g_PreviewMutex;
inline std::vector<PreviewFake*> g_Previews;
inline PhonePreviewEncoder* make_preview_fake(int camType, MediaConfig&) {
    auto* p = new PreviewFake(camType);
    std::lock_guard<std::mutex> lock(g_PreviewMutex);
    g_Previews.push_back(p);
    return p;
}

// A sandbox root for the binary; every test starts with the settings' defaults, both
// stand-in cameras, small requests and no cameras open.
class CameraListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Root = new TestRoot;
        setenv("ALSA_CONFIG_PATH", s_Root->path("/etc/asound.conf").c_str(), 1);
        static const camera_link_hooks link = {make_preview_fake, nullptr};
        camera_link_hooks_install(&link);
        camera_pipeline_hooks_install();
    }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }

    void SetUp() override {
        camhal_host_reset();
        // The inventory and the default nodes, video0 "platform:rkisp" and video1
        // "platform:rkcif", as at power-on.
        video_record_init_lock();
        rk_fb_host_reset();
        dpp_host_reset();
        dpp_host_adas_reset();
        parameter_recover();
        getNandConfig()->camRNFlip = 0;
        getNandConfig()->flagFormat = 0;
        set_display_cvr_window();
        vexmora_display_set_ready(0);
        ApiEvents::get().clear();
        api_set_msg_callback(desktop_events);
        {
            std::lock_guard<std::mutex> lock(g_PreviewMutex);
            g_Previews.clear();
        }
        video_record_set_record_mode(1);
        front = request(640, 360, 30);
        cif = request(320, 240, 30);
    }
    void TearDown() override {
        close_cameras();
        api_set_msg_callback(nullptr);
    }

    static video_param request(unsigned w, unsigned h, unsigned fps) {
        video_param p{};
        p.width = static_cast<uint16_t>(w);
        p.height = static_cast<uint16_t>(h);
        p.fps = static_cast<uint16_t>(fps);
        return p;
    }

    // Opens the cameras and waits until every one of them started (or removed itself).
    void open_cameras(int expected) {
        video_record_init(&front, &front, &cif);
        ASSERT_TRUE(wait_until([&] { return valid_cameras() == expected; }, 20000))
            << "valid cameras: " << valid_cameras();
    }
    void close_cameras() {
        if (video_record_get_state() != 0) video_record_deinit(0);
    }

    static int valid_cameras() {
        CameraListReadLock lock;
        int n = 0;
        for (Video* v = video_list; v; v = v->next) n += v->valid ? 1 : 0;
        return n;
    }
    // Frames the camera's recorder unit took; 0 until the camera thread has attached it, which
    // happens after the camera counts as valid.
    static unsigned recorded_frames(Video* v) {
        const std::shared_ptr<NV12_Encode> enc = v->hal->dnr_enc;
        return enc ? enc->framesProcessed() : 0u;
    }
    // The first camera of a kind; only while the list is not torn down.
    static Video* camera(int type) {
        CameraListReadLock lock;
        for (Video* v = video_list; v; v = v->next)
            if (v->type == type) return v;
        return nullptr;
    }
    static PreviewFake* preview(int camType) {
        std::lock_guard<std::mutex> lock(g_PreviewMutex);
        for (PreviewFake* p : g_Previews)
            if (p->cam_type == camType) return p;
        return nullptr;
    }
    static int events(int id) { return ApiEvents::get().count(id); }

    static TestRoot* s_Root;
    video_param front{};
    video_param cif{};
};
inline TestRoot* CameraListTest::s_Root = nullptr;

}  // namespace camera_list_fixture
