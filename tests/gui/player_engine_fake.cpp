/*
 * Keeps a pretend playback as a few flags under one lock and logs the init, pause and deinit calls
 * in the order they arrive. A test resets it, sets a context and duration, lets the page drive the
 * player functions and then takes the log. The queries answer from the flags and leave no entry in
 * the log.
 */
#include "player_engine_fake.h"

#include "media/player/videoplay.h"

#include <mutex>

namespace {
std::mutex g_Lock;
std::vector<std::string> g_Calls;
bool g_Running = false;
bool g_Paused = false;
intptr_t g_Context = 0;
int64_t g_Duration = 0;

// Takes no lock: the caller already holds g_Lock, and a std::mutex must not be locked twice by one
// thread.
void note(const std::string& call) { g_Calls.push_back(call); }
}  // namespace

namespace engine_fake {

void reset() {
    std::lock_guard<std::mutex> held(g_Lock);
    g_Calls.clear();
    g_Running = false;
    g_Paused = false;
    g_Context = 0;
    g_Duration = 0;
}

std::vector<std::string> take() {
    std::lock_guard<std::mutex> held(g_Lock);
    std::vector<std::string> out;
    out.swap(g_Calls);
    return out;
}

void set_context(intptr_t context, int64_t duration_us) {
    std::lock_guard<std::mutex> held(g_Lock);
    g_Context = context;
    g_Duration = duration_us;
}

bool running() {
    std::lock_guard<std::mutex> held(g_Lock);
    return g_Running;
}

}  // namespace engine_fake

int videoplay_init(const char* filepath) {
    std::lock_guard<std::mutex> held(g_Lock);
    note(std::string("init ") + filepath);
    g_Running = true;
    g_Paused = false;
    return 0;
}

int videoplay_deinit_vexmora(int action) {
    std::lock_guard<std::mutex> held(g_Lock);
    note("deinit " + std::to_string(action));
    g_Running = false;
    return 0;
}

void videoplay_pause(void) {
    std::lock_guard<std::mutex> held(g_Lock);
    note("pause");
    // Without a playback the call is logged but the flag stays as it is.
    if (g_Running) g_Paused = !g_Paused;
}

int is_videoplay_pause(void) {
    std::lock_guard<std::mutex> held(g_Lock);
    return g_Running ? (g_Paused ? 1 : 0) : -1;
}

int is_videoplay_action(void) {
    std::lock_guard<std::mutex> held(g_Lock);
    return g_Running ? 0 : -1;
}

int videoplay_get_duration(intptr_t context, int64_t* duration_us) {
    std::lock_guard<std::mutex> held(g_Lock);
    // Zero is refused by itself because g_Context is 0 until a test sets it, and the two would
    // match. On -1 the caller's duration is left untouched.
    if (!g_Running || context == 0 || context != g_Context) return -1;
    *duration_us = g_Duration;
    return 0;
}
