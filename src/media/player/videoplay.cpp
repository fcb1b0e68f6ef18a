// The player's entry points and the one playback instance behind them.
//
// The page, the encoder-control and device tasks and the API facade call these from their
// own threads, so one lock guards the instance pointer and each short look at it; a deinit
// takes the instance out under that lock and joins its threads outside it, and no init
// starts while a deinit is still joining.

#include "media/player/videoplay.h"

#include "media/player/videoplay_state.h"
#include "media/programming_error.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace videoplay;

namespace {

std::mutex g_InstanceMutex;   // videoplay_paramate and what the entry points read through it
std::mutex g_LifeMutex;       // one init or deinit at a time, joins included
sVideoplay_paramate* videoplay_paramate = nullptr;
pthread_attr_t global_attr;
bool g_AttrReady = false;     // under g_LifeMutex
void* videoplay_event_call = nullptr;

// The instance's state, under g_InstanceMutex; null before the display thread made it.
VideoState* state_locked() { return videoplay_paramate ? videoplay_paramate->is : nullptr; }

int init_thread_attr() {
    if (g_AttrReady) return 0;
    if (pthread_attr_init(&global_attr) != 0) {
        printf("pthread_attr_init failed!\n");
        return -1;
    }
    if (pthread_attr_setstacksize(&global_attr, kThreadStackSize) != 0) {
        printf("pthread_attr_setstacksize failed!\n");
        pthread_attr_destroy(&global_attr);
        return -1;
    }
    g_AttrReady = true;
    return 0;
}

// Only an attribute that was set up, and only once.
void destroy_thread_attr() {
    if (!g_AttrReady) return;
    if (pthread_attr_destroy(&global_attr) != 0) printf("pthread_attr_destroy failed!\n");
    g_AttrReady = false;
}

void free_instance(sVideoplay_paramate* inst) {
    free(inst->filename);
    delete inst;
}

// A reversal keeps where the playback stood (an unknown clock as the start) and always
// asks for the other camera; any other end forgets it.
void store_resume(VideoState* is, int action) {
    if (action == VIDEOPLAY_ACTION_REVERSAL && is) {
        const double at = get_master_clock(is);
        play_video_start = std::isnan(at) || at < 0 ? 0.0 : at;
        play_video_switch = true;
    } else {
        play_video_start = 0.0;
        play_video_switch = false;
    }
}

// The common deinit: stores the action when given and a state exists, stops the display
// thread, joins it, blackens the window and closes the state.
int deinit_instance(const char* name, const int* action) {
    printf("%s in\n", name);
    std::lock_guard<std::mutex> life(g_LifeMutex);
    sVideoplay_paramate* inst = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_InstanceMutex);
        inst = videoplay_paramate;
        videoplay_paramate = nullptr;
        if (inst) {
            if (action && inst->is) inst->is->action = *action;
            inst->pthread_run = 0;
        }
    }
    if (inst) {
        pthread_join(inst->tid, nullptr);
        // After the join: the display thread cannot draw over the black any more.
        videoplay_set_fb_black();
        do_exit(inst->is);
        free_instance(inst);
    }
    destroy_thread_attr();
    printf("%s out\n", name);
    return 0;
}

}  // namespace

namespace videoplay {

pthread_attr_t* thread_attr() { return &global_attr; }

void publish_state(sVideoplay_paramate* inst, VideoState* is) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    inst->is = is;
}

void inspect_state(void (*fn)(VideoState* is, void* arg), void* arg) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    fn(state_locked(), arg);
}

}  // namespace videoplay

int videoplay_init(const char* filepath) {
    std::lock_guard<std::mutex> life(g_LifeMutex);
    reset_states();
    if (init_thread_attr() != 0) return -1;
    MEDIA_REQUIRE(filepath && filepath[0]);
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (videoplay_paramate) {
        printf("%s out\n", "videoplay_init");
        return 0;
    }
    auto* inst = new (std::nothrow) sVideoplay_paramate;
    if (!inst || !(inst->filename = strdup(filepath))) {
        delete inst;
        return -1;
    }
    inst->pthread_run = 1;
    if (pthread_create(&inst->tid, &global_attr, videoplay_thread, inst) != 0) {
        printf("%s pthread_create err\n", "videoplay_init");
        // Nothing runs for it: no later deinit may wait for it, no later init be refused.
        free_instance(inst);
        return -1;
    }
    videoplay_paramate = inst;
    printf("%s out\n", "videoplay_init");
    return 0;
}

int videoplay_exit_vexmora(int action) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (!videoplay_paramate) return 0;
    VideoState* is = state_locked();
    // Before the state exists there is no action to store nor a position to keep.
    if (is) is->action = action;
    store_resume(is, action);
    videoplay_paramate->pthread_run = 0;
    return 0;
}

int videoplay_deinit_vexmora(int action) { return deinit_instance("videoplay_deinit_vexmora", &action); }

int videoplay_deinit(void) { return deinit_instance("videoplay_deinit", nullptr); }

int videoplay_exit(void) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (videoplay_paramate) videoplay_paramate->pthread_run = 0;
    return 0;
}

void videoplay_pause(void) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (VideoState* is = state_locked()) toggle_pause(is);
}

int is_videoplay_pause(void) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    VideoState* is = state_locked();
    return is ? is->paused.load() : -1;
}

int is_videoplay_action(void) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    VideoState* is = state_locked();
    return is ? is->action.load() : -1;
}

int is_videoplay_abort_request(void) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    VideoState* is = state_locked();
    return is ? is->abort_request.load() : -1;
}

void videoplay_step_play(void) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    VideoState* is = state_locked();
    if (!is) return;
    options().speed = 1;
    step_to_next_frame(is);
}

void videoplay_seek_time(double incr) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (VideoState* is = state_locked()) stream_seek_time(is, incr);
}

int videoplay_set_speed(int direction) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    PlayerOptions& o = options();
    const int speed = o.speed;
    if (!state_locked() || direction == 0) return speed;
    int next = speed;
    if (direction > 0)
        next = speed >= 8 ? speed : (speed >= 4 ? 8 : 4);
    else
        next = speed <= 1 ? speed : (speed <= 4 ? 1 : 4);
    if (next != speed) {
        o.pre_speed = speed;
        o.speed = next;
        printf("speed: %d\n", next);
    }
    return next;
}

int VIDEOPLAY_RegEventCallback(void* call) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    videoplay_event_call = call;
    return 0;
}

int videoplay_get_duration(intptr_t context, int64_t* duration_us) {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    VideoState* is = state_locked();
    if (!is || !duration_us || context == 0) return -1;
    AVFormatContext* ic = is->ic.load();
    if (reinterpret_cast<intptr_t>(ic) != context) return -1;
    *duration_us = ic->duration;
    return 0;
}
