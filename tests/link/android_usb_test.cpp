// The USB gadget identity: what the power-on step leaves in the android gadget's attributes,
// the function file system's folder and mount, and that no failed step stops the ones after.

#include "board/mount.h"
#include "link/link_hooks_install.h"
#include "link/usb/android_usb.h"
#include "recorder/api/api_facade.h"
#include "support/test_root.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs the gadget set-up inside a fresh TestRoot and compares the attribute files, the shell log
// and the captured console text with what is expected. Two tests take the whole power-on path
// through PowerOn; the failure tests call usb::android_usb_init alone, which lets its console
// lines be counted exactly, and the last test calls the single-function switches. kIdentity is the
// table the identity tests share, and its row order counts, because one failure test matches rows
// to console lines by index.
#define ANDROID0 "/sys/class/android_usb/android0"

struct Attribute {
    const char* path;
    const char* value;
};
// In the order the identity writes them.
const Attribute kIdentity[] = {
    {ANDROID0 "/iSerial", "4U8RUG5HPF"},
    {ANDROID0 "/f_rndis/manufacturer", "RockChip"},
    {ANDROID0 "/f_rndis/vendorID", "2207"},
    {ANDROID0 "/f_rndis/wceis", "1"},
    {ANDROID0 "/iManufacturer", "RockChip"},
    {ANDROID0 "/iProduct", "RV1108"},
    {ANDROID0 "/f_mass_storage/inquiry_string", "rockchip_usb"},
    {ANDROID0 "/f_ffs/aliases", "adb"},
};

// Keeps only text that a newline ends: "a\nb" gives just "a", while an empty line still becomes an
// entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

std::string capture(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The hooks go in before api_poweron_init runs and the destructor does the clean-up, so after a
// bare { PowerOn on; } both are over and the checks see what remains.
struct PowerOn {
    PowerOn() {
        link_hooks_install();
        api_poweron_init(nullptr);
    }
    ~PowerOn() {
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
    }
};

}  // namespace

TEST(AndroidUsb, PowerOnWritesTheIdentityAndMountsTheFunctionFileSystem) {
    TestRoot root;
    testing::internal::CaptureStdout();
    { PowerOn on; }
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const Attribute& a : kIdentity) EXPECT_EQ(root.read(a.path), a.value) << a.path;
    EXPECT_EQ(root.read(ANDROID0 "/enable"), "");   // enabling is the kernel's business
    EXPECT_TRUE(root.exists("/dev/usb-ffs/adb"));
    // The mount prints its result on success too, where error number 0 reads as "Success".
    EXPECT_NE(out.find(" mount adb ffs ret 0, error : Success\n"), std::string::npos) << out;
    EXPECT_NE(root.read("/run/shell.log").find("mount -t functionfs adb /dev/usb-ffs/adb\n"), std::string::npos);
}

TEST(AndroidUsb, TheDebugMarkerKeepsTheGadgetAsItIs) {
    TestRoot root;
    // The marker must exist before power-on runs; an empty file is enough.
    root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
    { PowerOn on; }
    for (const Attribute& a : kIdentity) EXPECT_EQ(root.read(a.path), "") << a.path;
    EXPECT_FALSE(root.exists("/dev/usb-ffs"));
    EXPECT_EQ(root.read("/run/shell.log").find("mount"), std::string::npos);
}

TEST(AndroidUsb, EveryStepRunsInOrderWhenEveryWriteFails) {
    TestRoot root;
    // With its file gone each attribute write fails on opening, and the check at the end shows
    // that such a write does not create the file.
    for (const Attribute& a : kIdentity) ASSERT_EQ(unlink(root.path(a.path).c_str()), 0);
    const std::vector<std::string> lines = lines_of(capture(usb::android_usb_init));
    ASSERT_EQ(lines.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        const size_t at = i < 7 ? i : 8;   // the mount's line comes before the last write
        EXPECT_EQ(lines[at].rfind(std::string("Error opening ") + kIdentity[i].path + ": ", 0), 0u) << lines[at];
    }
    EXPECT_EQ(lines[7], " mount adb ffs ret 0, error : Success");
    for (const Attribute& a : kIdentity) EXPECT_FALSE(root.exists(a.path)) << a.path;   // nothing created
}

TEST(AndroidUsb, AFailedMountIsPrintedAndTheAliasIsStillWritten) {
    TestRoot root;
    board_mount_fail(EBUSY);
    const std::vector<std::string> lines = lines_of(capture(usb::android_usb_init));
    // The forced error lasts until it is cleared, so it is reset before an ASSERT can leave the
    // test and before the second run.
    board_mount_fail(0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], " mount adb ffs ret -1, error : Device or resource busy");
    for (const Attribute& a : kIdentity) EXPECT_EQ(root.read(a.path), a.value) << a.path;
    // A restart finds the folders there and mounts again.
    const std::vector<std::string> again = lines_of(capture(usb::android_usb_init));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], " mount adb ffs ret 0, error : Success");
}

TEST(AndroidUsb, SwitchingToOneFunctionWritesItsIdsBetweenDisableAndEnable) {
    struct Case {
        void (*config)();
        const char* product;
        const char* function;
        bool starts_adbd;
    };
    const Case cases[] = {
        {usb::android_usb_config_uvc, "0016", "web_camera", false},
        {usb::android_usb_config_adb, "0006", "adb", true},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps the first switch's files out of the second one's checks.
        TestRoot root;
        const std::string out = capture(c.config);
        EXPECT_EQ(out, "");
        EXPECT_EQ(root.read(ANDROID0 "/enable"), "1");
        EXPECT_EQ(root.read(ANDROID0 "/idVendor"), "2207");
        EXPECT_EQ(root.read(ANDROID0 "/idProduct"), c.product);
        EXPECT_EQ(root.read(ANDROID0 "/functions"), c.function);
        const bool started = root.read("/run/shell.log").find("/usr/local/sbin/adbd &\n") != std::string::npos;
        EXPECT_EQ(started, c.starts_adbd) << c.function;
    }
}
