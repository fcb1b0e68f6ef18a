#pragma once
// The Wi-Fi driver's switch (/sys/class/rkwifi/driver) on the host. Writing "1" there loads
// the driver on the board, and the kernel then announces the interface wlan0; here the write
// creates /sys/class/net/wlan0/address (a fixed, locally administered MAC) and sends the
// kernel's "add" uevent for wlan0 (SUBSYSTEM=net, DEVTYPE=wlan, INTERFACE=wlan0) to
// run/uevent. "0" sends "remove" and deletes the interface's folder. Writing the value the
// driver already has announces nothing, as a loaded driver stays loaded.

#include <cstddef>

constexpr const char* kWifiDriverPath = "/sys/class/rkwifi/driver";
constexpr const char* kWlanAddressPath = "/sys/class/net/wlan0/address";
constexpr const char* kWlanMac = "02:56:4d:52:41:01";

// Called by board_write_file after every successful write: acts only on the driver switch.
void board_wifi_driver_notice(const char* path, const void* data, size_t len);
