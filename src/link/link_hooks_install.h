#pragma once
// Installs what the phone link and the USB device modes offer the subsystems below it: the
// recorder control's oKarnCore_* hooks (start, stop, command, recording wake-up) and its USB
// gadget identity (android_usb_init), and the camera list's phone-preview encoder and USB video
// gadget thread (uvc_gadget_pthread_init). main calls it once at start-up, before any camera
// opens.

void link_hooks_install();
