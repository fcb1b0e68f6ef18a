// The UVC gadget's frame work, with ffmpeg doing the same work on the same frames in the same
// run:
//   - NV12_to_YUYV per 1280x720 frame, against ffmpeg converting the NV12 frames to yuyv422;
//   - the producer per frame (crop, scale, encode, copy into the exchange) for MJPEG 1280x720
//     from a 1920x1080 camera and H.264 1920x1080 from a 2560x1440 camera, against ffmpeg
//     scaling and encoding the same frames to mjpeg and to intra-only libx264;
//   - the fill step's copy of a frame into a mapped output buffer (1280x720 YUYV, the
//     largest a 720p buffer carries).
// Run from the build tree: bench/bench_uvc [frames].

#include "board/clock.h"
#include "board/root.h"
#include "camera/ion/video_ion_alloc.h"
#include "camhal/synthetic_scene.h"
#include "framework/parameter/parameter.h"
#include "link/usb/uvc_buffer.h"
#include "link/usb/uvc_device.h"
#include "link/usb/uvc_encode.h"
#include "link/usb/uvc_user.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sums user and system time over all threads of this process, so work an encoder hands to helper
// threads is counted. Child processes are left out, which keeps ffmpeg's cost out of our figures.
double process_cpu_s() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Finds argv[0] through PATH, runs it and blocks until it ends. The result is its exit code, or -1
// when it could not be started, could not be waited for or was killed by a signal. child_cpu_s may
// be null and is written only after a successful wait.
int spawn_wait(const std::vector<std::string>& argv, double* child_cpu_s) {
    std::vector<char*> args;
    // These pointers borrow the strings in argv, which must stay unchanged until the spawn; the
    // null entry ends the list for posix_spawnp.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) return -1;
    if (child_cpu_s)
        *child_cpu_s = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns the temporary directory that holds the sandbox root, from construction to the removal in
// the destructor. An empty m_Dir is the one mark of failure, so callers must test ok() before
// using dir().
class BenchRoot {
public:
    BenchRoot() {
        char tmpl[] = "/tmp/vexmora-bench-uvc-XXXXXX";
        // mkdtemp replaces the X's inside tmpl itself, so the array holds the real name only after
        // this call.
        if (!mkdtemp(tmpl)) return;
        m_Dir = tmpl;
        // Set before the spawn because the script receives the environment as it stands at that
        // moment.
        setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
        const std::vector<std::string> prepare = {"/bin/bash",
                                                  std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh", m_Dir};
        if (spawn_wait(prepare, nullptr) != 0 || board_set_root(m_Dir.c_str()) != 0) m_Dir.clear();
    }
    ~BenchRoot() {
        if (!m_Dir.empty()) spawn_wait({"rm", "-rf", m_Dir}, nullptr);
    }
    bool ok() const { return !m_Dir.empty(); }
    const std::string& dir() const { return m_Dir; }

private:
    std::string m_Dir;
};

struct Cost {
    double wall_ms = 0, cpu_ms = 0;
};

// The frames every side works on: the synthetic scene, frames distinct.
std::vector<uint8_t> scene(int w, int h, int frames) {
    // NV12 takes a full-size luma plane plus half as much chroma: 1280x720 gives 1382400 bytes a
    // frame. Starting with size_t keeps the product out of int arithmetic.
    const size_t one = size_t(w) * h * 3 / 2;
    std::vector<uint8_t> all(one * frames);
    for (int i = 0; i < frames; ++i) synthetic_render_nv12(all.data() + one * i, w, h, uint32_t(i), 0);
    return all;
}

// The frames lie back to back with no header, so whoever reads the file must be told the pixel
// format and the size, as run_ffmpeg does.
std::string write_frames(const std::vector<uint8_t>& all, const char* name) {
    const std::string path = board_path((std::string("/tmp/") + name).c_str());
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(all.data(), 1, all.size(), f);
        fclose(f);
    }
    return path;
}

// Costs are the whole process divided by the frame count, so a short run weighs ffmpeg's start-up
// more heavily. A non-zero exit gives a zero Cost, which print shows as ratio 0.
Cost run_ffmpeg(const std::string& raw, int w, int h, int frames, const std::vector<std::string>& output) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                                     std::to_string(w) + "x" + std::to_string(h), "-i", raw};
    // ffmpeg applies options to the file named after them: the raw format and size must precede
    // -i, and the output's options must follow it.
    argv.insert(argv.end(), output.begin(), output.end());
    double cpu = 0;
    const double t0 = now_s();
    if (spawn_wait(argv, &cpu) != 0) return {};
    return {(now_s() - t0) * 1000 / frames, cpu * 1000 / frames};
}

// The size is fixed, so all must hold at least that many 1280x720 frames. The output buffer has 2
// bytes a pixel and is reused, which keeps allocation out of the timing.
Cost run_nv12_to_yuyv(const std::vector<uint8_t>& all, int frames) {
    std::vector<uint8_t> out(1280 * 720 * 2);
    const size_t one = 1280 * 720 * 3 / 2;
    const double c0 = process_cpu_s(), t0 = now_s();
    for (int i = 0; i < frames; ++i) usb::NV12_to_YUYV(1280, 720, all.data() + one * i, out.data());
    return {(now_s() - t0) * 1000 / frames, (process_cpu_s() - c0) * 1000 / frames};
}

// The producer on camera frames of in_w x in_h for a committed w x h: every frame is made,
// and the exchange emptied behind it as the gadget would.
Cost run_producer(const std::vector<uint8_t>& all, int in_w, int in_h, int w, int h, uint32_t fcc, int frames,
                  uint64_t* bytes) {
    // These settings belong to the process rather than to an encoder object, so each run states
    // them all again: the H.264 run follows the MJPEG one with another size and format.
    parameter_save_isp_max_resolution(unsigned(in_w), unsigned(in_h));
    usb::uvc_set_user_run_state(1);
    usb::uvc_set_user_resolution(w, h);
    usb::uvc_set_user_fcc(fcc);
    usb::uvc_encode e;
    video_ion frame = VIDEO_ION_INIT;
    // The first step to fail ends the run with a zero Cost and leaves *bytes as the caller set it.
    if (usb::uvc_buffer_init() != 0 || usb::uvc_encode_init(&e) != 0 || video_ion_alloc(&frame, in_w, in_h) != 0)
        return {};
    // Ordinary memory plays the mapped V4L2 buffer, sized for uncompressed YUYV: 1843200 bytes at
    // 1280x720. The device only borrows it through mem[0].start, so it must outlive the loop.
    std::vector<uint8_t> mapped(size_t(w) * h * 2);
    usb::uvc_device dev;
    dev.mem.reset(new usb::buffer[1]());
    dev.mem[0].start = mapped.data();
    dev.mapped = 1;
    const size_t one = size_t(in_w) * in_h * 3 / 2;
    *bytes = 0;
    double wall = 0, cpu = 0;
    for (int i = 0; i < frames; ++i) {
        memcpy(frame.buffer, all.data() + one * i, one);   // the camera's frame lands in ION
        // The clocks start after the camera copy and stop before the fill step, so only the crop,
        // scale, encode and copy into the exchange are charged.
        const double c0 = process_cpu_s(), t0 = now_s();
        if (usb::uvc_rga_process(&e, in_w, in_h, frame.buffer, frame.fd) == 0) usb::uvc_encode_process(&e);
        wall += now_s() - t0;
        cpu += process_cpu_s() - c0;
        // Clearing the descriptor leaves index at 0, which matches the single buffer of dev, and
        // starts bytesused at 0 for each frame.
        v4l2_buffer buf;
        memset(&buf, 0, sizeof buf);
        buf.length = uint32_t(mapped.size());
        // Untimed here; bytesused adds up to the total from which main prints the average frame
        // size.
        usb::uvc_user_fill_buffer(&dev, &buf);
        *bytes += buf.bytesused;
    }
    dev.mapped = 0;
    usb::uvc_encode_exit(&e);
    video_ion_free(&frame);
    usb::uvc_buffer_deinit();
    return {wall * 1000 / frames, cpu * 1000 / frames};
}

// The fill step's copy of a 1280x720 YUYV frame into a shared mapping.
Cost run_copy(int frames) {
    // 1843200 bytes, the number written out in main's label for this row; change both together.
    const size_t size = 1280 * 720 * 2;
    usb::uvc_set_user_run_state(1);
    usb::uvc_set_user_resolution(1280, 720);
    if (usb::uvc_buffer_init() != 0) return {};
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return {};
    usb::uvc_device dev;
    dev.mem.reset(new usb::buffer[1]());
    dev.mem[0].start = map;
    dev.mapped = 1;
    std::vector<uint8_t> frame(size, 100);
    double wall = 0;
    for (int i = 0; i < frames; ++i) {
        // A frame goes into the exchange before every fill and outside the timing, so only the
        // copy out is measured. The bytes are all 100 and not a real JPEG, as only their amount
        // matters to the copy.
        usb::uvc_buffer_write(nullptr, 0, frame.data(), uint32_t(size), usb::kFccMjpeg);
        v4l2_buffer buf;
        memset(&buf, 0, sizeof buf);
        buf.length = uint32_t(size);
        const double t0 = now_s();
        usb::uvc_user_fill_buffer(&dev, &buf);
        wall += now_s() - t0;
    }
    dev.mapped = 0;
    munmap(map, size);
    usb::uvc_buffer_deinit();
    // CPU time is not measured here: the wall figure fills both fields, and main prints only the
    // wall one.
    return {wall * 1000 / frames, wall * 1000 / frames};
}

// The ratio compares CPU time, not wall time: 2 ms against ffmpeg's 4 ms prints 0.50, so below 1
// means we are cheaper. A zero ffmpeg cost prints 0 instead of dividing.
void print(const char* what, const Cost& ours, const Cost& theirs) {
    printf("%-44s %7.3f ms wall %7.3f ms CPU   ffmpeg %7.3f ms wall %7.3f ms CPU   ratio %5.2f\n", what,
           ours.wall_ms, ours.cpu_ms, theirs.wall_ms, theirs.cpu_ms, theirs.cpu_ms > 0 ? ours.cpu_ms / theirs.cpu_ms : 0);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max raises that to 2.
    const int frames = argc > 1 ? std::max(2, atoi(argv[1])) : 60;
    BenchRoot root;
    if (!root.ok()) {
        fprintf(stderr, "bench_uvc: no sandbox root\n");
        return 1;
    }
    setenv("VEXMORA_ROOT", root.dir().c_str(), 1);
    // Overrides any scale taken from the environment, so scaled waits last their real length
    // during the runs.
    board_clock_reset(1.0);

    // All frames are rendered before anything is timed and stay in memory: the default 60 take
    // about 601 MB over the three sizes, and as much again in the files written next.
    const std::vector<uint8_t> f720 = scene(1280, 720, frames), f1080 = scene(1920, 1080, frames),
                               f1440 = scene(2560, 1440, frames);
    const std::string r720 = write_frames(f720, "f720.nv12"), r1080 = write_frames(f1080, "f1080.nv12"),
                      r1440 = write_frames(f1440, "f1440.nv12");

    // The coders' own lines would drown the figures.
    fflush(stdout);
    // Keeps the real stdout open under another number while descriptor 1 is redirected.
    const int saved = dup(1);
    if (FILE* devnull = freopen("/dev/null", "w", stdout)) (void)devnull;
    const Cost yuyv = run_nv12_to_yuyv(f720, frames);
    uint64_t mjpeg_bytes = 0, h264_bytes = 0;
    const Cost mjpeg = run_producer(f1080, 1920, 1080, 1280, 720, usb::kFccMjpeg, frames, &mjpeg_bytes);
    const Cost h264 = run_producer(f1440, 2560, 1440, 1920, 1080, usb::kFccH264, frames, &h264_bytes);
    const Cost copy = run_copy(frames);
    // Buffered coder lines must go out while stdout still points at /dev/null; after the dup2 they
    // would land among the figures.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    const Cost ff_yuyv = run_ffmpeg(r720, 1280, 720, frames, {"-pix_fmt", "yuyv422", "-f", "rawvideo", "/dev/null"});
    const Cost ff_mjpeg = run_ffmpeg(r1080, 1920, 1080, frames,
                                     {"-vf", "scale=1280:720", "-c:v", "mjpeg", "-q:v", "5", "-f", "mjpeg", "/dev/null"});
    const Cost ff_h264 = run_ffmpeg(r1440, 2560, 1440, frames,
                                    {"-vf", "scale=1920:1080", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                                     "keyint=1", "-f", "h264", "/dev/null"});
    printf("bench_uvc: %d frames (per frame; ffmpeg per frame, process start included; ratio = our CPU / ffmpeg's)\n",
           frames);
    print("NV12_to_YUYV 1280x720", yuyv, ff_yuyv);
    print("producer MJPEG 1280x720 from 1920x1080", mjpeg, ff_mjpeg);
    print("producer H.264 1920x1080 from 2560x1440", h264, ff_h264);
    printf("%-44s %7.3f ms wall\n", "copy into the mapped buffer (1843200 bytes)", copy.wall_ms);
    printf("frames into the exchange: MJPEG %.0f bytes, H.264 %.0f bytes on average\n", double(mjpeg_bytes) / frames,
           double(h264_bytes) / frames);
    return 0;
}
