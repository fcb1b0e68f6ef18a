/*
 * Writes the USB identity and function choice of the device into the kernel's android_usb
 * attributes. android_usb_init fills in the descriptive strings and mounts adb's function file
 * system, but neither enables the gadget nor selects a function. The two config calls do that
 * through switch_function, and the adb one relies on the mount made by android_usb_init.
 */
#include "link/usb/android_usb.h"

#include "board/files.h"
#include "board/mount.h"
#include "framework/board/board_services.h"
#include "recorder/api/api_facade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace usb {

namespace {

// A macro, not a constant, because the attribute paths are built by joining adjacent string
// literals.
#define ANDROID0 "/sys/class/android_usb/android0"

// The same serial on every device: the host tells them apart by nothing else.
constexpr const char* kSerial = "4U8RUG5HPF";
constexpr const char* kVendorId = "2207";
constexpr const char* kUvcProductId = "0016";
constexpr const char* kAdbProductId = "0006";
constexpr const char* kFfsRoot = "/dev/usb-ffs";
constexpr const char* kFfsAdb = "/dev/usb-ffs/adb";

void mount_adb_functionfs() {
    // Cleared because the line below prints errno after a success too, where a leftover value
    // would look like a mount error.
    errno = 0;
    int ret = board_mount("adb", kFfsAdb, "functionfs", 0, nullptr);
    printf(" mount adb ffs ret %d, error : %s\n", ret, strerror(errno));
}

void switch_function(const char* product_id, const char* function) {
    // The gadget stays off while its ids and function change, so the host enumerates it again with
    // the complete new set at the last write.
    sysfs_write(ANDROID0 "/enable", "0");
    sysfs_write(ANDROID0 "/idVendor", kVendorId);
    sysfs_write(ANDROID0 "/idProduct", product_id);
    sysfs_write(ANDROID0 "/functions", function);
    sysfs_write(ANDROID0 "/enable", "1");
}

}  // namespace

void android_usb_init() {
    sysfs_write(ANDROID0 "/iSerial", kSerial);
    sysfs_write(ANDROID0 "/f_rndis/manufacturer", "RockChip");
    sysfs_write(ANDROID0 "/f_rndis/vendorID", kVendorId);
    sysfs_write(ANDROID0 "/f_rndis/wceis", "1");
    sysfs_write(ANDROID0 "/iManufacturer", "RockChip");
    sysfs_write(ANDROID0 "/iProduct", "RV1108");
    sysfs_write(ANDROID0 "/f_mass_storage/inquiry_string", "rockchip_usb");
    // An existing folder is normal after a restart of the recorder.
    board_mkdir(kFfsRoot, 0755);
    // The parent folder has to exist first, since mkdir creates one level only.
    board_mkdir(kFfsAdb, 0755);
    mount_adb_functionfs();
    sysfs_write(ANDROID0 "/f_ffs/aliases", "adb");
}

void android_usb_config_uvc() { switch_function(kUvcProductId, "web_camera"); }

void android_usb_config_adb() {
    switch_function(kAdbProductId, "adb");
    // The trailing & leaves the daemon in the background, so this call does not last as long as
    // the daemon.
    system_fd_closexec("/usr/local/sbin/adbd &");
}

}  // namespace usb
