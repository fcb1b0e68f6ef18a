#pragma once
// Finds the Wi-Fi adapter (USB 0BDA:8179) among the devices the USB bus lists in sysfs.
// The descriptor strings come from whatever device is plugged in; they are copied bounded.

// One USB device as read while scanning.
struct usbentry {
    int bus_num;
    int dev_num;
    int vendor_id;
    int product_id;
    char vendor_name[129];    // 128 characters, the most an attribute read returns, and the end
    char product_name[129];
};

constexpr int kWifiVendorId = 0x0bda;
constexpr int kWifiProductId = 0x8179;

// 1 when the adapter is on the bus (printing its bus, device, ids and product name), else 0.
// Devices are taken in name order; one whose bus number, device number or ids read as zero
// or cannot be read ends the scan with 0.
int findWifiDevice();
