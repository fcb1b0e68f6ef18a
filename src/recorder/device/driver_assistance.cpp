/*
 * Forwards the camera's driver-assistance hooks to CAdas and CLane through a table of four
 * functions; the table is a static constant, so the address handed over stays valid.
 */
#include "recorder/device/driver_assistance.h"

#include "camera/driver_assistance_hooks.h"
#include "recorder/device/Adas.h"
#include "recorder/device/Lane.h"

namespace {
CAdas* create_adas() { return new CAdas(); }
void destroy_adas(CAdas* adas) { delete adas; }
void process(CAdas* adas, adas_output* output) { adas->Process(output); }
void copy_lane_image(std::shared_ptr<rockchip::dpp::Buffer> frame) { CLane::get()->CopyImage(std::move(frame)); }

const driver_assistance_hooks kHooks = {create_adas, destroy_adas, process, copy_lane_image};
}  // namespace

void driver_assistance_install() { driver_assistance_hooks_install(&kHooks); }
