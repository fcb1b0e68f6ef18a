// record-sim: records in a sandbox root as the camera pipeline would, without cameras. A
// front and (with --rear) a rear recorder get synthetic NV12 frames at 30 fps, each with
// its frame index drawn in large blocks, stamped from the clock seam; the shared
// microphone reads the sound fixture. The recordings land in the root's card. With --live,
// the front frames also feed a live stream to URI once recording runs.
//
//   record-sim --root DIR [--seconds N] [--event-at S]... [--cause 11|12|13] [--rear]
//              [--time-scale K] [--size WxH] [--rear-size WxH] [--oper drive|park]
//              [--park-at S] [--restart-at S]... [--mute] [--timelapse-interval S]
//              [--park-timelapse] [--qel] [--live URI]
//              [--power-cut-at S]
//
// Seconds are seconds of capture time from the start. An empty or missing DIR is prepared
// with scripts/prepare-root.sh first. --power-cut-at cuts the board's power S seconds into
// the run: the process ends there with status 0, without trailers, and what the card's
// cache held is lost.

#include "board/clock.h"
#include "board/power.h"
#include "board/root.h"
#include "camhal/synthetic_scene.h"
#include "camera/ion/video_ion_alloc.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/parameter/parameter.h"
#include "framework/sdkif/sdkif.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_manage.h"
#include "media/audio/capture/audio_encode_handler.h"
#include "media/encode_handler/encode_handler.h"
#include "media/handler/scale_encode_ts_handler.h"
#include "media/storage/storage.h"
#include "sandbox_root.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>


namespace {

constexpr int kFps = 30;
constexpr int kFrameBuffers = 3;

struct Options {
    std::string root;
    int seconds = 60;
    std::vector<int> event_at;
    int cause = 11;
    bool rear = false;
    double time_scale = 1.0;
    int w = 1920, h = 1080;
    int rear_w = 1280, rear_h = 720;
    bool park = false;
    int park_at = -1;
    std::vector<int> restart_at;
    bool mute = false;
    int timelapse_interval = 0;
    bool park_timelapse = false;
    bool qel = false;
    std::string live;
    int power_cut_at = -1;
};

void usage() {
    fprintf(stderr,
            "usage: record-sim --root DIR [--seconds N] [--event-at S]... [--cause 11|12|13] [--rear]\n"
            "       [--time-scale K] [--size WxH] [--rear-size WxH] [--oper drive|park] [--park-at S]\n"
            "       [--restart-at S]... [--mute] [--timelapse-interval S] [--park-timelapse] [--qel]\n"
            "       [--live URI] [--power-cut-at S]\n");
}

bool parse_int(const char* s, int lo, int hi, int* out) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (!s[0] || *end || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_size(const char* s, int* w, int* h) {
    int a = 0, b = 0;
    char x = 0, extra = 0;
    if (sscanf(s, "%d%c%d%c", &a, &x, &b, &extra) != 3 || x != 'x') return false;
    // Even sizes (NV12 chroma) within what the synthetic scene and the coder take.
    if (a < 64 || b < 64 || a > 4096 || b > 4096 || a % 2 || b % 2) return false;
    *w = a;
    *h = b;
    return true;
}

bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        int n = 0;
        if (a == "--rear") {
            o->rear = true;
        } else if (a == "--mute") {
            o->mute = true;
        } else if (a == "--park-timelapse") {
            o->park_timelapse = true;
        } else if (a == "--qel") {
            o->qel = true;
        } else if (!(v = value())) {
            fprintf(stderr, "record-sim: %s needs a value\n", a.c_str());
            return false;
        } else if (a == "--root") {
            o->root = v;
        } else if (a == "--live") {
            o->live = v;
        } else if (a == "--seconds" && parse_int(v, 1, 86400, &n)) {
            o->seconds = n;
        } else if (a == "--event-at" && parse_int(v, 0, 86400, &n)) {
            o->event_at.push_back(n);
        } else if (a == "--cause" && parse_int(v, 11, 13, &n)) {
            o->cause = n;
        } else if (a == "--time-scale") {
            char* end = nullptr;
            o->time_scale = strtod(v, &end);
            if (*end || !(o->time_scale >= 0.01 && o->time_scale <= 1000)) {
                fprintf(stderr, "record-sim: bad time scale %s\n", v);
                return false;
            }
        } else if (a == "--size" && parse_size(v, &o->w, &o->h)) {
        } else if (a == "--rear-size" && parse_size(v, &o->rear_w, &o->rear_h)) {
        } else if (a == "--oper" && (!strcmp(v, "drive") || !strcmp(v, "park"))) {
            o->park = !strcmp(v, "park");
        } else if (a == "--park-at" && parse_int(v, 0, 86400, &n)) {
            o->park_at = n;
        } else if (a == "--restart-at" && parse_int(v, 1, 86400, &n)) {
            o->restart_at.push_back(n);
        } else if (a == "--timelapse-interval" && parse_int(v, 0, 3600, &n)) {
            o->timelapse_interval = n;
        } else if (a == "--power-cut-at" && parse_int(v, 0, 86400, &n)) {
            o->power_cut_at = n;
        } else {
            fprintf(stderr, "record-sim: bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    if (o->power_cut_at >= o->seconds) {
        fprintf(stderr, "record-sim: --power-cut-at must lie before the end of the run\n");
        return false;
    }
    if (o->root.empty() || o->root[0] != '/') {
        fprintf(stderr, "record-sim: --root needs an absolute folder\n");
        return false;
    }
    return true;
}

int64_t thread_cpu_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The sensor record of the data track, as the camera pipeline fills it.
void dat_callback(EncodeHandler*, uint8_t* record) {
    file_dat_info info;
    get_dat_info(&info);
    memcpy(record, &info, sizeof info);
}

// One synthetic camera: renders frame n at its due time on the clock and hands it to its
// recorder on this thread. A frame that comes late is still delivered (and stamped with
// its due time), never dropped.
class SimCamera {
public:
    SimCamera(EncodeHandler* rec, int camera, int w, int h, int64_t start_mono_ns, const struct timeval& start_wall)
        : m_Rec(rec), m_Camera(camera), m_W(w), m_H(h), m_StartNs(start_mono_ns), m_StartWall(start_wall) {
        for (video_ion& ion : m_Ions) {
            ion = VIDEO_ION_INIT;
            if (video_ion_alloc(&ion, w, h) != 0) m_Ok = false;
        }
    }
    ~SimCamera() {
        Stop();
        for (video_ion& ion : m_Ions) video_ion_free(&ion);
    }
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    bool ok() const { return m_Ok; }
    int64_t render_cpu_ns() const { return m_RenderNs; }
    // From now on every frame also goes to the live handler (null: no more).
    void SetLive(ScaleEncodeTSHandler* live) { m_Live.store(live); }
    void Start() { m_Thread = std::thread([this] { Run(); }); }
    void Stop() {
        m_Stop.store(true);
        if (m_Thread.joinable()) m_Thread.join();
    }
    // Waits until n frames have been delivered.
    void WaitFrames(uint64_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Awaited = n;
        m_Cond.wait(lock, [&] { return m_Frames >= n || m_Stop.load(); });
        m_Awaited = UINT64_MAX;
    }

private:
    void Run() {
        for (uint64_t n = 0; !m_Stop.load(); ++n) {
            int64_t due = m_StartNs + static_cast<int64_t>(n) * 1000000000LL / kFps;
            int64_t now = board_mono_ns();
            if (due > now) board_sleep_ns(due - now);
            video_ion& ion = m_Ions[n % kFrameBuffers];
            int64_t cpu = thread_cpu_ns();
            synthetic_render_nv12(static_cast<uint8_t*>(ion.buffer), m_W, m_H, static_cast<uint32_t>(n), m_Camera);
            m_RenderNs += thread_cpu_ns() - cpu;
            BufferData bd;
            bd.width_ = m_W;
            bd.height_ = m_H;
            bd.vir_addr_ = ion.buffer;
            bd.mem_size_ = static_cast<size_t>(m_W) * m_H * 3 / 2;
            bd.ion_data_.client_ = ion.client;
            bd.ion_data_.fd_ = ion.fd;
            bd.ion_data_.handle_ = ion.handle;
            bd.ion_data_.offset_ = ion.phys;
            int64_t t = static_cast<int64_t>(m_StartWall.tv_sec) * 1000000 + m_StartWall.tv_usec +
                        static_cast<int64_t>(n) * 1000000 / kFps;
            bd.update_timeval_.tv_sec = static_cast<time_t>(t / 1000000);
            bd.update_timeval_.tv_usec = static_cast<suseconds_t>(t % 1000000);
            m_Rec->h264_encode_process(Buffer(bd), PIX_FMT_NV12, nullptr, 0);
            if (ScaleEncodeTSHandler* live = m_Live.load()) {
                VideoConfig src = {};
                src.fmt = PIX_FMT_NV12;
                src.width = m_W;
                src.height = m_H;
                live->Process(ion.fd, src, bd.update_timeval_, 1, 1);
            }
            // The waiter is woken once, at its frame: a wake-up per frame would be counted
            // as the recorder's CPU.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Frames = n + 1;
            if (m_Frames >= m_Awaited) m_Cond.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Cond.notify_all();
    }

    EncodeHandler* m_Rec;
    int m_Camera, m_W, m_H;
    int64_t m_StartNs;
    struct timeval m_StartWall;
    video_ion m_Ions[kFrameBuffers];
    bool m_Ok = true;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<ScaleEncodeTSHandler*> m_Live{nullptr};
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    uint64_t m_Frames = 0;
    uint64_t m_Awaited = UINT64_MAX;   // the frame count WaitFrames waits for
    int64_t m_RenderNs = 0;   // the camera thread's; read after Stop
};

// Starts and stops recording in the order of the camera pipeline.
class Session {
public:
    // The recorders are linked before their cameras deliver frames.
    Session(EncodeHandler* front, EncodeHandler* rear, AudioEncodeHandler* mic)
        : m_Front(front), m_Rear(rear), m_Mic(mic) {
        if (m_Rear) {
            m_Front->add_cif_handler(m_Rear);
            m_Rear->add_main_handler(m_Front);
        }
    }

    int Start() {
        if (m_Rear && m_Rear->send_encoder_cif_start() != 0)
            fprintf(stderr, "record-sim: rear encoder did not start\n");
        bool mic = m_Mic->AddPacketDispatcher(m_Front->get_pkts_dispatcher()) == 0;
        if (!mic) fprintf(stderr, "record-sim: no microphone, recording without audio\n");
        m_MicOn = mic;
        m_Front->send_encoder_start();
        return m_Front->send_record_file_start(mic ? m_Mic->GetEncoder() : nullptr);
    }

    void Stop() {
        m_Front->send_encoder_stop();
        if (m_Front->send_record_file_stop() != 0) fprintf(stderr, "record-sim: the file stop did not run\n");
        if (m_MicOn) m_Mic->RmPacketDispatcher(m_Front->get_pkts_dispatcher());
        m_MicOn = false;
    }

private:
    EncodeHandler* m_Front;
    EncodeHandler* m_Rear;
    AudioEncodeHandler* m_Mic;
    bool m_MicOn = false;
};

// The front camera's live stream in the order of the camera pipeline: its dispatcher joins
// the microphone before the start, and leaves it before the stop.
class LiveStream {
public:
    LiveStream(AudioEncodeHandler* mic, int w, int h) : m_Mic(mic), m_Handler(live_config(kFps, 800, 450)) {
        m_Init = m_Handler.Init(live_config(kFps, w, h)) == 0;
    }
    ~LiveStream() {
        Stop();
        m_Handler.DeInit();
    }
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    ScaleEncodeTSHandler* handler() { return &m_Handler; }
    bool Start(const std::string& uri) {
        if (!m_Init) return false;
        m_MicOn = m_Mic->AddPacketDispatcher(m_Handler.GetPacketDispatcher()) == 0;
        FFAudioEncoder* audio = m_MicOn ? m_Mic->GetEncoder() : nullptr;
        if (m_Handler.StartTransferStream(uri.c_str(), nullptr, audio) == 0) return true;
        Withdraw();
        return false;
    }
    void Stop() {
        Withdraw();
        m_Handler.StopTransferStream();
    }

private:
    // The camera pipeline's live encoder: 800x450 H.264 at 1 Mbit/s, constant bit rate.
    static MediaConfig live_config(int fps, int w, int h) {
        MediaConfig c = {};
        c.video_config = VideoConfig{PIX_FMT_NV12, w, h, 1000000, fps, 51, 30, 100, 2, 0, 6, 18, 48, 1};
        return c;
    }
    void Withdraw() {
        if (m_MicOn) m_Mic->RmPacketDispatcher(m_Handler.GetPacketDispatcher());
        m_MicOn = false;
    }

    AudioEncodeHandler* m_Mic;
    ScaleEncodeTSHandler m_Handler;
    bool m_Init = false;
    bool m_MicOn = false;
};

// The camera list the file names count: the front camera, and the rear one with --rear.
bool g_RearCamera = false;
int sim_channels() { return g_RearCamera ? 2 : 1; }
int sim_cif_device() { return g_RearCamera ? 1 : -1; }

void list_recordings() {
    static const char* const kFolders[] = {"Drive", "Event", "Motion", "Camcoder", "Timelapse", "Keep"};
    for (const char* f : kFolders) {
        std::string dir = board_path((std::string("/mnt/sdcard/") + f).c_str());
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            struct stat st;
            long long size = stat((dir + "/" + n).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
            printf("record-sim: file /mnt/sdcard/%s/%s %lld\n", f, n.c_str(), size);
        }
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
        fprintf(stderr, "record-sim: could not prepare %s\n", o.root.c_str());
        return 1;
    }
    setenv("VEXMORA_ROOT", o.root.c_str(), 1);
    choose_ipc_key_base(0x40000);
    setenv("ALSA_CONFIG_PATH", (o.root + "/etc/asound.conf").c_str(), 1);
    char scale[32];
    snprintf(scale, sizeof scale, "%g", o.time_scale);
    setenv("VEXMORA_TIME_SCALE", scale, 1);
    if (board_set_root(o.root.c_str()) != 0) return 1;
    board_clock_reset(o.time_scale);

    parameter_recover();
    getNandConfig()->parkTimelapse = o.park_timelapse ? 1 : 0;
    getNandConfig()->qel = o.qel ? 1 : 0;
    Environment::SetSysOper(o.park ? SS_OPER_PARK : SS_OPER_DRIVE);
    vexmora_storage_init();
    if (fs_manage_init(0, 0) != 0) {
        fprintf(stderr, "record-sim: the card is not mounted\n");
        return 1;
    }
    g_RearCamera = o.rear;
    static const camera_hooks hooks = {sim_channels, sim_cif_device, nullptr};
    camera_hooks_install(&hooks);
    EncodeHandler::TimeLapseInterval.store(static_cast<unsigned short>(o.timelapse_interval));

    EncodeHandler* front = EncodeHandler::create(0, VIDEO_TYPE_ISP, 0, o.w, o.h, kFps, -1, PIX_FMT_NV12);
    EncodeHandler* rear = o.rear ? EncodeHandler::create(1, VIDEO_TYPE_CIF, 0, o.rear_w, o.rear_h, kFps, -1,
                                                         PIX_FMT_NV12)
                                 : nullptr;
    if (!front || (o.rear && !rear)) {
        fprintf(stderr, "record-sim: could not create the recorders\n");
        return 1;
    }
    front->set_file_format("mp4");
    front->set_record_dat_cb(dat_callback);
    if (rear) rear->set_file_format("mp4");

    int rc = 0;
    int64_t render_ns = 0;
    {
        AudioEncodeHandler mic(0, o.mute);
        // Before the cameras: their threads feed it until they stop.
        std::unique_ptr<LiveStream> live;
        struct timeval wall;
        board_gettimeofday(&wall);
        int64_t start = board_mono_ns();
        SimCamera front_cam(front, 0, o.w, o.h, start, wall);
        std::unique_ptr<SimCamera> rear_cam;
        if (rear) rear_cam = std::make_unique<SimCamera>(rear, 1, o.rear_w, o.rear_h, start, wall);
        if (!front_cam.ok() || (rear_cam && !rear_cam->ok())) {
            fprintf(stderr, "record-sim: no frame buffers\n");
            return 1;
        }
        Session session(front, rear, &mic);
        front_cam.Start();
        if (rear_cam) rear_cam->Start();

        if (session.Start() != 0) rc = 1;
        if (!o.live.empty()) {
            live = std::make_unique<LiveStream>(&mic, o.w, o.h);
            bool started = live->Start(o.live);
            printf("record-sim: live stream %s\n", started ? "started" : "failed");
            if (started) front_cam.SetLive(live->handler());
            else rc = 1;
        }

        // The timeline, in capture seconds of the front camera.
        struct Action {
            int at;
            int kind;   // 0 event, 1 park, 2 restart, 3 power cut
        };
        std::vector<Action> actions;
        for (int s : o.event_at) actions.push_back({s, 0});
        if (o.park_at >= 0) actions.push_back({o.park_at, 1});
        for (int s : o.restart_at) actions.push_back({s, 2});
        if (o.power_cut_at >= 0) actions.push_back({o.power_cut_at, 3});
        std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
        for (const Action& a : actions) {
            if (a.at >= o.seconds) break;
            front_cam.WaitFrames(static_cast<uint64_t>(a.at) * kFps);
            if (a.kind == 0) {
                printf("record-sim: event %d at %d s\n", o.cause, a.at);
                front->send_collision_start(o.cause);
            } else if (a.kind == 1) {
                printf("record-sim: parking at %d s\n", a.at);
                Environment::SetSysOper(SS_OPER_PARK);
            } else if (a.kind == 2) {
                printf("record-sim: restart at %d s\n", a.at);
                session.Stop();
                session.Start();
            } else {
                printf("record-sim: power cut at %d s\n", a.at);
                board_power_lost("poweroff");
            }
        }
        front_cam.WaitFrames(static_cast<uint64_t>(o.seconds) * kFps);
        if (live) live->Stop();
        session.Stop();
        front_cam.Stop();
        if (rear_cam) rear_cam->Stop();
        render_ns = front_cam.render_cpu_ns() + (rear_cam ? rear_cam->render_cpu_ns() : 0);
    }
    int64_t encoder_ns = front->encoder_cpu_ns() + (rear ? rear->encoder_cpu_ns() : 0);
    const unsigned long long front_frames = front->frames_encoded(), rear_frames = rear ? rear->frames_encoded() : 0;
    delete rear;
    delete front;
    fs_manage_deinit(0);
    list_recordings();
    // Where the run's CPU went: the cameras' rendering and the H.264 encoder are not the
    // recorder's own work.
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    double total = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    printf("record-sim: cpu total %.3f s, rendering %.3f s, h264 encoder %.3f s\n", total, render_ns / 1e9,
           encoder_ns / 1e9);
    printf("record-sim: frames encoded front %llu, rear %llu\n", front_frames, rear_frames);
    return rc;
}
