// The H.264 encoder over the coder stand-in: frames per second and CPU time per frame at
// 1920x1080, 1280x720 and 640x360 (items_per_second is the frame rate; CPU is per frame),
// and what the stamp costs: encoding with the OSD regions against without, rendering the
// text line into the back buffer (once a second), and copying the stamp into a photo.

#include "board/root.h"
#include "camera/ion/video_ion_alloc.h"
#include "framework/parameter/parameter.h"
#include "media/encoder/mpp_h264_encoder.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark.h"
#include "media/watermark/watermark_text.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {
// A sandbox root with the ION device and, when the build tree has them, the logos.
std::string make_root() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/vexmora-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string build = n > 0 ? std::string(exe, size_t(n)) : std::string();
    // Drops the program's own name and steps up one folder: /b/bench/prog becomes /b/bench/.., so
    // the logos are looked for in /b/res/watermark.
    build = build.substr(0, build.rfind('/')) + "/..";
    // An empty regular file takes the place of the ION device. The steps are chained with &&, so a
    // failed copy gives a non-zero status, which is only reported; the run goes on without logos.
    const std::string cmd = "mkdir -p " + root + "/dev " + root + "/vexmora/res/watermark && : > " + root +
                            "/dev/ion && cp " + build + "/res/watermark/*.bmp " + root +
                            "/vexmora/res/watermark/ 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench: no logos in %s/res\n", build.c_str());
    board_set_root(root.c_str());
    return root;
}

// The set-up shared by the benchmarks. The root is in place before load_resources runs, and the
// destructor deletes it again.
struct Session {
    std::string root;
    Session() {
        av_log_set_level(AV_LOG_ERROR);
        root = make_root();
        load_resources();
        initWatermarkCharCode();
        parameter_save_video_mark(1);
    }
    ~Session() { std::system(("rm -rf " + root).c_str()); }
};

// The local static is built on the first call and reused by every later benchmark, so the set-up
// happens once, outside the timed loops.
Session& session() {
    static Session s;
    return s;
}

// Owns the NV12 source frames: w*h bytes of luma, then w*h/2 of chroma, with rows packed at
// exactly w bytes.
struct Frames {
    std::vector<video_ion> ions;
    Frames(int w, int h, int count) : ions(size_t(count), video_ion(VIDEO_ION_INIT)) {
        for (int i = 0; i < count; ++i) {
            video_ion_alloc(&ions[size_t(i)], w, h);
            uint8_t* f = static_cast<uint8_t*>(ions[size_t(i)].buffer);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Frame i is the same texture moved 4*i pixels to the left: what frame 0 has
                    // at x=4, frame 1 has at x=0. The unsigned product wraps by design, and luma
                    // stays within 64 to 191.
                    const unsigned v = unsigned(x + i * 4) * 2654435761u ^ unsigned(y) * 40503u;
                    f[size_t(y) * w + x] = uint8_t(64 + ((v >> 13) & 127));
                }
            // Chroma at 128 is neutral grey, so the picture's detail is in the luma alone.
            std::memset(f + size_t(w) * h, 128, size_t(w) * h / 2);
        }
    }
    ~Frames() {
        for (video_ion& ion : ions) video_ion_free(&ion);
    }
};

// Only the address and descriptor are passed on, not the pixels, so the ion must outlive the
// description.
BufferData describe(const video_ion& ion, int w, int h) {
    BufferData d;
    d.width_ = w;
    d.height_ = h;
    d.vir_addr_ = ion.buffer;
    d.mem_size_ = ion.size;
    d.ion_data_.fd_ = ion.fd;
    return d;
}

void encode(benchmark::State& state, bool stamped) {
    session();
    const int w = int(state.range(0)), h = int(state.range(1));
    MediaConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // For 1920x1080 this gives 7,776,000, or about 259 kbit a frame at 30 frames a second, a
    // yardstick for kbit_per_frame.
    const int bps = w * h * 30 / 8;   // about 4 bits a pixel a second, as the recorder asks
    cfg.video_config = VideoConfig{PIX_FMT_NV12, w, h, bps, 30, 40, 30, 100, 0, 26, 8, 10, 48, 0};
    auto* enc = new MPPH264Encoder;
    if (enc->InitConfig(cfg) != 0) {
        state.SkipWithError("encoder set-up failed");
        enc->unref();
        return;
    }
    watermark_info wm;
    // Without a stamp the record stays zeroed: type 0 skips the OSD call in the loop, and
    // watermark_deinit must accept such a record.
    std::memset(&wm, 0, sizeof wm);
    if (stamped && watermark_config(w, h, &wm) == 0) watermark_init(&wm);
    Frames frames(w, h, 8);
    video_ion out = VIDEO_ION_INIT;
    video_ion_alloc(&out, w, h);
    size_t bytes = 0;
    int64_t i = 0;
    for (auto _ : state) {
        // The eight frames repeat, so the texture drifts by 4 pixels a frame and jumps back 28
        // after the eighth.
        const video_ion& src = frames.ions[size_t(i++ % 8)];
        Buffer in(describe(src, w, h)), bits(describe(out, w, h));
        if (wm.type > 0)
            enc->EncodeControl(MPP_ENC_SET_OSD_DATA_CFG, &wm.mpp_osd_data[watermark_get_buffer_index(&wm)]);
        if (enc->EncodeOneFrame(&in, &bits, nullptr) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break; the clean-up below
            // still runs.
            state.SkipWithError("encode failed");
            break;
        }
        bytes += size_t(bits.GetValidDataSize());
    }
    state.SetItemsProcessed(state.iterations());
    // The lower bound of 1 keeps the division valid when no iteration was completed.
    state.counters["kbit_per_frame"] =
        benchmark::Counter(double(bytes) * 8 / 1000 / double(std::max<int64_t>(1, state.iterations())));
    video_ion_free(&out);
    watermark_deinit(&wm);
    enc->unref();
}

void BM_H264Encode(benchmark::State& state) { encode(state, false); }
void BM_H264EncodeStamped(benchmark::State& state) { encode(state, true); }

void BM_StampTextRender(benchmark::State& state) {
    session();
    watermark_info wm;
    std::memset(&wm, 0, sizeof wm);
    watermark_config(int(state.range(0)), int(state.range(1)), &wm);
    watermark_init(&wm);
    uint32_t codes[128] = {};
    // The text is generated once, before the loop, so only its rendering is timed. The call takes
    // no length, so its result must fit the 128 entries.
    const uint32_t n = genWatermarkString(codes);
    for (auto _ : state) benchmark::DoNotOptimize(watermark_update_time(&wm, codes, n));
    state.SetItemsProcessed(state.iterations());
    watermark_deinit(&wm);
}

void BM_StampCopyIntoNV12(benchmark::State& state) {
    session();
    const int w = int(state.range(0)), h = int(state.range(1));
    watermark_info wm;
    std::memset(&wm, 0, sizeof wm);
    watermark_config(w, h, &wm);
    watermark_init(&wm);
    std::vector<uint8_t> frame(size_t(w) * h * 3 / 2, 128);
    // The stamp is drawn over the same frame each time without a reset; ClobberMemory keeps the
    // compiler from dropping those writes.
    for (auto _ : state) {
        watermark_draw_on_nv12(&wm, frame.data(), w, h);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    watermark_deinit(&wm);
}
}  // namespace

// Each pair is width, then height, read back as range(0) and range(1). The stamped run has no
// 640x360 row, so its cost can be compared only at the two larger sizes.
BENCHMARK(BM_H264Encode)->Args({1920, 1080})->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264EncodeStamped)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampTextRender)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StampCopyIntoNV12)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
