#pragma once
// A sandbox root with a mounted, empty card, and the settings records as a fresh process
// holds them (zero, budgets -1, no operation), for the settings and parameter tests. The
// access-point suffix comes from a fixed source so that files can be compared.

#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

inline unsigned settingsTestRandom() { return 0x1A2B - 4096; }   // suffix "1A2B"

inline void resetSettingsRecords() {
    memset(getSysParam(), 0, sizeof(SysParam));
    memset(getNandConfig(), 0, sizeof(SysNandParam));
    memset(getSysStatus(), 0, sizeof(SysStatus));
    memset(get_parameter(), 0, sizeof(sys_param));
    *getRatioCalculationConfig() = {-1, -1, -1, -1, -1, -1};
    Environment::m_SysStatus = 0;
    Environment::m_SysOper = 0;
    Environment::g_firstMountSdcard_status = 0;
    parameter_set_random_source(settingsTestRandom);
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettingsRecords(); }
    void TearDown() override { parameter_set_random_source(nullptr); }

    std::string sysenv() const { return root.read("/mnt/sdcard/Configs/sysenv.cfg"); }
    std::string nandItem() const { return root.read("/dev/vendor_storage.d/item6.bin"); }
    std::string apFile() const { return root.read("/mnt/sdcard/Configs/wifiAp.cfg"); }

    // Identity of a stored file: a replacement (even with equal bytes) changes it.
    std::string fileStamp(const char* devpath) const {
        struct stat st;
        if (::stat(root.path(devpath).c_str(), &st) != 0) return "missing";
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }

    // Little-endian int32 of a byte string.
    static int32_t le32(const std::string& bytes, size_t off) {
        int32_t v = 0;
        memcpy(&v, bytes.data() + off, 4);
        return v;
    }

    TestRoot root;
};
