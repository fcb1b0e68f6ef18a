// preview-sim: shows the live preview in a sandbox root as the recorder would, with two
// synthetic cameras. The front (ISP) camera's main path runs through noise reduction, the
// debug overlay and, with --flip, the 180-degree flip into a display sink; the rear (CIF)
// camera goes straight into one. Both sinks hand their frames to the composer on the
// recorder's panel layout (or an HDMI output's), and the last shown video picture is written
// as PNG at the end.
//
//   preview-sim --root DIR [--seconds N] [--size WxH] [--rear-size WxH] [--flip]
//               [--overlay] [--out panel|hdmi] [--png FILE]
//
// Seconds are seconds of the clock seam. An empty or missing DIR is prepared with
// scripts/prepare-root.sh first. Exit status 0 when two or more layers were composed (and
// the PNG written, when asked for).

#include "board/clock.h"
#include "board/root.h"
#include "camera/camera_pipeline_hooks.h"
#include "camera/display.h"
#include "camera/hal_pu.h"
#include "camera/units/nv12_3dnr.h"
#include "camera/units/nv12_flip.h"
#include "camera/units/transparent.h"
#include "camera/video_record.h"
#include "camhal/CamCifDevHwItf.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "fb/rkfb.h"
#include "framework/board/board_services.h"
#include "framework/parameter/parameter.h"
#include "rga/rga.h"
#include "sandbox_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>


namespace {

constexpr unsigned kFps = 30;

struct Options {
    std::string root;
    int seconds = 3;
    unsigned w = 1920, h = 1080;
    unsigned rear_w = 1280, rear_h = 720;
    bool flip = false;
    bool overlay = false;
    bool hdmi = false;
    std::string png;
};

void usage() {
    fprintf(stderr,
            "usage: preview-sim --root DIR [--seconds N] [--size WxH] [--rear-size WxH] [--flip]\n"
            "                   [--overlay] [--out panel|hdmi] [--png FILE]\n");
}

bool parse_size(const char* v, unsigned* w, unsigned* h) {
    unsigned a = 0, b = 0;
    char tail = 0;
    if (sscanf(v, "%ux%u%c", &a, &b, &tail) != 2) return false;
    // The synthetic camera renders even sizes from 32 x 18 up to 1920 x 1080.
    if (a < 32 || b < 18 || a > 1920 || b > 1080 || (a & 1) || (b & 1)) return false;
    *w = a;
    *h = b;
    return true;
}

bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--flip") {
            o->flip = true;
            continue;
        }
        if (a == "--overlay") {
            o->overlay = true;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "preview-sim: %s needs a value\n", a.c_str());
            return false;
        }
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--root") {
            o->root = v;
        } else if (a == "--seconds") {
            char* end = nullptr;
            long s = strtol(v, &end, 10);
            ok = end && *end == '\0' && s > 0 && s <= 3600;
            o->seconds = static_cast<int>(s);
        } else if (a == "--size") {
            ok = parse_size(v, &o->w, &o->h);
        } else if (a == "--rear-size") {
            ok = parse_size(v, &o->rear_w, &o->rear_h);
        } else if (a == "--out") {
            ok = !strcmp(v, "panel") || !strcmp(v, "hdmi");
            o->hdmi = !strcmp(v, "hdmi");
        } else if (a == "--png") {
            o->png = v;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "preview-sim: bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    if (o->root.empty() || o->root[0] != '/') {
        fprintf(stderr, "preview-sim: --root needs an absolute folder\n");
        return false;
    }
    return true;
}

// The end of a camera's graph: hands every frame to the composer at the camera's position.
class PreviewSink : public StreamPUBase {
public:
    explicit PreviewSink(Video* video) : StreamPUBase("preview_sink", true, true), m_Video(video) {}
    ~PreviewSink() override { stop(); }

    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase>) override {
        if (!in || m_Video->disp_position < 0) return true;
        const int w = static_cast<int>(in->getWidth()), h = static_cast<int>(in->getHeight());
        display_the_window(m_Video->disp_position, in->getFd(), w, h, RK_FORMAT_YCbCr_420_SP, w, h);
        return true;
    }

private:
    Video* m_Video;
};

frm_info_s nv12(unsigned w, unsigned h) { return {{w, h}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, kFps}; }

void set_camera(Video* v, int type, unsigned w, unsigned h) {
    v->type = type;
    v->front = type == VIDEO_TYPE_ISP;
    v->width = v->output_width = static_cast<int>(w);
    v->height = v->output_height = static_cast<int>(h);
    v->fps_n = 1;
    v->fps_d = kFps;
    v->pthread_run = 1;
    v->disp_position = -1;
}

// One synthetic camera with its graph; the front one as its graph is built on the board.
class SimCamera {
public:
    SimCamera(int type, unsigned w, unsigned h, bool flip) : m_Fmt(nv12(w, h)) {
        set_camera(&m_Video, type, w, h);
        m_Video.hal = &m_Hal;
        m_Hal.bufAlloc = std::make_shared<IonCameraBufferAllocator>();
        if (type == VIDEO_TYPE_ISP) m_Hal.dev = getCamHwItf(nullptr);
        else m_Hal.dev = std::make_shared<CamCifDevHwItf>(nullptr);
        m_Sink = std::make_shared<PreviewSink>(&m_Video);
        m_Ok = m_Hal.dev->initHw(0) && (m_Hal.mpath = m_Hal.dev->getPath(0)) &&
               m_Hal.mpath->prepare(m_Fmt, type == VIDEO_TYPE_ISP ? 5 : 4, m_Hal.bufAlloc, false, 0) &&
               build(flip);
    }
    ~SimCamera() {
        m_Hal.mpath->stop();
        if (m_Hal.mp_3dnr) {
            std::shared_ptr<StreamPUBase> last = m_Hal.nv12_flip ? std::static_pointer_cast<StreamPUBase>(m_Hal.nv12_flip)
                                                                 : std::static_pointer_cast<StreamPUBase>(m_Hal.dsp_trans);
            hal_remove_pu(last, m_Sink);
            if (m_Hal.nv12_flip) hal_remove_pu(std::static_pointer_cast<StreamPUBase>(m_Hal.dsp_trans), m_Hal.nv12_flip);
            hal_remove_pu(std::static_pointer_cast<StreamPUBase>(m_Hal.mp_3dnr), m_Hal.dsp_trans);
            hal_remove_pu(m_Hal.mpath, m_Hal.mp_3dnr);
        } else {
            hal_remove_pu(m_Hal.mpath, m_Sink);
        }
        m_Hal.mpath->releaseBuffers();
        m_Hal.dev->deInitHw();
        shield_the_window(m_Video.disp_position, 1);
        display_reset_position(m_Video.disp_position);
    }
    bool ok() const { return m_Ok; }
    Video& video() { return m_Video; }
    bool start() { return m_Hal.mpath->start(); }
    void stop() { m_Hal.mpath->stop(); }

    void report(const char* name) {
        printf("%s path: %u frames delivered, %u dropped\n", name, m_Hal.mpath->framesDelivered(),
               m_Hal.mpath->framesDropped());
        auto unit = [](const char* what, StreamPUBase* u) {
            if (u) printf("  %-12s %u frames, %u dropped\n", what, u->framesProcessed(), u->framesDropped());
        };
        unit("NV12_3DNR", m_Hal.mp_3dnr.get());
        unit("TRANSPARENT", m_Hal.dsp_trans.get());
        unit("NV12_FLIP", m_Hal.nv12_flip.get());
        unit("display sink", m_Sink.get());
    }

private:
    // Front: main path -> NV12_3DNR (5) -> TRANSPARENT -> [NV12_FLIP (2)] -> sink. Rear:
    // main path -> sink.
    bool build(bool flip) {
        if (m_Video.type != VIDEO_TYPE_ISP) return hal_add_pu(m_Hal.mpath, m_Sink, m_Fmt, 0, nullptr) == 0;
        m_Hal.mp_3dnr = std::make_shared<NV12_3DNR>(&m_Video);
        m_Hal.dsp_trans = std::make_shared<TRANSPARENT>(&m_Video);
        std::shared_ptr<StreamPUBase> nr = m_Hal.mp_3dnr, trans = m_Hal.dsp_trans;
        if (hal_add_pu(m_Hal.mpath, nr, m_Fmt, 5, m_Hal.bufAlloc) != 0) return false;
        if (hal_add_pu(nr, trans, m_Fmt, 0, nullptr) != 0) return false;
        if (!flip) return hal_add_pu(trans, m_Sink, m_Fmt, 0, nullptr) == 0;
        m_Hal.nv12_flip = std::make_shared<NV12_FLIP>(&m_Video);
        std::shared_ptr<StreamPUBase> turn = m_Hal.nv12_flip;
        return hal_add_pu(trans, turn, m_Fmt, 2, m_Hal.bufAlloc) == 0 &&
               hal_add_pu(turn, m_Sink, m_Fmt, 0, nullptr) == 0;
    }

    frm_info_s m_Fmt;
    Video m_Video;
    struct hal m_Hal;
    std::shared_ptr<PreviewSink> m_Sink;
    bool m_Ok = false;
};

// Both positions shown again, as the desktop does after the output changed.
void enable_positions(SimCamera& front, SimCamera& rear) {
    for (SimCamera* c : {&front, &rear}) {
        int pos = c->video().disp_position;
        if (pos >= 0 && vexmora_display_get_position(pos) == 0) vexmora_display_set_position(pos, 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) {
        usage();
        return 2;
    }
    if (prepare_root_if_empty(o.root) != 0) {
        fprintf(stderr, "preview-sim: could not prepare %s\n", o.root.c_str());
        return 1;
    }
    setenv("VEXMORA_ROOT", o.root.c_str(), 1);
    if (board_set_root(o.root.c_str()) != 0) return 1;

    parameter_recover();
    parameter_save_video_flip(o.flip ? 1 : 0);
    parameter_save_debug_effect_watermark(o.overlay ? 1 : 0);
    if (o.hdmi && rk_fb_set_out_device(1) != 0) return 1;
    camera_pipeline_hooks_install();
    set_display_cvr_window();

    int status = 1;
    {
        SimCamera front(VIDEO_TYPE_ISP, o.w, o.h, o.flip);
        SimCamera rear(VIDEO_TYPE_CIF, o.rear_w, o.rear_h, false);
        if (!front.ok() || !rear.ok()) {
            fprintf(stderr, "preview-sim: the cameras' graphs could not be built\n");
            return 1;
        }
        front.video().disp_position = display_set_position();
        rear.video().disp_position = display_set_position();
        vexmora_display_set_ready(1);   // as the desktop does on MSG_VIDEO_START
        if (!front.start() || !rear.start()) {
            fprintf(stderr, "preview-sim: the cameras did not start\n");
            return 1;
        }
        const int64_t end = board_mono_ms() + 1000LL * o.seconds;
        while (board_mono_ms() < end) {
            if (o.hdmi) enable_positions(front, rear);
            board_sleep_ms(10);
        }
        const unsigned layers = display_composed_layers();
        bool png_ok = o.png.empty() || rk_fb_host_dump_png(RKFB_HOST_VIDEO, o.png.c_str()) == 0;
        front.stop();
        rear.stop();
        front.report("front");
        rear.report("rear");
        printf("layers composed: %u\n", layers);
        if (!o.png.empty()) printf("%s %s\n", png_ok ? "wrote" : "could not write", o.png.c_str());
        status = layers >= 2 && png_ok ? 0 : 1;
    }
    display_set_window(nullptr, 0, nullptr);
    return status;
}
