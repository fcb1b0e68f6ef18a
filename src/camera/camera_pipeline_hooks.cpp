#include "camera/camera_pipeline_hooks.h"

#include "camera/display.h"
#include "framework/camera_hooks/camera_hooks.h"

void camera_pipeline_hooks_install() {
    static const camera_hooks hooks = {
        nullptr,              // get_channels
        nullptr,              // get_cif_device_id
        display_set_window,   // set_display_window
    };
    camera_hooks_install(&hooks);
}
