/*
 * Keeps the table of functions that carry out a USB host's camera requests, starting with the
 * recorder's own. An install rewrites the table in place without a lock, and references handed out
 * earlier see the change.
 */
#include "link/usb/uvc_camera_controls.h"

#include "camera/camera_settings.h"
#include "recorder/api/api_facade.h"

namespace usb {

namespace {

// The entries are positional: the first five share one type, so a swapped pair would still
// compile.
const uvc_camera_controls kRecorder = {
    video_record_set_brightness, video_record_set_contrast, video_record_set_hue, video_record_set_saturation,
    video_record_set_power_line_frequency, video_record_set_fps, api_set_white_balance,
};

uvc_camera_controls g_Controls = kRecorder;

template <class Fn>
Fn pick(Fn given, Fn fallback) {
    return given ? given : fallback;
}

}  // namespace

void uvc_camera_controls_install(const uvc_camera_controls* c) {
    if (!c) {
        g_Controls = kRecorder;
        return;
    }
    // Gaps are filled from kRecorder, not from the current table, so nothing of an earlier install
    // survives.
    g_Controls.set_brightness = pick(c->set_brightness, kRecorder.set_brightness);
    g_Controls.set_contrast = pick(c->set_contrast, kRecorder.set_contrast);
    g_Controls.set_hue = pick(c->set_hue, kRecorder.set_hue);
    g_Controls.set_saturation = pick(c->set_saturation, kRecorder.set_saturation);
    g_Controls.set_power_line_frequency = pick(c->set_power_line_frequency, kRecorder.set_power_line_frequency);
    g_Controls.set_fps = pick(c->set_fps, kRecorder.set_fps);
    g_Controls.set_white_balance = pick(c->set_white_balance, kRecorder.set_white_balance);
}

const uvc_camera_controls& uvc_camera_controls_get() { return g_Controls; }

}  // namespace usb
