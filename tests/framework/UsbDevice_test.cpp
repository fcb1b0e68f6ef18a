/*
 * Builds USB device folders in a TestRoot and checks whether findWifiDevice() finds the 0bda:8179
 * adapter among them. An attribute map from device() describes one device, and add_device() turns
 * it into one file per attribute. The result is judged by the return value and, where an adapter
 * is expected, by the line printed to the captured standard output.
 */
#include "framework/wifi/UsbDevice.h"

#include "support/test_root.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {
using Attrs = std::map<std::string, std::string>;

// The uevent file makes the folder exist even when the map is empty, as for the interface
// "1-1:1.0". Values get a trailing newline, so the reader has to trim them.
void add_device(const TestRoot& root, const std::string& name, const Attrs& attrs) {
    std::string dir = "/sys/bus/usb/devices/" + name;
    root.write((dir + "/uevent").c_str(), "");
    for (const auto& a : attrs) root.write((dir + "/" + a.first).c_str(), a.second + "\n");
}

Attrs device(const char* bus, const char* dev, const char* vendor, const char* product, const char* name) {
    return {{"busnum", bus}, {"devnum", dev}, {"idVendor", vendor}, {"idProduct", product},
            {"manufacturer", "Maker"}, {"product", name}};
}

const Attrs kAdapter = device("1", "3", "0bda", "8179", "802.11n WLAN Adapter");
const Attrs kCamera = device("1", "2", "1e4e", "0102", "USB Camera");
}  // namespace

// Devices are read in name order; hubs ("usb1") and interfaces ("1-1:1.0") are not devices.
TEST(UsbDevice, FindsTheAdapterAmongTheDevices) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Attrs>> devices;
        int want;
    } cases[] = {
        {"adapter alone", {{"1-1", kAdapter}}, 1},
        {"behind a camera, a hub and an interface",
         {{"usb1", device("1", "1", "1d6b", "0002", "hub")}, {"1-1", kCamera},
          {"1-1:1.0", {}}, {"1-2", kAdapter}},
         1},
        {"a device without a vendor id ends the scan",
         {{"1-1", {{"busnum", "1"}, {"devnum", "2"}, {"idProduct", "0102"}}}, {"1-2", kAdapter}},
         0},
        {"a zero device number ends the scan", {{"1-1", device("1", "0", "1e4e", "0102", "x")}, {"1-2", kAdapter}}, 0},
        {"other devices only", {{"1-1", kCamera}}, 0},
        {"no devices", {}, 0},
    };
    // In the two rows that end the scan, a valid adapter waits at "1-2" behind the broken "1-1". A
    // result of 0 therefore shows that the scan stops there and does not just skip one device.
    for (const Case& c : cases) {
        TestRoot root;
        // The .keep file creates the devices folder, so the "no devices" row tests an empty folder
        // and not a missing one.
        root.write("/sys/bus/usb/devices/.keep", "");
        for (const auto& d : c.devices) add_device(root, d.first, d.second);
        testing::internal::CaptureStdout();
        EXPECT_EQ(findWifiDevice(), c.want) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        if (c.want) {
            // Bus and device numbers are padded to three digits: "1" and "3" are printed as
            // 001/003.
            EXPECT_NE(out.find("  Number 001/003  ID 0bda:8179  802.11n WLAN Adapter\n"), std::string::npos) << out;
        }
    }
}

// Descriptor strings come from the plugged device; a name of any length is kept within
// the record (a sanitizer build catches an overrun here).
TEST(UsbDevice, LongProductNamesStayBounded) {
    TestRoot root;
    std::string name(300, 'N');
    add_device(root, "1-1", device("2", "7", "0bda", "8179", name.c_str()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(findWifiDevice(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Of the 300 bytes 128 are printed; the newline right after them in the expected text proves
    // that no further N follows.
    EXPECT_NE(out.find("  Number 002/007  ID 0bda:8179  " + std::string(128, 'N') + "\n"), std::string::npos) << out;
}

TEST(UsbDevice, NoUsbFolderMeansNoAdapter) {
    TestRoot root;
    EXPECT_EQ(findWifiDevice(), 0);
}
