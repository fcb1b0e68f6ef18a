#pragma once
// A fresh sandbox root for one test: a temporary folder laid out by
// scripts/prepare-root.sh, installed with board_set_root, removed when the object goes.

#include <string>
#include <vector>

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& dir() const { return m_Dir; }
    // Host path of a device path ("/mnt/sdcard/x" -> "<root>/mnt/sdcard/x").
    std::string path(const char* devpath) const;
    // Whole content of a device file, "" when missing.
    std::string read(const char* devpath) const;
    // Writes a device file (parents created).
    void write(const char* devpath, const std::string& content) const;
    bool exists(const char* devpath) const;
    // Plugs the board's USB Wi-Fi module in, as scripts/run.sh does.
    void plug_wifi_adapter() const;

private:
    std::string m_Dir;
};

// Power cuts seen since the last call ("reboot", "poweroff"), in order; the test binaries
// record them instead of ending the process.
std::vector<std::string> test_power_events();

// The System V key base of this test binary.
int test_key_base();
