// One minute of two-camera recording at the default sizes and bit rates (1920x1080 and
// 1280x720 at 30 fps, factor 5), measured against ffmpeg encoding the same synthetic frames
// with the same x264 settings, and the microphone's sound with its AAC settings, into one MP4:
//   - CPU time per frame outside the H.264 encoder (frame step, dispatch, audio, muxing,
//     writing): the recording run's CPU less that of rendering and encoding, as a share of
//     the encoder's own, and again less the AAC encoder's cost alone, which both jobs pay;
//   - the encoder's CPU inside the recorder against the same frames encoded alone;
//   - peak memory beyond the encoders (queues, pre-event window, muxing);
//   - bytes written per byte of media: the files' size, and all the write calls passed
//     (every index flush included);
//   - how many frames after the front track the rear one starts in the first file.
// Each run is a child process, so its CPU time and peak memory are its own. Run from the
// build tree: bench/bench_recorder [seconds] [time-scale]. The time scale (default 1) must
// leave the front camera on the clock, or the rear camera and the microphone run ahead of
// it and their work swells every figure (the benchmark warns).

#include "board/root.h"
#include "camera/ion/video_ion_alloc.h"
#include "camhal/synthetic_scene.h"
#include "media/encoder/mpp_h264_encoder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr int kFps = 30;
struct Camera {
    int w, h, bit_rate;
};
const Camera kFront = {1920, 1080, 10000000};   // 5 x 1920 x 1080, whole millions
const Camera kRear = {1280, 720, 4000000};      // 5 x 1280 x 720

struct Usage {
    double cpu = 0;        // seconds, user + system
    long max_rss_kb = 0;
    int status = -1;
    long long wchar = -1;  // bytes passed to write calls, -1 if unread
};

double seconds_of(const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// The bytes a process has passed to write calls, from its /proc/<pid>/io; -1 if unread.
long long written_bytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

Usage wait_child(pid_t pid) {
    Usage u;
    struct rusage ru;
    int status = 0;
    // The child stays a zombie until wait4 below, so its I/O counts can still be read.
    siginfo_t info;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) u.wchar = written_bytes(pid);
    if (wait4(pid, &status, 0, &ru) < 0) return u;
    u.cpu = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
    u.max_rss_kb = ru.ru_maxrss;
    u.status = status;
    return u;
}

// Runs fn in a child process and returns the child's usage.
Usage in_child(const std::function<int()>& fn) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        _exit(fn());
    }
    return wait_child(pid);
}

// Runs a program; its output goes to out_file ("" for nowhere), and so do its errors with
// errors_too (else nowhere).
Usage run_program(const std::vector<std::string>& args, const std::string& out_file = "", bool errors_too = false) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int out = out_file.empty() ? open("/dev/null", O_WRONLY) : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(errors_too ? out : null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return wait_child(pid);
}

std::string build_dir() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = 0;
    std::string p = exe;
    p = p.substr(0, p.rfind('/'));        // .../bench
    return p.substr(0, p.rfind('/'));     // the build tree
}

// The source tree, as the build tree's cache names it.
std::string source_dir(const std::string& build) {
    std::ifstream cache(build + "/CMakeCache.txt");
    std::string line;
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    while (std::getline(cache, line))
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return build + "/..";
}

// Frames rendered (and, with encode, encoded as the recorder's encoder does) on one thread
// per camera: the part of a recording that is not the recorder's own work. With a time
// scale the frames come on the same clock as the recording's cameras: an encoder that
// waits between frames finds its caches cold, and costs more than one that runs flat out.
int render_and_encode(int front_frames, int rear_frames, bool encode, double scale = 0) {
    const auto start = std::chrono::steady_clock::now();
    auto camera = [&](const Camera& c, int index, int frames) {
        video_ion in = VIDEO_ION_INIT, out = VIDEO_ION_INIT;
        if (video_ion_alloc(&in, c.w, c.h) != 0 || video_ion_alloc(&out, c.w, c.h) != 0) {
            fprintf(stderr, "no frame buffers\n");
            return;
        }
        MPPH264Encoder* enc = nullptr;
        if (encode) {
            enc = new MPPH264Encoder();
            MediaConfig cfg = {};
            VideoConfig& v = cfg.video_config;
            v = {PIX_FMT_NV12, c.w, c.h, c.bit_rate, kFps, 51, kFps, 100, 6, 26, 8, 22, 38, 0};
            if (enc->InitConfig(cfg) != 0) {
                fprintf(stderr, "encoder set-up failed\n");
                return;
            }
        }
        for (int n = 0; n < frames; ++n) {
            if (scale > 0)
                std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(n * 1e6 / kFps / scale)));
            synthetic_render_nv12(static_cast<uint8_t*>(in.buffer), c.w, c.h, static_cast<uint32_t>(n), index);
            if (!enc) continue;
            BufferData src, dst;
            src.width_ = c.w;
            src.height_ = c.h;
            src.vir_addr_ = in.buffer;
            src.mem_size_ = static_cast<size_t>(c.w) * c.h * 3 / 2;
            src.ion_data_.fd_ = in.fd;
            dst.vir_addr_ = out.buffer;
            dst.mem_size_ = out.size;
            dst.ion_data_.fd_ = out.fd;
            Buffer s(src), d(dst);
            enc->EncodeOneFrame(&s, &d, nullptr);
        }
        if (enc) enc->unref();
        video_ion_free(&in);
        video_ion_free(&out);
    };
    std::thread rear([&] { camera(kRear, 1, rear_frames); });
    camera(kFront, 0, front_frames);
    rear.join();
    return 0;
}

// Bytes of the packets of every track of a file.
long long media_bytes(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return 0;
    long long sum = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        sum += pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return sum;
}

// The frame index of the first picture of each video track, read back from the scene; the
// rear's less the front's (both cameras count frames from the same start), -1 if unread.
double rear_start_frames(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(ic, nullptr);
    int64_t first[2] = {-1, -1};
    std::vector<AVCodecContext*> dec(ic->nb_streams, nullptr);
    for (unsigned i = 0; i < ic->nb_streams && i < 2; ++i) {
        const AVCodec* c = avcodec_find_decoder(ic->streams[i]->codecpar->codec_id);
        if (!c || ic->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        dec[i] = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(dec[i], ic->streams[i]->codecpar);
        if (avcodec_open2(dec[i], c, nullptr) < 0) avcodec_free_context(&dec[i]);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while ((first[0] < 0 || first[1] < 0) && av_read_frame(ic, pkt) >= 0) {
        const unsigned i = static_cast<unsigned>(pkt->stream_index);
        if (i < 2 && dec[i] && first[i] < 0 && avcodec_send_packet(dec[i], pkt) == 0 &&
            avcodec_receive_frame(dec[i], frame) == 0) {
            std::vector<uint8_t> luma(static_cast<size_t>(frame->width) * frame->height);
            for (int y = 0; y < frame->height; ++y)
                memcpy(luma.data() + static_cast<size_t>(y) * frame->width, frame->data[0] + y * frame->linesize[0],
                       static_cast<size_t>(frame->width));
            first[i] = synthetic_read_index(luma.data(), frame->width, frame->height);
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    for (AVCodecContext*& c : dec) avcodec_free_context(&c);
    avformat_close_input(&ic);
    return first[0] >= 0 && first[1] >= 0 ? static_cast<double>(first[1] - first[0]) : -1;
}

void files_below(const std::string& dir, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (stat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            files_below(p, out);
        else if (p.size() > 4 && p.compare(p.size() - 4, 4, ".mp4") == 0)
            out->push_back(p);
    }
    closedir(d);
}

long long file_size(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The microphone's AAC settings (FFmpeg's native coder, 16 kHz mono, 24 kbit/s) on the
// sound the recorder's microphone reads, looped as its stand-in loops it, for seconds.
std::vector<std::string> aac_input(const std::string& wav) {
    return {"-stream_loop", "-1", "-i", wav};
}
std::vector<std::string> aac_output(double seconds, const std::string& spec, const char* codec = "aac") {
    return {"-c" + spec, codec, "-b" + spec, "24k", "-ar" + spec, "16000", "-ac" + spec, "1", "-t", std::to_string(seconds)};
}

// The AAC encoder's own CPU on that sound, s: ffmpeg encoding only the sound, less the same
// run that passes it on as PCM (ffmpeg's start-up, reading and looping).
double aac_encoder_cpu(const std::string& wav, double seconds) {
    auto run = [&](const char* codec) {
        std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error"};
        for (const std::string& a : aac_input(wav)) args.push_back(a);
        for (const std::string& a : aac_output(seconds, ":a", codec)) args.push_back(a);
        for (const char* a : {"-f", "null", "-"}) args.push_back(a);
        return run_program(args);
    };
    Usage aac = run("aac"), pcm = run("pcm_s16le");
    return aac.status == 0 && pcm.status == 0 ? std::max(0.0, aac.cpu - pcm.cpu) : 0.0;
}

// ffmpeg reading both cameras' raw frames from two pipes, with the recorder's x264 settings,
// and the microphone's sound with its AAC settings.
Usage run_ffmpeg(const std::string& dir, const std::string& wav, const int frames[2], long long* bytes,
                 long long* media) {
    std::string fifo[2] = {dir + "/front.nv12", dir + "/rear.nv12"};
    for (const std::string& f : fifo) mkfifo(f.c_str(), 0600);
    std::string out = dir + "/ffmpeg.mp4";
    auto x264 = [](const Camera& c) {
        std::string b = std::to_string(c.bit_rate), m = std::to_string(c.bit_rate * 3 / 2);
        return std::vector<std::string>{"-c", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                                        "-profile", "high", "-coder", "cabac", "-g", "30", "-bf", "0",
                                        "-threads", "1", "-b", b, "-maxrate", m, "-bufsize", m, "-qmin", "22",
                                        "-qmax", "38", "-qdiff", "8", "-level", "51", "-forced-idr", "1",
                                        "-x264-params",
                                        "sliced-threads=0:slices=1:scenecut=0:repeat-headers=0:aud=0:8x8dct=1"};
    };
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error"};
    const Camera* cams[2] = {&kFront, &kRear};
    for (int i = 0; i < 2; ++i) {
        std::string size = std::to_string(cams[i]->w) + "x" + std::to_string(cams[i]->h);
        for (const char* a : {"-f", "rawvideo", "-pix_fmt", "nv12", "-s"}) args.push_back(a);
        args.push_back(size);
        for (const char* a : {"-r", "30", "-i"}) args.push_back(a);
        args.push_back(fifo[i]);
    }
    for (const std::string& a : aac_input(wav)) args.push_back(a);
    for (const char* a : {"-map", "0:v", "-map", "1:v", "-map", "2:a"}) args.push_back(a);
    // Every option for one output stream: name:v:index.
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> o = x264(*cams[i]);
        for (size_t k = 0; k < o.size(); k += 2) {
            args.push_back(o[k] + ":v:" + std::to_string(i));
            args.push_back(o[k + 1]);
        }
    }
    for (const std::string& a : aac_output(static_cast<double>(frames[0]) / kFps, ":a:0")) args.push_back(a);
    args.push_back(out);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto feed = [&](const Camera& c, int index, const std::string& path, int count) {
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::vector<uint8_t> frame(static_cast<size_t>(c.w) * c.h * 3 / 2);
        for (int n = 0; n < count; ++n) {
            synthetic_render_nv12(frame.data(), c.w, c.h, static_cast<uint32_t>(n), index);
            size_t done = 0;
            while (done < frame.size()) {
                ssize_t w = write(fd, frame.data() + done, frame.size() - done);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
        close(fd);
    };
    signal(SIGPIPE, SIG_IGN);
    std::thread rear([&] { feed(kRear, 1, fifo[1], frames[1]); });
    feed(kFront, 0, fifo[0], frames[0]);
    rear.join();
    Usage u = wait_child(pid);
    *bytes = file_size(out);
    *media = media_bytes(out);
    return u;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    double scale = argc > 2 ? atof(argv[2]) : 1.0;
    if (seconds <= 0 || scale <= 0) {
        fprintf(stderr, "usage: bench_recorder [seconds] [time-scale]\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    std::string build = build_dir();
    char tmpl[] = "/tmp/vexmora-bench-recorder-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string root = dir + "/root";

    printf("recorder benchmark: %d s, front %dx%d at %d b/s, rear %dx%d at %d b/s, %d fps, time scale %g, %u cores\n",
           seconds, kFront.w, kFront.h, kFront.bit_rate, kRear.w, kRear.h, kRear.bit_rate, kFps, scale,
           std::thread::hardware_concurrency());

    // The root is prepared first, so that the recording run's figures hold only recording.
    setenv("VEXMORA_BUILD", build.c_str(), 1);
    if (run_program({"/bin/bash", source_dir(build) + "/scripts/prepare-root.sh", root}).status != 0) {
        fprintf(stderr, "could not prepare %s\n", root.c_str());
        return 1;
    }
    std::string log = dir + "/record-sim.log";
    Usage rec = run_program({build + "/tools/record-sim", "--root", root, "--seconds", std::to_string(seconds), "--rear",
                             "--time-scale", std::to_string(scale)},
                            log, true);
    // All it wrote but its own output: the card's files, every index flush included.
    const long long rec_card_writes = rec.wchar >= 0 ? rec.wchar - file_size(log) : -1;
    // The run's own split: its cameras' rendering and the encoder, on the threads that did them.
    // A camera that falls behind the scaled clock still delivers every frame, so the rear one
    // may encode more frames than the front: the runs below encode as many as each did.
    double in_total = 0, in_render = 0, in_encoder = 0;
    int frames[2] = {0, 0};
    {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            sscanf(line.c_str(), "record-sim: cpu total %lf s, rendering %lf s, h264 encoder %lf s", &in_total,
                   &in_render, &in_encoder);
            sscanf(line.c_str(), "record-sim: frames encoded front %d, rear %d", &frames[0], &frames[1]);
        }
    }
    if (rec.status != 0 || in_total <= 0 || frames[0] <= 0 || frames[1] <= 0) {
        fprintf(stderr, "record-sim failed (status %d), see %s\n", rec.status, log.c_str());
        return 1;
    }
    // The microphone and a camera that keeps up run on the clock: a front camera behind it
    // inflates every figure of the others.
    if (frames[0] < seconds * kFps * 98 / 100 || frames[1] > frames[0] * 102 / 100)
        printf("warning: the front camera fell behind the clock (front %d, rear %d frames): lower the time scale\n",
               frames[0], frames[1]);
    // The frame buffers of the runs below come from the sandbox's ION stand-in.
    setenv("VEXMORA_ROOT", root.c_str(), 1);
    if (board_set_root(root.c_str()) != 0) return 1;
    Usage render = in_child([&] { return render_and_encode(frames[0], frames[1], false); });
    Usage encode = in_child([&] { return render_and_encode(frames[0], frames[1], true); });
    Usage paced = in_child([&] { return render_and_encode(frames[0], frames[1], true, scale); });
    long long ff_bytes = 0, ff_media = 0;
    const std::string wav = root + "/etc/capture.wav";
    Usage ff = run_ffmpeg(dir, wav, frames, &ff_bytes, &ff_media);
    const double aac_cpu = aac_encoder_cpu(wav, static_cast<double>(frames[0]) / kFps);

    std::vector<std::string> files;
    files_below(root + "/mnt/sdcard", &files);
    std::sort(files.begin(), files.end());
    long long rec_bytes = 0, rec_media = 0;
    for (const std::string& f : files) {
        rec_bytes += file_size(f);
        rec_media += media_bytes(f);
    }
    const double rear_lag = files.empty() ? -1 : rear_start_frames(files[0]);

    const double both = frames[0] + frames[1];
    const double encoder_cpu = encode.cpu - render.cpu;   // standalone, same settings
    const double rec_outside = in_total - in_render - in_encoder;
    const double ff_outside = ff.cpu - encoder_cpu;
    const double rec_share = in_encoder > 0 ? rec_outside / in_encoder : 0.0;
    const double ff_share = encoder_cpu > 0 ? ff_outside / encoder_cpu : 0.0;
    printf("frames encoded: front %d, rear %d\n", frames[0], frames[1]);
    printf("%-50s %12s %12s\n", "", "recorder", "ffmpeg");
    printf("%-50s %12.2f %12.2f\n", "CPU total, s", in_total, ff.cpu);
    printf("%-50s %12.2f %12s\n", "  of it rendering the frames, s", in_render, "(bench)");
    printf("%-50s %12.2f %12.2f\n", "  of it the H.264 encoder, s", in_encoder, encoder_cpu);
    printf("%-50s %12.1f %12.1f\n", "CPU per frame outside the encoder, us", 1e6 * rec_outside / both,
           1e6 * ff_outside / both);
    printf("%-50s %12.1f %12.1f\n", "CPU per frame in the encoder, us", 1e6 * in_encoder / both,
           1e6 * encoder_cpu / both);
    printf("%-50s %11.2f%% %11.2f%%\n", "outside the encoder / the encoder", 100 * rec_share, 100 * ff_share);
    // Both jobs encode the same sound with the same coder: its cost alone, taken from both.
    printf("%-50s %12.2f %12.2f\n", "  of it the AAC encoder (alone in ffmpeg), s", aac_cpu, aac_cpu);
    printf("%-50s %11.2f%% %11.2f%%\n", "outside both encoders / the H.264 encoder",
           in_encoder > 0 ? 100 * (rec_outside - aac_cpu) / in_encoder : 0.0,
           encoder_cpu > 0 ? 100 * (ff_outside - aac_cpu) / encoder_cpu : 0.0);
    printf("%-50s %12.3f\n", "encoder in the recorder / encoder alone", encoder_cpu > 0 ? in_encoder / encoder_cpu : 0.0);
    const double paced_cpu = paced.cpu - render.cpu;
    printf("%-50s %12.2f\n", "encoder alone on the cameras' clock, s", paced_cpu);
    printf("%-50s %12.3f\n", "encoder in the recorder / alone on the clock", paced_cpu > 0 ? in_encoder / paced_cpu : 0.0);
    printf("%-50s %12ld %12ld\n", "peak memory, KiB", rec.max_rss_kb, ff.max_rss_kb);
    printf("%-50s %12ld\n", "peak memory of rendering and encoding alone, KiB", encode.max_rss_kb);
    const long rec_mem = rec.max_rss_kb - encode.max_rss_kb, ff_mem = ff.max_rss_kb - encode.max_rss_kb;
    printf("%-50s %12ld %12ld\n", "peak memory beyond that, KiB", rec_mem, ff_mem);
    printf("%-50s %12lld %12lld\n", "bytes written (the files' size)", rec_bytes, ff_bytes);
    printf("%-50s %12lld %12lld\n", "bytes the card saw written (write calls)", rec_card_writes, ff.wchar);
    printf("%-50s %12lld %12lld\n", "bytes of media", rec_media, ff_media);
    const double rec_ratio = rec_media ? static_cast<double>(rec_bytes) / rec_media : 0.0;
    const double ff_ratio = ff_media ? static_cast<double>(ff_bytes) / ff_media : 0.0;
    printf("%-50s %12.4f %12.4f\n", "bytes written per byte of media", rec_ratio, ff_ratio);
    const double rec_card_ratio = rec_media && rec_card_writes >= 0 ? static_cast<double>(rec_card_writes) / rec_media : 0.0;
    const double ff_card_ratio = ff_media && ff.wchar >= 0 ? static_cast<double>(ff.wchar) / ff_media : 0.0;
    printf("%-50s %12.4f %12.4f\n", "bytes the card saw per byte of media", rec_card_ratio, ff_card_ratio);
    printf("%-50s %12zu %12d\n", "files", files.size(), 1);
    printf("%-50s %12.0f\n", "rear track's start after the front's, frames", rear_lag);
    printf("ratio recorder / ffmpeg: CPU per frame outside the encoder %.2f, encoder %.3f, memory beyond the "
           "encoders %.2f, bytes per media byte %.4f, seen by the card %.4f\n",
           ff_outside > 0 ? rec_outside / ff_outside : 0.0, encoder_cpu > 0 ? in_encoder / encoder_cpu : 0.0,
           ff_mem > 0 ? static_cast<double>(rec_mem) / ff_mem : 0.0, ff_ratio > 0 ? rec_ratio / ff_ratio : 0.0,
           ff_card_ratio > 0 ? rec_card_ratio / ff_card_ratio : 0.0);
    run_program({"/bin/rm", "-rf", dir});
    return 0;
}
