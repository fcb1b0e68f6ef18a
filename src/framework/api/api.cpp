/*
 * Keeps the event callback and the power-off function in two atomics, so they can be replaced
 * while other threads send events.
 */
#include "framework/api/api.h"

#include <atomic>

namespace {
std::atomic<api_msg_callback> g_MsgCallback{nullptr};
std::atomic<api_deinit_callback> g_PoweroffDeinit{nullptr};
}  // namespace

void api_set_msg_callback(api_msg_callback cb) { g_MsgCallback.store(cb); }

void api_send_msg(int id, int type, intptr_t msg0, intptr_t msg1) {
    // Loaded once, so a concurrent release cannot turn the pointer null between test and call.
    api_msg_callback cb = g_MsgCallback.load();
    if (cb) cb(id, type, msg0, msg1);
}

void api_set_poweroff_deinit(api_deinit_callback fn) { g_PoweroffDeinit.store(fn); }

void api_poweroff_deinit() {
    g_MsgCallback.store(nullptr);
    api_deinit_callback fn = g_PoweroffDeinit.load();
    if (fn) fn();
}
