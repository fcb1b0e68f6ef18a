/*
 * Forwards each camera question to a function pointer held in an atomic, and gives a fixed answer
 * while that pointer is null.
 */
#include "framework/camera_hooks/camera_hooks.h"

#include <atomic>

namespace {
std::atomic<int (*)()> g_GetChannels{nullptr};
std::atomic<int (*)()> g_GetCifDeviceId{nullptr};
std::atomic<void (*)(display_window*, int, bool*)> g_SetDisplayWindow{nullptr};
}  // namespace

void camera_hooks_install(const camera_hooks* hooks) {
    g_GetChannels.store(hooks ? hooks->get_channels : nullptr);
    g_GetCifDeviceId.store(hooks ? hooks->get_cif_device_id : nullptr);
    g_SetDisplayWindow.store(hooks ? hooks->set_display_window : nullptr);
}

int video_get_channels() {
    // Loaded once into a local, so the pointer tested is the one called even when another thread
    // installs hooks in between.
    auto fn = g_GetChannels.load();
    return fn ? fn() : 0;
}

int video_record_get_cif_device_id() {
    auto fn = g_GetCifDeviceId.load();
    return fn ? fn() : -1;
}

void set_display_window(display_window* table, int count, bool* positions) {
    auto fn = g_SetDisplayWindow.load();
    if (fn) fn(table, count, positions);
}
