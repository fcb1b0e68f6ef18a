#pragma once
// The identity the device shows a USB host through the kernel's Android-style composite
// gadget (serial, manufacturer and product, the RNDIS vendor data, the mass-storage inquiry
// string) and the function file system that adb needs. The gadget is enabled and its functions
// chosen by the kernel and the system's scripts, except through the two config operations,
// which switch it to one function. Every attribute write goes through sysfs_write, which
// reports its own failures, so no failed step stops the ones after it.

// The eleven steps of the identity, in order. Called once per start by the power-on step.

namespace usb {
void android_usb_init();

// Disables the gadget, selects the webcam function with its USB ids and enables it again.
void android_usb_config_uvc();

// Disables the gadget, selects adb with its USB ids, enables it and starts the adb daemon.
void android_usb_config_adb();

}  // namespace usb
