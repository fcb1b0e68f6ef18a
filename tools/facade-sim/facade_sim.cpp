// facade-sim: the recorder control's facade, prompts, LEDs and supply-voltage conversion in
// a sandbox root, driven as the tasks will drive them.
//
//   facade-sim --root DIR [--time-scale K] [--oper drive|park|menu]
//              [--mode none|normal|event|motion|manual|park] [--acc 0|1]
//              [--led indicator|adas|wifi|rcamera:on|off]... [--voltage COUNT]...
//              [--volume LEVEL] [--prompt NAME[:KIND]]... [--record SECONDS]
//
// In this order it sets the operating state, the recording mode and the ignition; switches
// each LED; prints "facade-sim: voltage COUNT V" for each count; starts the prompt thread,
// sets the volume, queues each prompt (KIND nor, adas, hot, manufacture, none or touch; nor
// by default), stops the thread and waits until the sound card has closed. With --record it
// then records SECONDS of the clock through the facade, as the encoder-control task does:
// the card's manager, the pipeline (each event of the channel printed as "facade-sim: event
// ID TYPE P2 P3"), the recording files, the stamp's time kept running, then the pipeline
// closed and the facade released. An empty or missing DIR is prepared with
// scripts/prepare-root.sh first. Exit status: 0 when every step ran, 1 when one failed, 2
// for bad options.

#include "board/clock.h"
#include "board/root.h"
#include "camera/camera_pipeline_hooks.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_manage.h"
#include "media/audio/playback/audio_output.h"
#include "media/storage/storage.h"
#include "recorder/api/api_facade.h"
#include "recorder/device/Leds.h"
#include "recorder/device/Sound.h"
#include "recorder/system/Voltage.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/TaskCommands.h"
#include "sandbox_root.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>


namespace {

// The mixer closes the card this long (clock time) after its last sound.
constexpr int kCardIdleCloseMs = 3000;
constexpr int kCardCloseMarginMs = 500;

struct Led {
    std::string name;
    bool on;
};

struct Prompt {
    std::string name;
    SND_TYPE kind;
};

struct Options {
    std::string root;
    double time_scale = 1.0;
    int oper = -1;
    int mode = -1;
    int acc = -1;
    std::vector<Led> leds;
    std::vector<std::string> voltages;
    bool volume_given = false;
    int volume = 0;
    std::vector<Prompt> prompts;
    int record_seconds = -1;
};

void usage() {
    fprintf(stderr,
            "usage: facade-sim --root DIR [--time-scale K] [--oper drive|park|menu]\n"
            "       [--mode none|normal|event|motion|manual|park] [--acc 0|1]\n"
            "       [--led indicator|adas|wifi|rcamera:on|off]... [--voltage COUNT]...\n"
            "       [--volume LEVEL] [--prompt NAME[:KIND]]... [--record SECONDS]\n");
}

bool parse_int(const char* s, long lo, long hi, int* out) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (!s[0] || *end || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_number(const char* s) {
    char* end = nullptr;
    strtod(s, &end);
    return s[0] && !*end;
}

bool parse_oper(const char* s, int* out) {
    if (!strcmp(s, "drive")) *out = SS_OPER_DRIVE;
    else if (!strcmp(s, "park")) *out = SS_OPER_PARK;
    else if (!strcmp(s, "menu")) *out = SS_OPER_MENU;
    else return false;
    return true;
}

bool parse_mode(const char* s, int* out) {
    static const struct { const char* name; int mode; } kModes[] = {
        {"none", ENV_MODE_NONE},     {"normal", ENV_MODE_NORMAL}, {"event", ENV_MODE_EVENT},
        {"motion", ENV_MODE_MOTION}, {"manual", ENV_MODE_MANUAL}, {"park", ENV_MODE_PARK},
    };
    for (const auto& m : kModes) {
        if (!strcmp(s, m.name)) {
            *out = m.mode;
            return true;
        }
    }
    return false;
}

bool parse_led(const char* s, Led* out) {
    const char* colon = strchr(s, ':');
    if (!colon) return false;
    out->name.assign(s, colon);
    if (out->name != "indicator" && out->name != "adas" && out->name != "wifi" && out->name != "rcamera") return false;
    if (!strcmp(colon + 1, "on")) out->on = true;
    else if (!strcmp(colon + 1, "off")) out->on = false;
    else return false;
    return true;
}

bool parse_prompt(const char* s, Prompt* out) {
    static const struct { const char* name; SND_TYPE kind; } kKinds[] = {
        {"nor", SND_NOR},   {"adas", SND_ADAS}, {"hot", SND_HOT},
        {"manufacture", SND_MANUFACTURE}, {"none", SND_NONE}, {"touch", SND_TOUCH},
    };
    const char* colon = strchr(s, ':');
    out->name = colon ? std::string(s, colon) : std::string(s);
    out->kind = SND_NOR;
    // A prompt is a file name in the language folder, never a path.
    if (out->name.empty() || !board_name_ok(out->name.c_str())) return false;
    if (!colon) return true;
    for (const auto& k : kKinds) {
        if (!strcmp(colon + 1, k.name)) {
            out->kind = k.kind;
            return true;
        }
    }
    return false;
}

bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[++i] : nullptr;
        if (!v) {
            fprintf(stderr, "facade-sim: %s needs a value\n", a.c_str());
            return false;
        }
        Led led;
        Prompt prompt;
        bool ok = true;
        if (a == "--root") {
            o->root = v;
        } else if (a == "--time-scale") {
            char* end = nullptr;
            o->time_scale = strtod(v, &end);
            ok = !*end && o->time_scale >= 0.01 && o->time_scale <= 1000;
        } else if (a == "--oper") {
            ok = parse_oper(v, &o->oper);
        } else if (a == "--mode") {
            ok = parse_mode(v, &o->mode);
        } else if (a == "--acc") {
            ok = parse_int(v, 0, 1, &o->acc);
        } else if (a == "--led") {
            ok = parse_led(v, &led);
            if (ok) o->leds.push_back(led);
        } else if (a == "--voltage") {
            ok = parse_number(v);
            if (ok) o->voltages.push_back(v);
        } else if (a == "--volume") {
            ok = parse_int(v, -1000000, 1000000, &o->volume);
            o->volume_given = true;
        } else if (a == "--prompt") {
            ok = parse_prompt(v, &prompt);
            if (ok) o->prompts.push_back(prompt);
        } else if (a == "--record") {
            ok = parse_int(v, 1, 86400, &o->record_seconds);
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "facade-sim: bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    if (o->root.empty()) {
        fprintf(stderr, "facade-sim: --root is required\n");
        return false;
    }
    return true;
}

int enter_sandbox(const Options& o) {
    if (prepare_root_if_empty(o.root) != 0) {
        fprintf(stderr, "facade-sim: could not prepare %s\n", o.root.c_str());
        return -1;
    }
    setenv("VEXMORA_ROOT", o.root.c_str(), 1);
    choose_ipc_key_base(0x50000);
    setenv("ALSA_CONFIG_PATH", (o.root + "/etc/asound.conf").c_str(), 1);
    char scale[32];
    snprintf(scale, sizeof scale, "%g", o.time_scale);
    setenv("VEXMORA_TIME_SCALE", scale, 1);
    if (board_set_root(o.root.c_str()) != 0) {
        fprintf(stderr, "facade-sim: %s is not a usable sandbox root\n", o.root.c_str());
        return -1;
    }
    board_clock_reset(o.time_scale);
    return 0;
}

void set_state(const Options& o) {
    resetSysParam();
    resetSysStatus();
    parameter_recover();
    if (o.oper >= 0) Environment::SetOper(o.oper);
    if (o.mode >= 0) Environment::SetMode(o.mode);
    if (o.acc >= 0) getSysStatus()->systemACC = o.acc;
}

void switch_leds(const Options& o) {
    CLeds leds;
    for (const Led& l : o.leds) {
        if (l.name == "indicator") leds.Indicator(l.on);
        else if (l.name == "adas") leds.Adas(l.on);
        else if (l.name == "wifi") leds.Wifi(l.on);
        else leds.Rcamera(l.on);
    }
}

void print_voltages(const Options& o) {
    for (const std::string& count : o.voltages)
        printf("facade-sim: voltage %s %.6f\n", count.c_str(), convVoltage(strtod(count.c_str(), nullptr)));
    fflush(stdout);
}

int play_prompts(const Options& o) {
    CSound* sound = CSound::get();
    if (sound->Start(0, 0) != 0) {
        fprintf(stderr, "facade-sim: the prompt thread did not start\n");
        return -1;
    }
    if (o.volume_given) sound->Volume(o.volume);
    for (const Prompt& p : o.prompts) sound->Send(p.name.c_str(), p.kind);
    sound->Stop();
    // Everything queued has reached the mixer; the card closes once it has played the rest.
    board_sleep_ms(kCardIdleCloseMs + kCardCloseMarginMs);
    default_wait_close_play();
    return 0;
}

constexpr int kPipelineStartMs = 30000;
constexpr int kRecording = 2;

std::mutex g_EventMutex;
std::condition_variable g_EventCond;
bool g_VideoStarted = false;

// The facade's channel, as the main task's callback would take it.
void print_event(public_message* msg, intptr_t p2, intptr_t p3) {
    printf("facade-sim: event %u %u %ld %ld\n", msg->id, msg->type, static_cast<long>(p2), static_cast<long>(p3));
    fflush(stdout);
    if (msg->id == MSG_FS_NOTIFY && p2) free(reinterpret_cast<char*>(p2));
    if (msg->id != MSG_VIDEO_START) return;
    std::lock_guard<std::mutex> lock(g_EventMutex);
    g_VideoStarted = true;
    g_EventCond.notify_all();
}

bool wait_video_start() {
    std::unique_lock<std::mutex> lock(g_EventMutex);
    return g_EventCond.wait_until(lock, board_deadline_ms(kPipelineStartMs), [] { return g_VideoStarted; });
}

int record(const Options& o) {
    camera_pipeline_hooks_install();
    vexmora_storage_init();
    if (fs_manage_init(0, 0) != 0) {
        fprintf(stderr, "facade-sim: the card's manager did not start\n");
        return -1;
    }
    storage_check_timestamp();
    // Its creation loads the stamp's logos and glyphs; its watermark thread turns the stamp's
    // time once a second while the pipeline is open.
    CEndecoder stamp(TASK_KEY_ENDECODER);
    stamp.Start(0, 0);
    api_poweron_init(print_event);
    api_video_init(0);
    int rc = 0;
    if (!wait_video_start()) {
        fprintf(stderr, "facade-sim: the pipeline did not start\n");
        rc = -1;
    } else if (api_start_rec() != 0 || api_video_get_record_state() != kRecording) {
        fprintf(stderr, "facade-sim: recording did not start\n");
        rc = -1;
    } else {
        board_sleep_ms(static_cast<int64_t>(o.record_seconds) * 1000);
    }
    api_video_deinit(0);
    api_poweroff_deinit();
    fs_manage_deinit(0);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) {
        usage();
        return 2;
    }
    if (enter_sandbox(o) != 0) return 1;
    set_state(o);
    switch_leds(o);
    print_voltages(o);
    int rc = play_prompts(o) == 0 ? 0 : 1;
    if (o.record_seconds > 0 && record(o) != 0) rc = 1;
    fflush(nullptr);
    return rc;
}
