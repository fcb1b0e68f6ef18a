/*
 * Passes the framework one table of camera and display functions; the table is static because its
 * address is handed over.
 */
#include "camera/camera_pipeline_hooks.h"

#include "camera/camera_settings.h"
#include "camera/display.h"
#include "framework/camera_hooks/camera_hooks.h"

void camera_pipeline_hooks_install() {
    static const camera_hooks hooks = {
        camera_video_channels,         // get_channels
        camera_video_cif_device_id,    // get_cif_device_id
        display_set_window,            // set_display_window
    };
    camera_hooks_install(&hooks);
}
