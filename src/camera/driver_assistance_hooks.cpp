/*
 * Forwards each call to an installed function held in an atomic pointer, so callers need neither a
 * lock nor a null check. Each forwarder loads its pointer once, then tests and calls that same
 * copy, so a concurrent uninstall cannot turn it null in between.
 */
#include "camera/driver_assistance_hooks.h"

#include <atomic>

namespace {
std::atomic<CAdas* (*)()> g_Create{nullptr};
std::atomic<void (*)(CAdas*)> g_Destroy{nullptr};
std::atomic<void (*)(CAdas*, adas_output*)> g_Process{nullptr};
std::atomic<void (*)(std::shared_ptr<rockchip::dpp::Buffer>)> g_CopyImage{nullptr};
}  // namespace

// The four stores are separate, so a concurrent caller can meet old and new functions mixed.
void driver_assistance_hooks_install(const driver_assistance_hooks* hooks) {
    g_Create.store(hooks ? hooks->create_adas : nullptr);
    g_Destroy.store(hooks ? hooks->destroy_adas : nullptr);
    g_Process.store(hooks ? hooks->adas_process : nullptr);
    g_CopyImage.store(hooks ? hooks->lane_copy_image : nullptr);
}

CAdas* adas_create() {
    auto fn = g_Create.load();
    return fn ? fn() : nullptr;
}

void adas_destroy(CAdas* adas) {
    auto fn = g_Destroy.load();
    if (adas && fn) fn(adas);
}

void adas_process(CAdas* adas, adas_output* output) {
    auto fn = g_Process.load();
    if (adas && output && fn) fn(adas, output);
}

void lane_copy_image(std::shared_ptr<rockchip::dpp::Buffer> frame) {
    auto fn = g_CopyImage.load();
    if (fn) fn(std::move(frame));
}
