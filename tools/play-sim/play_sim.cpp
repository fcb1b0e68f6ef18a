// play-sim: plays one recording of a sandbox root's card as the player page would, and
// prints what the page would see: the player's events and each picture shown in the video
// window, with the frame index that the synthetic cameras drew into it.
//
//   play-sim --root DIR --file DEVPATH [--time-scale K] [--out panel|hdmi|pal|ntsc]
//            [--out-size WxH] [--flip] [--mute] [--png DIR] [--png-every N]
//            [--at S:CMD]... [--timeout S]
//
// CMD is pause, step, seek=INCR, exit=A, cardout or deinit, run S seconds of the clock after
// the first start. On MSG_VIDEOPLAY_EXIT the playback is de-initialised on this tool's main
// thread, and started again on the same file for action 3. Times are clock seconds since
// the first start. Exit status: 0 when every playback ended with its exit event and its
// deinit, 1 when none came within the timeout or the start failed, 2 for bad options.

#include "board/clock.h"
#include "board/root.h"
#include "camhal/synthetic_scene.h"
#include "fb/rkfb.h"
#include "framework/api/api.h"
#include "framework/parameter/parameter.h"
#include "media/audio/playback/audio_dev.h"
#include "media/player/videoplay.h"
#include "rga/rga.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct AtCommand {
    double at;          // clock seconds after the first start
    std::string verb;   // pause, step, seek, exit, cardout, deinit
    double value;
};

struct Options {
    std::string root;
    std::string file;
    double time_scale = 1.0;
    int out = 0;
    int out_w = 0, out_h = 0;
    bool flip = false;
    bool mute = false;
    std::string png;
    int png_every = 0;
    std::vector<AtCommand> at;
    double timeout = 300;
};

void usage() {
    fprintf(stderr,
            "usage: play-sim --root DIR --file DEVPATH [--time-scale K] [--out panel|hdmi|pal|ntsc]\n"
            "       [--out-size WxH] [--flip] [--mute] [--png DIR] [--png-every N] [--at S:CMD]...\n"
            "       [--timeout S]\n"
            "       CMD: pause | step | seek=INCR | exit=A | cardout | deinit\n");
}

bool parse_double(const char* s, double lo, double hi, double* out) {
    char* end = nullptr;
    const double v = strtod(s, &end);
    if (!s[0] || *end || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

bool parse_at(const char* s, AtCommand* c) {
    const char* colon = strchr(s, ':');
    if (!colon) return false;
    if (!parse_double(std::string(s, colon).c_str(), 0, 86400, &c->at)) return false;
    std::string cmd = colon + 1;
    const size_t eq = cmd.find('=');
    c->verb = cmd.substr(0, eq);
    c->value = 0;
    if (c->verb == "pause" || c->verb == "step" || c->verb == "cardout" || c->verb == "deinit")
        return eq == std::string::npos;
    if (eq == std::string::npos) return false;
    const std::string v = cmd.substr(eq + 1);
    if (c->verb == "seek") return parse_double(v.c_str(), -86400, 86400, &c->value);
    if (c->verb == "exit") return parse_double(v.c_str(), 0, 4, &c->value) && c->value == std::floor(c->value);
    return false;
}

bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--flip") {
            o->flip = true;
            continue;
        }
        if (a == "--mute") {
            o->mute = true;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "play-sim: %s needs a value\n", a.c_str());
            return false;
        }
        const char* v = argv[++i];
        double d = 0;
        int w = 0, h = 0;
        char x = 0, extra = 0;
        AtCommand c;
        if (a == "--root") {
            o->root = v;
        } else if (a == "--file") {
            o->file = v;
        } else if (a == "--time-scale" && parse_double(v, 0.01, 1000, &d)) {
            o->time_scale = d;
        } else if (a == "--out") {
            static const char* const kOuts[] = {"panel", "hdmi", "pal", "ntsc"};
            o->out = -1;
            for (int k = 0; k < 4; ++k)
                if (!strcmp(v, kOuts[k])) o->out = k;
            if (o->out < 0) {
                fprintf(stderr, "play-sim: bad output %s\n", v);
                return false;
            }
        } else if (a == "--out-size" && sscanf(v, "%d%c%d%c", &w, &x, &h, &extra) == 3 && x == 'x' && w > 0 &&
                   h > 0) {
            o->out_w = w;
            o->out_h = h;
        } else if (a == "--png") {
            o->png = v;
        } else if (a == "--png-every" && parse_double(v, 1, 1e9, &d) && d == std::floor(d)) {
            o->png_every = int(d);
        } else if (a == "--at" && parse_at(v, &c)) {
            o->at.push_back(c);
        } else if (a == "--timeout" && parse_double(v, 0.001, 1e7, &d)) {
            o->timeout = d;
        } else {
            fprintf(stderr, "play-sim: bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    if (o->root.empty() || o->root[0] != '/' || o->file.empty() || o->file[0] != '/') {
        fprintf(stderr, "play-sim: --root needs an absolute folder and --file a device path\n");
        return false;
    }
    std::stable_sort(o->at.begin(), o->at.end(), [](const AtCommand& l, const AtCommand& r) { return l.at < r.at; });
    return true;
}

// What the player's threads tell the main thread.
struct Run {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<int> exits;   // actions of exit events not yet handled
    int exit_count = 0;
    int shown = 0;
    unsigned last_rga_op = 0;
    int64_t t0_ns = 0;
    const Options* options = nullptr;
};
Run g_Run;

double seconds_since_start() { return double(board_mono_ns() - g_Run.t0_ns) / 1e9; }

std::string png_path(const char* kind, int n) {
    return g_Run.options->png + "/" + kind + "-" + std::to_string(n) + ".png";
}

void dump_video(const char* kind, int n) {
    if (g_Run.options->png.empty()) return;
    if (rk_fb_host_dump_png(RKFB_HOST_VIDEO, png_path(kind, n).c_str()) != 0)
        fprintf(stderr, "play-sim: no %s-%d.png\n", kind, n);
}

const char* event_name(int id) {
    switch (id) {
        case MSG_VIDEOPLAY_UPDATETIME: return "UPDATETIME";
        case MSG_VIDEOPLAY_EXIT: return "EXIT";
        case MSG_VIDEOPLAY_FILEERROR: return "FILEERROR";
        case MSG_VIDEOPLAY_GETIC: return "GETIC";
        default: return nullptr;
    }
}

void on_event(int id, int type, intptr_t msg0, intptr_t msg1) {
    const char* name = event_name(id);
    if (!name) return;
    const double t = seconds_since_start();
    if (id == MSG_VIDEOPLAY_GETIC) {
        // As the page does: the duration is read in the callback, while the context is valid.
        const auto* ic = reinterpret_cast<const AVFormatContext*>(msg0);
        printf("play-sim: event GETIC %lld t=%.3f\n", ic ? static_cast<long long>(ic->duration) : -1LL, t);
    } else {
        printf("play-sim: event %s %lld t=%.3f\n", name, static_cast<long long>(msg0), t);
    }
    if (type != TYPE_BROADCAST || msg1 != 0) printf("play-sim: event %s type %d second %lld\n", name, type,
                                                    static_cast<long long>(msg1));
    if (id != MSG_VIDEOPLAY_EXIT) return;
    int k;
    {
        std::lock_guard<std::mutex> lock(g_Run.mutex);
        k = ++g_Run.exit_count;
    }
    dump_video("exit", k);
    std::lock_guard<std::mutex> lock(g_Run.mutex);
    g_Run.exits.push_back(int(msg0));
    g_Run.cond.notify_all();
}

// Each picture the player drew: the black fill of a deinit shows windows too, but never
// through the scaler.
void on_shown(const struct win* w, int width, int height, void*) {
    rga_host_op op;
    rk_rga_host_last_op(&op);
    int n;
    {
        std::lock_guard<std::mutex> lock(g_Run.mutex);
        if (op.count == g_Run.last_rga_op) return;
        g_Run.last_rga_op = op.count;
        n = ++g_Run.shown;
    }
    const bool unturned = op.rotate == 0 && !op.mirror && width == w->width && height == w->height;
    const long long index =
        unturned ? static_cast<long long>(synthetic_read_index(static_cast<const uint8_t*>(w->buffer), width, height)) : -1;
    printf("play-sim: shown %d t=%.3f index=%lld\n", n, seconds_since_start(), index);
    if (g_Run.options->png_every > 0 && n % g_Run.options->png_every == 0) dump_video("shown", n);
}

void run_command(const AtCommand& c) {
    printf("play-sim: at %.3f %s\n", seconds_since_start(), c.verb.c_str());
    if (c.verb == "pause")
        videoplay_pause();
    else if (c.verb == "step")
        videoplay_step_play();
    else if (c.verb == "seek")
        videoplay_seek_time(c.value);
    else if (c.verb == "exit")
        videoplay_exit_vexmora(int(c.value));
    else if (c.verb == "cardout")
        videoplay_exit();
    else if (c.verb == "deinit")
        videoplay_deinit();
}

int setup(const Options& o) {
    struct stat st;
    if (stat(o.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "play-sim: no root %s\n", o.root.c_str());
        return -1;
    }
    setenv("VEXMORA_ROOT", o.root.c_str(), 1);
    if (!getenv("VEXMORA_IPC_KEY_BASE")) {
        const std::string base = std::to_string(0x40000 + (getpid() % 4096) * 64);
        setenv("VEXMORA_IPC_KEY_BASE", base.c_str(), 1);
    }
    setenv("ALSA_CONFIG_PATH", (o.root + "/etc/asound.conf").c_str(), 1);
    char scale[32];
    snprintf(scale, sizeof scale, "%g", o.time_scale);
    setenv("VEXMORA_TIME_SCALE", scale, 1);
    if (board_set_root(o.root.c_str()) != 0) return -1;
    board_clock_reset(o.time_scale);
    parameter_recover();
    parameter_save_video_flip(o.flip ? 1 : 0);
    if (o.mute) {
        // The mixer sets the key-tone volume at each open of the card.
        parameter_save_key_tone_volume(0);
        audio_dev_set_playback_volume(0);
    }
    if (rk_fb_set_out_device(o.out) != 0) return -1;
    if (o.out_w > 0 && rk_fb_host_set_out_size(o.out, o.out_w, o.out_h) != 0) {
        fprintf(stderr, "play-sim: output size %dx%d refused\n", o.out_w, o.out_h);
        return -1;
    }
    if (!o.png.empty()) mkdir(o.png.c_str(), 0755);
    api_set_msg_callback(on_event);
    rk_fb_host_set_video_observer(on_shown, nullptr);
    return 0;
}

// Waits for an exit event until the clock reaches deadline (seconds since the start);
// true with its action when one came.
bool wait_exit(double deadline, int* action) {
    std::unique_lock<std::mutex> lock(g_Run.mutex);
    for (;;) {
        if (!g_Run.exits.empty()) {
            *action = g_Run.exits.front();
            g_Run.exits.pop_front();
            return true;
        }
        const double left = deadline - seconds_since_start();
        if (left <= 0) return false;
        g_Run.cond.wait_until(lock, board_deadline_ms(int64_t(std::ceil(left * 1000))));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) {
        usage();
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    g_Run.options = &o;
    if (setup(o) != 0) return 1;
    g_Run.t0_ns = board_mono_ns();
    if (videoplay_init(o.file.c_str()) != 0) {
        fprintf(stderr, "play-sim: the playback did not start\n");
        return 1;
    }
    size_t next = 0;
    int deinits = 0;
    for (;;) {
        const double next_at = next < o.at.size() ? o.at[next].at : o.timeout;
        int action = 0;
        if (wait_exit(std::min(next_at, o.timeout), &action)) {
            videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
            ++deinits;
            dump_video("after", deinits);
            if (action != VIDEOPLAY_ACTION_REVERSAL) break;
            if (videoplay_init(o.file.c_str()) != 0) {
                fprintf(stderr, "play-sim: the playback did not start again\n");
                return 1;
            }
            continue;
        }
        if (seconds_since_start() >= o.timeout) {
            fprintf(stderr, "play-sim: no exit within %g s\n", o.timeout);
            videoplay_deinit_vexmora(VIDEOPLAY_ACTION_QUIT);
            return 1;
        }
        run_command(o.at[next++]);
    }
    printf("play-sim: done t=%.3f\n", seconds_since_start());
    return 0;
}
