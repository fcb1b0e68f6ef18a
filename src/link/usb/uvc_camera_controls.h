#pragma once
// What a USB host's camera requests change in the recorder: the cameras' picture settings
// and frame rate, and the white balance (which is also stored and announced). The gadget calls
// these and nothing else of the recorder; the recorder's own operations serve by default, and
// tests install recording ones. Install before the gadget thread starts.

namespace usb {
struct uvc_camera_controls {
    int (*set_brightness)(int value);
    int (*set_contrast)(int value);
    int (*set_hue)(int value);
    int (*set_saturation)(int value);
    int (*set_power_line_frequency)(int freq);
    void (*set_fps)(int fps);
    void (*set_white_balance)(int level);
};

// Null puts the recorder's own operations back; a null member keeps the recorder's.
void uvc_camera_controls_install(const uvc_camera_controls* controls);
const uvc_camera_controls& uvc_camera_controls_get();

}  // namespace usb
