/*
 * Passes volume changes on to a replaceable function pointer that threads can swap and call
 * concurrently.
 */
#include "framework/parameter/playback_volume.h"

#include <atomic>

namespace {
std::atomic<playback_volume_setter> g_Setter{nullptr};
}  // namespace

int set_playback_volume(long volume) {
    // One load serves both the test and the call, so a concurrent removal cannot turn the call
    // into a null one.
    playback_volume_setter fn = g_Setter.load();
    return fn ? fn(volume) : 0;
}

void set_playback_volume_hook(playback_volume_setter fn) { g_Setter.store(fn); }
