// Frames per second through a camera graph of three units at 1920x1080 (a converting unit
// with its own buffers, and two units below it, one with a thread and one without), with
// the synthetic source unpaced; and the scaler's cost per frame for the scale and the turns
// the camera pipeline asks of it.

#include "camera/hal_pu.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "camhal/camhal_host.h"
#include "board/root.h"
#include "ion/ion_buffer.h"
#include "rga/rga.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// The benchmark's own sandbox root, with the device node the allocator opens.
class BenchRoot {
public:
    BenchRoot() {
        char tmpl[] = "/tmp/vexmora-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_Dir = tmpl;
        mkdir((m_Dir + "/dev").c_str(), 0755);
        if (FILE* f = fopen((m_Dir + "/dev/ion").c_str(), "w")) fclose(f);
        board_set_root(m_Dir.c_str());
    }
    ~BenchRoot() {
        if (m_Dir.empty()) return;
        remove((m_Dir + "/dev/ion").c_str());
        remove((m_Dir + "/dev").c_str());
        remove(m_Dir.c_str());
    }

private:
    std::string m_Dir;
};

class CountingUnit : public StreamPUBase {
public:
    CountingUnit(const char* name, bool thread, bool share) : StreamPUBase(name, thread, share) {}
    ~CountingUnit() override { stop(); }
    bool processFrame(std::shared_ptr<BufferBase> in, std::shared_ptr<BufferBase> out) override {
        if (!in) return false;
        if (out != in) memcpy(out->getVirtAddr(), in->getVirtAddr(), in->getDataSize());
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Frames;
        m_Cond.notify_all();
        return true;
    }
    void waitFor(long n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return m_Frames >= n; });
    }
    long frames() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    long m_Frames = 0;
};

void BM_GraphOfThreeUnits1080p(benchmark::State& state) {
    BenchRoot root;
    camhal_host_set_fast(true);
    auto dev = getCamHwItf(nullptr);
    auto alloc = std::make_shared<IonCameraBufferAllocator>();
    auto path = dev->getPath(0);
    frm_info_s fmt = {{1920, 1080}, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30};
    auto conv = std::make_shared<CountingUnit>("conv", true, false);
    auto sink = std::make_shared<CountingUnit>("sink", true, true);
    auto inline_sink = std::make_shared<CountingUnit>("inline", false, true);
    if (!path->prepare(fmt, 5, alloc, false, 0) || hal_add_pu(path, conv, fmt, 3, alloc) ||
        hal_add_pu(conv, sink, fmt, 0, nullptr) || hal_add_pu(conv, inline_sink, fmt, 0, nullptr) ||
        !path->start()) {
        state.SkipWithError("graph did not build");
        return;
    }
    const long kFrames = 60;
    long done = 0;
    for (auto _ : state) {
        done += kFrames;
        sink->waitFor(done);
    }
    path->stop();
    state.SetItemsProcessed(done);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    state.counters["dropped"] = conv->framesDropped();
    hal_remove_pu(conv, inline_sink);
    hal_remove_pu(conv, sink);
    hal_remove_pu(path, conv);
    path->releaseBuffers();
    camhal_host_reset();
}
BENCHMARK(BM_GraphOfThreeUnits1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// args: destination width, height, rotation (-1 for a scale)
void BM_RgaFrom1080p(benchmark::State& state) {
    BenchRoot root;
    const int dw = static_cast<int>(state.range(0)), dh = static_cast<int>(state.range(1));
    const int rotate = static_cast<int>(state.range(2));
    video_ion src = VIDEO_ION_INIT, dst = VIDEO_ION_INIT;
    int rga = rk_rga_open();
    if (!ion_buffer_alloc(&src, 1920, 1080, 1920 * 1080 * 3 / 2) ||
        !ion_buffer_alloc(&dst, dw, dh, static_cast<size_t>(dw) * dh * 3 / 2) || rga <= 0) {
        state.SkipWithError("no buffers");
        return;
    }
    memset(src.buffer, 100, src.size);
    for (auto _ : state) {
        int rc = rotate < 0
                     ? rk_rga_ionfd_to_ionfd_scal(rga, src.fd, 1920, 1080, 10, dst.fd, dw, dh, 10, 0, 0,
                                                  dw, dh, 1920, 1080)
                     : rk_rga_ionfd_to_ionfd_rotate(rga, src.fd, 1920, 1080, 10, 1920, 1080, dst.fd, dw,
                                                    dh, 10, rotate);
        if (rc) state.SkipWithError("scaler refused");
    }
    state.SetItemsProcessed(state.iterations());
    rk_rga_close(rga);
    ion_buffer_free(&src);
    ion_buffer_free(&dst);
}
BENCHMARK(BM_RgaFrom1080p)
    ->ArgNames({"w", "h", "rotate"})
    ->Args({1920, 1080, 0})      // plain copy
    ->Args({1920, 1080, 180})    // the flip unit
    ->Args({400, 240, -1})       // the lane finder's copy (from the self path here 1080p)
    ->Args({640, 360, -1})
    ->Args({320, 480, 270})      // the panel's full-screen preview
    ->Args({120, 180, 270})      // a small preview window
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
