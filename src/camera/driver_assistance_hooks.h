#pragma once
// What the driver-assistance feed unit needs of the warning logic (CAdas) and of the lane
// finder's thread (CLane), which belong to the recorder above the camera pipeline: the
// recorder installs their functions at start-up. Until then the warning logic cannot be
// created and a lane frame offered is not kept, so its slot is free again at once.
// Safe from any thread; the installer must not change the functions while a CAdas made by
// them is alive.

#include "dpp/Buffer.h"
#include "dpp/dpp_types.h"

#include <memory>

class CAdas;

struct driver_assistance_hooks {
    CAdas* (*create_adas)();   // null when it cannot be created
    void (*destroy_adas)(CAdas* adas);
    void (*adas_process)(CAdas* adas, adas_output* output);
    // CLane::get()->CopyImage: the lane finder keeps the frame for as long as it holds a
    // reference.
    void (*lane_copy_image)(std::shared_ptr<rockchip::dpp::Buffer> frame);
};

// A null hooks pointer, or a null member, falls back to the answer of nothing installed.
void driver_assistance_hooks_install(const driver_assistance_hooks* hooks);

CAdas* adas_create();
void adas_destroy(CAdas* adas);
void adas_process(CAdas* adas, adas_output* output);
void lane_copy_image(std::shared_ptr<rockchip::dpp::Buffer> frame);
