/*
 * Turns a write to the driver switch into the arrival or removal of wlan0. The address file's
 * existence is the only record of the driver's state, and the mutex makes checking and changing it
 * one step.
 */
#include "board/wifi_driver.h"

#include "board/files.h"
#include "board/uevent.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {
constexpr const char* kWlanDevPath = "/devices/platform/rkwifi/net/wlan0";
constexpr const char* kWlanFolder = "/sys/class/net/wlan0";

std::mutex g_DriverMutex;

bool interface_present() {
    struct stat st;
    return board_stat(kWlanAddressPath, &st) == 0;
}

void interface_add() {
    if (board_mkdirs(kWlanFolder, 0755) != 0) return;
    std::string mac = std::string(kWlanMac) + "\n";
    board_write_file(kWlanAddressPath, mac.data(), mac.size(), false);
    board_uevent_send("add", kWlanDevPath, {"SUBSYSTEM=net", "INTERFACE=wlan0", "IFINDEX=3", "DEVTYPE=wlan"});
}

void interface_remove() {
    // The address file goes first, since only an empty folder can be removed.
    board_unlink(kWlanAddressPath);
    board_rmdir(kWlanFolder);
    board_uevent_send("remove", kWlanDevPath, {"SUBSYSTEM=net", "INTERFACE=wlan0", "IFINDEX=3", "DEVTYPE=wlan"});
}
}  // namespace

void board_wifi_driver_notice(const char* path, const void* data, size_t len) {
    // interface_add writes the address file through board_write_file, which calls back here. The
    // path test returns before the lock, or that nested call would block on the mutex already
    // held.
    if (!path || strcmp(path, kWifiDriverPath) != 0 || len == 0) return;
    const char v = static_cast<const char*>(data)[0];
    std::lock_guard<std::mutex> lock(g_DriverMutex);
    if (v == '1' && !interface_present()) interface_add();
    else if (v == '0' && interface_present()) interface_remove();
}
