// The live stream's cost, printed: per frame of a 1280x720 camera at 30 fps, the live
// handler's CPU time to scale and encode (the frame thread's scale plus the worker's encode)
// and the latency from capture time to the record read out of the video FIFO, median and
// 95th percentile, against ffmpeg scaling the same frames to 800x450 and encoding them with
// the same x264 settings into a pipe, in the same run. Then frames per second at 1920x1080
// through the encoder codec, the recorder's encoder and ffmpeg's libx264 with the same
// settings. Usage: bench_live_stream [frames] (default 300).

#include "board/clock.h"
#include "board/root.h"
#include "camera/ion/video_ion_alloc.h"
#include "media/encoder/rkenc_codec.h"
#include "media/handler/scale_encode_ts_handler.h"
#include "media/muxer/camera_pipe_ts_muxer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

// Measures the project's encoders and an ffmpeg child on the same prepared frames, one after the
// other. The two live measurements offer frames on a fixed schedule while another thread drains
// the output and notes arrival times; the 1080p ones run as fast as each encoder allows. A drain
// ends only at end of file, so the writing side has to be closed before the threads are joined.
// Samples are kept in nanoseconds and become milliseconds only when they are summarised for
// printing.
extern char** environ;

namespace {
constexpr int kFps = 30;
constexpr int kSrcW = 1280, kSrcH = 720;
constexpr int kBigW = 1920, kBigH = 1080;
constexpr int kBigFrames = 120;
// x264 as the coder stand-in runs it for the live stream (ultrafast, zero latency, one
// slice and thread, no B frames, GOP 30, 1 Mbit/s CBR with its VBV, QP 18 to 48 step 6).
const char* const kX264 =
    "-c:v libx264 -preset ultrafast -tune zerolatency -profile:v high -g 30 -bf 0 -threads 1 "
    "-qmin 18 -qmax 48 -qdiff 6 -x264-params sliced-threads=0:slices=1:scenecut=0:repeat-headers=0:aud=0";

int64_t host_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts only the calling thread's CPU time, so both readings of a difference must be taken on the
// same thread; time spent asleep or blocked does not count.
int64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double ms(int64_t ns) { return double(ns) / 1e6; }

// Milliseconds. With no samples all the figures stay 0, and n tells that case from a real zero.
struct Stats {
    double median = 0, p95 = 0, mean = 0;
    size_t n = 0;
};

// Takes its own copy because sorting reorders the samples, and callers pair theirs by index.
Stats stats(std::vector<int64_t> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = ms(v[v.size() / 2]);
    // An index into the sorted samples, without interpolation: 300 samples give 300 * 95 / 100 =
    // 285.
    s.p95 = ms(v[std::min(v.size() - 1, v.size() * 95 / 100)]);
    double sum = 0;
    for (int64_t x : v) sum += double(x);
    s.mean = sum / double(v.size()) / 1e6;
    return s;
}

// A sandbox root with /tmp (the FIFOs, the codec's debug file) and the ION device.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/vexmora-bench-XXXXXX";
        // A writable array, because mkdtemp replaces the X's in place.
        dir = mkdtemp(tmpl);
        std::system(("mkdir -p " + dir + "/tmp " + dir + "/dev && : > " + dir + "/dev/ion && echo 0 0 0 > " + dir +
                     "/tmp/ffmpeg_debug_config")
                        .c_str());
        // Has to come before any board_path call that should land in the sandbox.
        board_set_root(dir.c_str());
    }
    ~Root() { std::system(("rm -rf " + dir).c_str()); }
};

// Camera frames in ION buffers: a textured picture moving 4 pixels a frame.
struct Frames {
    // Owned here and freed in the destructor, so pass Frames by reference; a copy would free the
    // same buffers again.
    std::vector<video_ion> ions;
    int w, h;
    Frames(int width, int height, int count) : ions(size_t(count), video_ion(VIDEO_ION_INIT)), w(width), h(height) {
        for (int i = 0; i < count; ++i) {
            video_ion_alloc(&ions[size_t(i)], w, h);
            uint8_t* f = static_cast<uint8_t*>(ions[size_t(i)].buffer);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Column x of frame i hashes the same value as column x + 4 of frame i - 1,
                    // which is what moves the picture. Nothing is random, so each run encodes the
                    // same pixels.
                    const unsigned v = unsigned(x + i * 4) * 2654435761u ^ unsigned(y) * 40503u;
                    // Seven bits of the hash give 0 to 127, so luma stays within 64 to 191.
                    f[size_t(y) * w + x] = uint8_t(64 + ((v >> 13) & 127));
                }
            // The interleaved chroma plane is half the size of the luma plane; 128 is neutral, so
            // the picture is grey.
            std::memset(f + size_t(w) * h, 128, size_t(w) * h / 2);
        }
    }
    ~Frames() {
        for (video_ion& ion : ions) video_ion_free(&ion);
    }
    // Wraps round, so a few buffers serve any count: with 8 of them, frame 8 is buffer 0 again and
    // the picture jumps back.
    const video_ion& at(int i) const { return ions[size_t(i) % ions.size()]; }
    size_t bytes() const { return size_t(w) * h * 3 / 2; }
};

MediaConfig live_config(int w, int h) {
    MediaConfig c = {};
    // Filled by position, so this list must follow the member order of VideoConfig.
    c.video_config = VideoConfig{PIX_FMT_NV12, w, h, 1000000, kFps, 51, 30, 100, 2, 0, 6, 18, 48, 1};
    return c;
}

// The live handler with its worker's encode timed.
class TimedHandler : public ScaleEncodeTSHandler {
public:
    explicit TimedHandler(const MediaConfig& c) : ScaleEncodeTSHandler(c) {}
    // One entry per Work call, in call order. bench_live_handler reads it only after
    // StopTransferStream and DeInit.
    std::vector<int64_t> work_ns;

protected:
    void Work() override {
        const int64_t t = thread_cpu_ns();
        ScaleEncodeTSHandler::Work();
        work_ns.push_back(thread_cpu_ns() - t);
    }
};

// A pipe may accept only part of a buffer, so the loop continues from where the last write
// stopped.
bool write_all(int fd, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t w = write(fd, b, n);
        if (w <= 0) return false;
        b += w;
        n -= size_t(w);
    }
    return true;
}

// False also when the stream ends part way through, which is how the FIFO reader's loop finishes.
bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters.
int32_t le32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void bench_live_handler(const Frames& frames, int count) {
    TimedHandler h(live_config(800, 450));
    if (h.Init(live_config(kSrcW, kSrcH)) != 0 ||
        h.StartTransferStream(CameraPipeTsMuxer::kVideoUri, nullptr, nullptr) != 0) {
        std::printf("live handler: could not start\n");
        return;
    }
    const std::string fifo = board_path("/tmp/ru110z_video_fifo");
    // Opening a FIFO for reading blocks until a writer has it open, so this has to follow
    // StartTransferStream.
    int rfd = open(fifo.c_str(), O_RDONLY);
    std::vector<int64_t> latency;
    std::thread reader([&] {
        // Each record starts with three little-endian 32-bit values: capture seconds, capture
        // microseconds and payload length.
        uint8_t head[12];
        std::vector<uint8_t> payload;
        while (read_exact(rfd, head, sizeof head)) {
            timeval now;
            board_gettimeofday(&now);
            payload.resize(size_t(le32(head + 8)));
            if (!read_exact(rfd, payload.data(), payload.size())) break;
            // The NAL header follows a start code of three or four bytes. For 00 00 00 01 65,
            // payload[2] is 0, so payload[4] is used and 0x65 & 0x1F = 5, a key frame's slice.
            // Payloads too short to hold a header give 0 and are skipped.
            const int type = payload.size() > 4 ? (payload[2] == 1 ? payload[3] : payload[4]) & 0x1F : 0;
            // Only slices count; parameter sets carry no picture. The microsecond part may be
            // negative: captured at 10 s 990000 us and read at 11 s 5000 us gives 1000 ms - 985 ms
            // = 15 ms.
            if (type == 1 || type == 5)
                latency.push_back((int64_t(now.tv_sec) - le32(head)) * 1000000000 +
                                  (int64_t(now.tv_usec) - le32(head + 4)) * 1000);
        }
    });
    int cfd = open(board_path(ScaleEncodeTSHandler::kCommuPath).c_str(), O_WRONLY);
    const char start[] = "live:start_stream";
    // sizeof includes the terminating zero, so 18 bytes are sent.
    if (cfd < 0 || !write_all(cfd, start, sizeof start)) std::printf("live handler: no start request\n");
    if (cfd >= 0) close(cfd);
    while (!h.GetTsMuxer()->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    VideoConfig src = live_config(kSrcW, kSrcH).video_config;
    std::vector<int64_t> scale_ns;
    // Taken once the muxer reports that it is running, so start-up does not eat into the schedule.
    const int64_t t0 = board_mono_ns();
    for (int i = 0; i < count; ++i) {
        // Counted from t0 rather than from the previous frame, so a late frame does not push back
        // the ones after it; frame 30 is due exactly 1 s after t0.
        const int64_t due = t0 + int64_t(i) * 1000000000 / kFps;
        const int64_t now = board_mono_ns();
        if (due > now) board_sleep_ns(due - now);
        timeval capture;
        // The same clock the reader uses, since the latency is the difference of the two.
        board_gettimeofday(&capture);
        const int64_t c = thread_cpu_ns();
        h.Process(frames.at(i).fd, src, capture, 1, 1);
        scale_ns.push_back(thread_cpu_ns() - c);
    }
    // The last frame's record, then the stream ends: its FIFO's last writer goes, and the
    // reader sees the end.
    board_sleep_ns(200000000);
    h.StopTransferStream();
    h.DeInit();
    // The reader uses rfd and latency until its loop ends, so join before closing the one and
    // reading the other.
    reader.join();
    close(rfd);

    std::vector<int64_t> cpu;
    // Adds the two threads' costs by position, which relies on the i-th Work call encoding the
    // i-th frame; surplus entries on either side are ignored.
    for (size_t i = 0; i < std::min(scale_ns.size(), h.work_ns.size()); ++i) cpu.push_back(scale_ns[i] + h.work_ns[i]);
    const Stats c = stats(cpu), l = stats(latency);
    std::printf("  live handler (scale + encode, %zu frames): cpu/frame median %.2f ms p95 %.2f ms mean %.2f ms\n",
                c.n, c.median, c.p95, c.mean);
    std::printf("  live handler capture -> FIFO record (%zu records): latency median %.2f ms p95 %.2f ms\n", l.n,
                l.median, l.p95);
}

// ffmpeg reading raw NV12 from a pipe and writing H.264 into a pipe.
struct Ffmpeg {
    // Stays -1 when the child was not started; callers test it before using the pipes.
    pid_t pid = -1;
    // Our ends of the child's standard input and output; -1 once closed.
    int in = -1, out = -1;
    explicit Ffmpeg(const std::string& args) {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        // Runs in the child after the two dup2 actions. Left open, its copy of to[1] would keep
        // its own input from ever ending.
        for (int fd : {to[0], to[1], from[0], from[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        // exec replaces the shell, so pid, and the CPU time collected for it, belong to ffmpeg
        // itself.
        std::string cmd = "exec ffmpeg -hide_banner -loglevel error " + args;
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(cmd.c_str()),
                        nullptr};
        if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The child's ends must be closed here too: while from[1] stays open in this process,
        // reading out never reaches end of file.
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
    }
    // Waits for the end; the child's CPU time.
    int64_t Wait() {
        // Closing the input tells ffmpeg to finish. The feeder threads close it themselves and set
        // -1, so it is not closed twice.
        if (in >= 0) close(in);
        in = -1;
        int status = 0;
        rusage ru = {};
        // The output must have been read to its end before this, or ffmpeg could block on a full
        // pipe and never exit.
        if (pid > 0) wait4(pid, &status, 0, &ru);
        if (out >= 0) close(out);
        out = -1;
        return (int64_t(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000000 +
               (int64_t(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000;
    }
};

// The times slice NAL units (one per frame) appear on fd, until its end.
std::vector<int64_t> slice_arrivals(int fd) {
    std::vector<int64_t> times;
    uint8_t buf[65536];
    // All ones, so the first bytes of the stream cannot complete a start code by accident.
    uint32_t window = 0xFFFFFFFF;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        // One time per read, shared by all slices that arrive in the same chunk.
        const int64_t t = host_ns();
        for (ssize_t i = 0; i < n; ++i) {
            // window holds the bytes before buf[i] and survives from one read to the next, so a
            // start code split between two reads is still found. After 00 00 01 its low 24 bits
            // equal 1 and buf[i] is the NAL header.
            if ((window & 0xFFFFFF) == 1 && ((buf[i] & 0x1F) == 1 || (buf[i] & 0x1F) == 5)) times.push_back(t);
            window = window << 8 | buf[i];
        }
    }
    return times;
}

void bench_ffmpeg_live(const Frames& frames, int count) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", kSrcW, kSrcH);
    Ffmpeg ff(std::string("-f rawvideo -pix_fmt nv12 -s ") + size + " -r 30 -i pipe:0 -vf scale=800:450 "
              "-sws_flags neighbor " + kX264 + " -b:v 1000k -maxrate 1062k -bufsize 1000k -flush_packets 1 "
              "-f h264 pipe:1");
    if (ff.pid <= 0) {
        std::printf("  ffmpeg: not started\n");
        return;
    }
    std::vector<int64_t> written;
    // Feeding needs a thread of its own: with both pipes full, a single thread would wait on
    // ffmpeg while ffmpeg waited on it.
    std::thread feeder([&] {
        const int64_t t0 = host_ns();
        for (int i = 0; i < count; ++i) {
            const int64_t due = t0 + int64_t(i) * 1000000000 / kFps;
            const int64_t now = host_ns();
            if (due > now) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
            // Taken before the write, so the latency includes passing the whole frame through the
            // pipe.
            written.push_back(host_ns());
            if (!write_all(ff.in, frames.at(i).buffer, frames.bytes())) break;
        }
        // Ends ffmpeg's input; it then flushes and exits, which lets slice_arrivals return.
        close(ff.in);
        ff.in = -1;
    });
    std::vector<int64_t> arrived = slice_arrivals(ff.out);
    feeder.join();
    const int64_t cpu = ff.Wait();
    std::vector<int64_t> latency;
    // The n-th slice belongs to the n-th frame because kX264 asks for one slice per picture and no
    // B frames.
    for (size_t i = 0; i < std::min(arrived.size(), written.size()); ++i) latency.push_back(arrived[i] - written[i]);
    const Stats l = stats(latency);
    // wait4 yields one total for the whole process, so there is only a mean, with ffmpeg's
    // start-up spread over the frames.
    std::printf("  ffmpeg (swscale + libx264 into a pipe, %zu frames): cpu/frame mean %.2f ms\n", arrived.size(),
                arrived.empty() ? 0.0 : ms(cpu) / double(arrived.size()));
    std::printf("  ffmpeg frame written -> packet out of its pipe: latency median %.2f ms p95 %.2f ms\n", l.median,
                l.p95);
}

double fps(int frames, int64_t ns) { return ns > 0 ? frames * 1e9 / double(ns) : 0; }

void bench_big_encoders(const Frames& frames) {
    const VideoConfig v = {PIX_FMT_NV12, kBigW, kBigH, 8000000, kFps, 51, 30, 100, 2, 0, 6, 18, 48, 1};
    // One output buffer for both in-process encoders; each frame overwrites the last, as only the
    // speed matters.
    video_ion bits = VIDEO_ION_INIT;
    video_ion_alloc(&bits, kBigW, kBigH);

    // The encoder codec.
    double codec_fps = 0;
    {
        RkEncCodec codec;
        AVCodecContext* c = avcodec_alloc_context3(nullptr);
        c->codec_id = AV_CODEC_ID_H264;
        c->width = kBigW;
        c->height = kBigH;
        c->pix_fmt = AV_PIX_FMT_NV12;
        c->time_base = AVRational{1, kFps};
        c->bit_rate = v.bit_rate;
        c->compression_level = v.rc_mode;
        c->global_quality = v.quality;
        c->gop_size = v.gop_size;
        c->profile = v.profile;
        c->level = v.level;
        c->qmin = v.qp_min;
        c->qmax = v.qp_max;
        c->max_qdiff = v.qp_step;
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_NV12;
        AVPacket* pkt = av_packet_alloc();
        // Set-up stays outside the timed span, and a failed one leaves the figure at 0.
        if (codec.rkenc_init(c) == 0) {
            const int64_t t0 = host_ns();
            for (int i = 0; i < kBigFrames; ++i) {
                const video_ion& ion = frames.at(i);
                RkEncBuffers b = {{static_cast<uint8_t*>(ion.buffer), ion.fd, nullptr, frames.bytes()},
                                  {static_cast<uint8_t*>(bits.buffer), bits.fd, nullptr, bits.size},
                                  {}};
                int got = 0;
                f->pts = i;
                codec.rkenc_encode_frame(c, pkt, f, &b, &got, nullptr);
            }
            codec_fps = fps(kBigFrames, host_ns() - t0);
            codec.rkenc_deinit(c);
        }
        av_packet_free(&pkt);
        av_frame_free(&f);
        avcodec_free_context(&c);
    }

    // The recorder's encoder.
    double encoder_fps = 0;
    {
        MediaConfig cfg = {};
        cfg.video_config = v;
        MPPH264Encoder* enc = new MPPH264Encoder();
        if (enc->InitConfig(cfg) == 0) {
            const int64_t t0 = host_ns();
            for (int i = 0; i < kBigFrames; ++i) {
                const video_ion& ion = frames.at(i);
                // These only describe memory that frames and bits own; nothing is copied into them
                // here.
                BufferData in, out;
                in.vir_addr_ = ion.buffer;
                in.mem_size_ = frames.bytes();
                in.ion_data_.fd_ = ion.fd;
                out.vir_addr_ = bits.buffer;
                out.mem_size_ = bits.size;
                out.ion_data_.fd_ = bits.fd;
                Buffer src(in), dst(out);
                enc->EncodeOneFrame(&src, &dst, nullptr);
            }
            encoder_fps = fps(kBigFrames, host_ns() - t0);
        }
        // Reference counted, so it is released with unref instead of delete.
        enc->unref();
    }

    // ffmpeg with the same settings, frames from a pipe.
    double ffmpeg_fps = 0;
    {
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", kBigW, kBigH);
        Ffmpeg ff(std::string("-f rawvideo -pix_fmt nv12 -s ") + size + " -r 30 -i pipe:0 " + kX264 +
                  " -b:v 8000k -maxrate 8500k -bufsize 8000k -f h264 pipe:1");
        if (ff.pid > 0) {
            const int64_t t0 = host_ns();
            std::thread feeder([&] {
                for (int i = 0; i < kBigFrames; ++i)
                    if (!write_all(ff.in, frames.at(i).buffer, frames.bytes())) break;
                close(ff.in);
                ff.in = -1;
            });
            const size_t n = slice_arrivals(ff.out).size();
            feeder.join();
            ff.Wait();
            // Unlike the two figures above, this time runs until ffmpeg has exited and includes
            // its start-up after the spawn. The count is of slices that came out, not frames
            // written.
            ffmpeg_fps = fps(int(n), host_ns() - t0);
        }
    }
    video_ion_free(&bits);
    std::printf("h264 %dx%d, %d frames: encoder codec %.1f fps, recorder's encoder %.1f fps, ffmpeg libx264 %.1f fps\n",
                kBigW, kBigH, kBigFrames, codec_fps, encoder_fps, ffmpeg_fps);
}
}  // namespace

int main(int argc, char** argv) {
    // At least 30 frames, one second of stream; text that is not a number reads as 0 and is raised
    // to 30 as well.
    const int count = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
    av_log_set_level(AV_LOG_ERROR);
    // Declared first so that it is destroyed last, after the buffers and streams that used the
    // sandbox.
    Root root;
    std::printf("live stream: %dx%d camera at %d fps scaled to 800x450, %d frames\n", kSrcW, kSrcH, kFps, count);
    {
        // The inner scope frees these buffers before the larger 1080p set is allocated.
        Frames frames(kSrcW, kSrcH, 8);
        bench_live_handler(frames, count);
        bench_ffmpeg_live(frames, count);
    }
    Frames big(kBigW, kBigH, 4);
    bench_big_encoders(big);
    return 0;
}
