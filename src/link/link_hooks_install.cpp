/*
 * Fills two tables of function pointers, one for the recorder and one for the camera list, with
 * the phone link's and USB code's entry points, and hands each table to its installer. Control
 * later comes back through those pointers.
 */
#include "link/link_hooks_install.h"

#include "camera/camera_link_hooks.h"
#include "link/legacy/wifi_management.h"
#include "link/okarn/ScaleEncodeoKarnHandler.h"
#include "link/okarn/oKarnCore.h"
#include "link/usb/android_usb.h"
#include "link/usb/uvc_user.h"
#include "recorder/recorder_hooks.h"

#include <new>

namespace {
// With nothrow a failed allocation gives null instead of an exception.
PhonePreviewEncoder* make_preview(int camType, MediaConfig& config) {
    return new (std::nothrow) ScaleEncodeoKarnHandler(camType, config);
}
}  // namespace

void link_hooks_install() {
    // Empty braces make a hook that is not assigned below null instead of leaving it undefined.
    recorder_hooks hooks = {};
    hooks.oKarnCore_Start = oKarnCoreStart;
    hooks.oKarnCore_Stop = oKarnCoreStop;
    hooks.oKarnCore_Command = oKarnCoreCommand;
    hooks.oKarnCore_Vexmora_Signal = oKarnCoreVexmoraSignal;
    hooks.android_usb_init = usb::android_usb_init;
    hooks.wifi_management_stop = wifi_service_stop;
    hooks.wifi_management_start = wifi_service_start;
    recorder_hooks_install(&hooks);

    camera_link_hooks camera = {};
    camera.make_phone_preview = make_preview;
    camera.uvc_gadget_pthread_init = usb::uvc_gadget_pthread_init;
    camera_link_hooks_install(&camera);
}
