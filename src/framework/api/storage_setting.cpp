/*
 * Holds one callback in an atomic: registering replaces the previous one, and an event tests and
 * calls the same loaded pointer.
 */
#include "framework/api/storage_setting.h"

#include <atomic>

namespace {
std::atomic<storage_setting_callback_fn> g_StorageCallback{nullptr};
}  // namespace

int storage_setting_reg_event_callback(storage_setting_callback_fn call) {
    g_StorageCallback.store(call);
    return 0;
}

void storage_setting_event_callback(int cmd, int p0, int p1) {
    if (storage_setting_callback_fn fn = g_StorageCallback.load()) fn(cmd, p0, p1);
}
