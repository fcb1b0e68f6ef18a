/*
 * Looks through the sysfs USB directory for the one adapter the header names. The device names are
 * gathered and sorted first, then each is read into a record and compared until a match or an
 * incomplete record ends the scan. An attribute that cannot be read becomes 0 or an empty text,
 * and a zero number is what ends the scan.
 */
#include "framework/wifi/UsbDevice.h"

#include "board/files.h"
#include "framework/tools/Tools.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Device entries only: "1-1.2" is a device, "usb1" a root hub, "1-1:1.0" an interface.
std::vector<std::string> device_names() {
    std::vector<std::string> names;
    DIR* dir = board_opendir("/sys/bus/usb/devices");
    if (!dir) return names;
    while (struct dirent* e = readdir(dir)) {
        // The cast is needed because isdigit is undefined for negative char values.
        if (isdigit(static_cast<unsigned char>(e->d_name[0])) && !strchr(e->d_name, ':'))
            names.push_back(e->d_name);
    }
    closedir(dir);
    // readdir gives no fixed order. This is text order, so "1-10" comes before "1-2".
    std::sort(names.begin(), names.end());
    return names;
}

int attr_number(const std::string& dev, const char* attr, int base) {
    const char* text = sysfs_attr(dev.c_str(), attr);
    return text ? static_cast<int>(strtol(text, nullptr, base)) : 0;
}

void attr_text(const std::string& dev, const char* attr, char* out, size_t size) {
    const char* text = sysfs_attr(dev.c_str(), attr);
    snprintf(out, size, "%s", text ? text : "");
}

void read_entry(const std::string& dev, usbentry* e) {
    memset(e, 0, sizeof *e);
    e->bus_num = attr_number(dev, "busnum", 10);
    e->dev_num = attr_number(dev, "devnum", 10);
    e->vendor_id = attr_number(dev, "idVendor", 16);
    // The ids are hexadecimal text: "8179" must become 0x8179, not decimal 8179, to match the
    // constant.
    e->product_id = attr_number(dev, "idProduct", 16);
    attr_text(dev, "manufacturer", e->vendor_name, sizeof e->vendor_name);
    attr_text(dev, "product", e->product_name, sizeof e->product_name);
}
}  // namespace

int findWifiDevice() {
    for (const std::string& dev : device_names()) {
        usbentry e;
        read_entry(dev, &e);
        if (!e.bus_num || !e.dev_num || !e.vendor_id || !e.product_id) return 0;
        if (e.vendor_id == kWifiVendorId && e.product_id == kWifiProductId) {
            printf("  Number %03d/%03d  ID %04x:%04x  %s\n", e.bus_num, e.dev_num, e.vendor_id,
                   e.product_id, e.product_name);
            return 1;
        }
    }
    return 0;
}
