// Photos and JPEG decoding, with ffmpeg doing the same work on the same picture in the
// same run:
//   - a photo from a 1920x1080 camera frame: time from arming the shot to its closed file,
//     and the process's CPU per photo (scale to 1280x720, stamp, encode, write), against
//     ffmpeg scaling the same NV12 frame to 1280x720 and encoding it to JPEG;
//   - the same without the scale (a 1920x1080 photo, copied for its stamp);
//   - decoding the 1280x720 picture with vpu_decode_jpeg_doing into an ION buffer, against
//     ffmpeg decoding it.
// Run from the build tree: bench/bench_photo [photos].

#include "board/clock.h"
#include "board/root.h"
#include "camera/units/nv12_mjpg.h"
#include "camera/video_photo.h"
#include "camera/video_record.h"
#include "camera/vpu/vpu_decode.h"
#include "camhal/CameraBuffer.h"
#include "camhal/synthetic_scene.h"
#include "framework/parameter/parameter.h"
#include "fsmanage/fs_manage.h"
#include "fsmanage/fs_storage.h"
#include "media/storage/storage.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark.h"
#include "media/watermark/watermark_text.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Times the photo path and the JPEG decoder inside this process, then has ffmpeg do matching work
// as a child process. main lays out a sandbox root, sets up parameters, storage and a picture
// folder, and takes photos at two sizes. The decode input is picked between the two photo runs,
// because the second run adds 1920x1080 files to the same folder. stdout is muted while the
// program's own code runs and restored before ffmpeg starts; the sandbox lasts until main returns,
// so the chosen picture is still there for ffmpeg to decode.
extern char** environ;

namespace {

constexpr int kFrameW = 1920;
constexpr int kFrameH = 1080;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system time of every thread in the process, so work the photo path hands to other
// threads is counted. Child processes are not included.
double process_cpu_s() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Returns the exit code, or -1 when the program can't be started or waited for, or was ended by a
// signal. child_cpu_s may be null. The name is looked up in PATH, which is why plain "rm" and
// "ffmpeg" work.
int spawn_wait(const std::vector<std::string>& argv, double* child_cpu_s) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument list must end with a null pointer; the other entries point into argv's own
    // strings and are valid only as long as those are.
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

// A sandbox root laid out by the project's script, removed at the end.
class BenchRoot {
public:
    BenchRoot() {
        char tmpl[] = "/tmp/vexmora-bench-photo-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        // A non-empty m_Dir doubles as the success flag that ok() and the destructor test.
        m_Dir = tmpl;
        // Set before the script is spawned, since the child gets its environment from environ at
        // that moment.
        setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
        const std::vector<std::string> prepare = {"/bin/bash", std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh",
                                                  m_Dir};
        if (spawn_wait(prepare, nullptr) != 0 ||
            board_set_root(m_Dir.c_str()) != 0)
            m_Dir.clear();
    }
    ~BenchRoot() {
        if (!m_Dir.empty()) spawn_wait({"rm", "-rf", m_Dir}, nullptr);
    }
    bool ok() const { return !m_Dir.empty(); }
    const std::string& dir() const { return m_Dir; }

private:
    std::string m_Dir;
};

// Appends one row behind those already in the table, then moves both counters on together. main
// calls it after vexmora_storage_init and before fs_manage_init.
void add_picture_folder() {
    FS_STORAGE_PATH row{};
    snprintf(row.storage_path, sizeof row.storage_path, "%s", "/mnt/sdcard/Photo");
    row.storage_percent = 10;
    row.filesize_align = 1;
    row.video_type = VIDEO_TYPE_ISP;
    row.filetype = PICFILE_TYPE;
    fs_storage_tbl[storage_path_num] = row;
    storage_path_num = STORAGE_PATH_NUM = storage_path_num + 1;
}

std::string newest_picture() {
    std::vector<std::string> names;
    if (DIR* d = opendir(board_path("/mnt/sdcard/Photo").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // Newest here means last in name order, not latest file time, so it relies on picture names
    // sorting by the time they were taken.
    std::sort(names.begin(), names.end());
    return names.empty() ? "" : board_path(("/mnt/sdcard/Photo/" + names.back()).c_str());
}

struct Cost {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// photos single shots of a 1920x1080 frame at the photo size, armed one after another.
Cost run_photos(int photo_w, int photo_h, int photos) {
    // The size is stored as a parameter before video_photo_init is called.
    photo_param p = {photo_w, photo_h, 5};
    parameter_save_photo_param(&p);
    Video video;
    // No camera is behind this Video; the loop below hands the frame to the unit directly.
    video.hal = nullptr;
    video.type = VIDEO_TYPE_ISP;
    video.width = kFrameW;
    video.height = kFrameH;
    video.pthread_run = 1;
    if (watermark_config(photo_w, photo_h, &video.photo.watermark) == 0) watermark_init(&video.photo.watermark);
    if (video_photo_init(&video) != 0) return {};
    NV12_MJPG unit(&video);
    // Room for 1088 rows, the next multiple of 16 above 1080: 3133440 bytes, of which a packed
    // 1920x1080 NV12 picture needs 3110400.
    auto frame = std::make_shared<IonCameraBuffer>(std::weak_ptr<ICameraBufferOwener>(), kFrameW, kFrameH,
                                                   HAL_FRMAE_FMT_NV12, size_t(kFrameW) * 1088 * 3 / 2);
    // The trailing 7 and 0 are the same as in run_ffmpeg_encode, so both sides work on the same
    // picture.
    synthetic_render_nv12(static_cast<uint8_t*>(frame->getVirtAddr()), kFrameW, kFrameH, 7, 0);
    double wall = 0;
    // Read after the setup, and c1 before the teardown, so neither is charged to the photos.
    const double c0 = process_cpu_s();
    for (int i = 0; i < photos; ++i) {
        const double t0 = now_s();
        // The count is set before the state is enabled, and both before the frame is handed over.
        // The wait for PHOTO_END then keeps shots from overlapping, so each wall time belongs to
        // one photo.
        video_set_photo_user_num(&video, 1);
        video.photo.state = PHOTO_ENABLE;
        unit.processFrame(frame, frame);
        while (video.photo.state != PHOTO_END) std::this_thread::yield();
        wall += now_s() - t0;
    }
    const double c1 = process_cpu_s();
    video_photo_exit(&video);
    watermark_deinit(&video.photo.watermark);
    return {wall * 1000 / photos, (c1 - c0) * 1000 / photos};
}

// ffmpeg scaling (when asked) and encoding the same frame to JPEG, photos times over.
Cost run_ffmpeg_encode(int photo_w, int photo_h, int photos) {
    std::vector<uint8_t> nv12(size_t(kFrameW) * kFrameH * 3 / 2);
    synthetic_render_nv12(nv12.data(), kFrameW, kFrameH, 7, 0);
    const std::string raw = board_path("/tmp/frame.nv12"), out = board_path("/tmp/ff%03d.jpg");
    if (FILE* f = fopen(raw.c_str(), "wb")) {
        fwrite(nv12.data(), 1, nv12.size(), f);
        fclose(f);
    }
    // -stream_loop counts the repeats after the first pass: for 30 photos it is 29, and a single
    // photo gives 0.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string(photos - 1),
                                     "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                                     std::to_string(kFrameW) + "x" + std::to_string(kFrameH), "-i", raw};
    // At the frame's own size no filter is added, so ffmpeg too is spared the scaling in the
    // 1920x1080 comparison.
    if (photo_w != kFrameW || photo_h != kFrameH) {
        argv.push_back("-vf");
        argv.push_back("scale=" + std::to_string(photo_w) + ":" + std::to_string(photo_h) + ":flags=neighbor");
    }
    for (const char* a : {"-pix_fmt", "yuvj420p", "-q:v", "2", "-f", "image2"}) argv.push_back(a);
    argv.push_back(out);
    double cpu = 0;
    // Started after the raw frame has been written, so preparing the input isn't counted, while
    // starting ffmpeg is.
    const double t0 = now_s();
    if (spawn_wait(argv, &cpu) != 0) return {};
    return {(now_s() - t0) * 1000 / photos, cpu * 1000 / photos};
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        fclose(f);
    }
    return out;
}

Cost run_decode(const std::string& path, int w, int h, int times) {
    // The file is read once before the clocks start, so the decode times hold no disk reads. A
    // missing file gives an empty vector and ends the run with zeros.
    std::vector<uint8_t> jpeg = read_file(path);
    vpu_decode dec{};
    video_ion out = VIDEO_ION_INIT;
    if (jpeg.empty() || vpu_decode_jpeg_init(&dec, w, h) != 0 || video_ion_alloc_rational(&out, w, h, 2, 1) != 0)
        return {};
    const double c0 = process_cpu_s(), t0 = now_s();
    int ok = 0;
    for (int i = 0; i < times; ++i)
        ok += vpu_decode_jpeg_doing(&dec, jpeg.data(), int32_t(jpeg.size()), out.fd, out.buffer) == 0;
    const double t1 = now_s(), c1 = process_cpu_s();
    vpu_decode_jpeg_done(&dec);
    video_ion_free(&out);
    // Goes to stderr because stdout is muted at this point. Failed decodes still count in the
    // averages, which divide by times.
    if (ok != times) fprintf(stderr, "bench_photo: %d of %d decodes failed\n", times - ok, times);
    return {(t1 - t0) * 1000 / times, (c1 - c0) * 1000 / times};
}

Cost run_ffmpeg_decode(const std::string& path, int times) {
    double cpu = 0;
    const double t0 = now_s();
    // -loop 1 repeats the picture without end, so -frames:v is what stops ffmpeg; the null output
    // throws the decoded frames away.
    if (spawn_wait({"ffmpeg", "-v", "error", "-loop", "1", "-i", path, "-frames:v", std::to_string(times), "-f",
                    "null", "-"},
                   &cpu) != 0)
        return {};
    return {(now_s() - t0) * 1000 / times, cpu * 1000 / times};
}

void print(const char* what, const Cost& ours, const Cost& theirs) {
    printf("%-46s %8.2f ms wall %8.2f ms CPU   ffmpeg %8.2f ms wall %8.2f ms CPU\n", what, ours.wall_ms,
           ours.cpu_ms, theirs.wall_ms, theirs.cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int photos = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    BenchRoot root;
    if (!root.ok()) {
        fprintf(stderr, "bench_photo: no sandbox root\n");
        return 1;
    }
    setenv("VEXMORA_ROOT", root.dir().c_str(), 1);
    board_clock_reset(1.0);
    // The photo path's own lines would drown the figures.
    fflush(stdout);
    // Keeps a second descriptor to the real output, as freopen is about to close the one stdout
    // uses.
    int saved = dup(1);
    if (FILE* devnull = freopen("/dev/null", "w", stdout)) (void)devnull;
    parameter_recover();
    vexmora_storage_init();
    add_picture_folder();
    if (fs_manage_init(0, 0) != 0) return 1;
    load_resources();
    initWatermarkCharCode();
    video_record_set_record_mode(1);

    Cost scaled = run_photos(1280, 720, photos);
    // Has to come before the full-size run: afterwards the newest file would be a 1920x1080 one,
    // while the decoder is set up for 1280x720.
    const std::string picture = newest_picture();
    Cost full = run_photos(kFrameW, kFrameH, photos);
    Cost decode = run_decode(picture, 1280, 720, photos);
    fs_manage_deinit(0);
    // Empties the buffer into /dev/null while it is still the target; after dup2 these lines would
    // show up among the figures.
    fflush(stdout);
    // stdout writes to descriptor 1 again, which is the terminal once more.
    dup2(saved, 1);
    close(saved);

    Cost ff_scaled = run_ffmpeg_encode(1280, 720, photos);
    Cost ff_full = run_ffmpeg_encode(kFrameW, kFrameH, photos);
    Cost ff_decode = run_ffmpeg_decode(picture, photos);
    printf("bench_photo: %d photos of a %dx%d frame (per photo; ffmpeg per picture, process start included)\n",
           photos, kFrameW, kFrameH);
    print("photo 1280x720: arm to closed file", scaled, ff_scaled);
    print("photo 1920x1080: arm to closed file", full, ff_full);
    print("decode 1280x720 picture into ION", decode, ff_decode);
    return 0;
}
