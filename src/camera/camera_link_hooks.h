#pragma once
// What the camera list needs of the phone link and the USB device modes above it: the
// phone-preview encoder of a camera and the USB video gadget's thread. The phone link
// installs its functions at start-up (link_hooks_install); until then a camera gets an
// encoder no phone watches (m_Enable 0, Init and Process idle) and a "gadget" node starts
// nothing (-1). Safe from any thread; the installer must not change the functions while
// cameras are open.

#include "camera/phone_preview_encoder.h"
#include "media/media_config.h"

struct camera_link_hooks {
    // The phone-preview encoder of a camera kind (3 ISP, 4 CIF) with its 800x450
    // destination configuration; null when it cannot be made.
    PhonePreviewEncoder* (*make_phone_preview)(int camType, MediaConfig& config);
    // Stores the video node id as the gadget's and starts its thread; 0 or -1.
    int (*uvc_gadget_pthread_init)(int id);
};

// A null hooks pointer keeps every hook; a null member keeps that hook.
void camera_link_hooks_install(const camera_link_hooks* hooks);

PhonePreviewEncoder* make_phone_preview(int camType, MediaConfig& config);
int uvc_gadget_pthread_init(int id);
