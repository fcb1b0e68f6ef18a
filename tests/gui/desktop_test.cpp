// The live-view desktop's creation: its window, resources and fonts, the ignition and
// voltage it reads, the boot count, the firmware image on the card, the settings reset, the
// pending format, the factory mode and the Wi-Fi setting without an adapter.

#include "gui_fixture.h"

#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "gui/ScreenTimer.h"
#include "recorder/system/Voltage.h"
#include "recorder/tasks/TaskCommands.h"

#include <unistd.h>

namespace {
using gui_test::DesktopTest;

constexpr const char* kAcc = "/sys/bus/platform/drivers/vexmora/vexmora.21/acc";
constexpr const char* kVoltage = "/sys/bus/platform/drivers/vexmora/vexmora.21/voltage";
constexpr const char* kNand = "/dev/vendor_storage.d/item6.bin";

// Builds 512 bytes, all zero but for the header. Replacing four bytes by a four-character header
// such as RKFP keeps the length at 512.
std::string Image(const char* header) {
    std::string body(512, '\0');
    body.replace(0, 4, header);
    return body;
}

// Names the parts where child windows paint over the logo, which the comparison skips: (129, 119)
// is inside and (130, 119) is not. The quick bar needs no entry because it starts hidden.
bool InsideAChild(int x, int y) {
    return y < 30 || (x < 130 && y < 120);   // the title bar and the status window
}

TEST_F(DesktopTest, TheDesktopStartsDisabledOverTheLogoWithTheKeyOffAndTheQuickBarHidden) {
    testing::internal::CaptureStdout();
    MakeDesktop();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(IsWindow(Desktop()));
    EXPECT_STREQ(GetWindowCaption(Desktop()), "QDesktop");
    RECT rc;
    GetWindowRect(Desktop(), &rc);
    EXPECT_EQ(RECTW(rc), 480);
    EXPECT_EQ(RECTH(rc), 320);
    EXPECT_TRUE(IsWindowVisible(Desktop()));
    EXPECT_FALSE(IsWindowEnabled(Desktop()));
    EXPECT_EQ(CMenuBase::GetActiveHandle(), Desktop());
    // The same value that the screen must show in place of the logo once the buffers are ready.
    EXPECT_EQ(CMenuBase::m_bkColor.load(), 0x2926u);
    EXPECT_EQ(gui_test::g_MainTaskStarts, 1);
    EXPECT_EQ(out.find("can't register"), std::string::npos) << out;

    rkfb_host_state fb;
    rk_fb_host_state_get(&fb);
    EXPECT_EQ(fb.key_enable, 0);
    EXPECT_FALSE(mg_screen_get_color_key(nullptr));

    // Painting happens through messages, so they must run before the pixels are read.
    kit_test::Drain();
    BITMAP logo{};
    ASSERT_EQ(0, LoadBitmapFromFile(HDC_INVALID, &logo, "/vexmora/res/ko/desktop/logo.bmp"));
    // Compares 16-bit pixels one by one. The picture's rows follow each other without a gap, so
    // (130, 30) is entry 30 * 480 + 130 = 14530. Differences are counted, which gives one failure
    // instead of thousands.
    const std::vector<uint16_t> screen = mg_screen_pixels();
    int differ = 0;
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x)
            if (!InsideAChild(x, y) && kit_test::ScreenAt(screen, x, y) != reinterpret_cast<uint16_t*>(logo.bmBits)[y * 480 + x])
                ++differ;
    UnloadBitmap(&logo);
    EXPECT_EQ(differ, 0);

    EXPECT_FALSE(IsWindowVisible(Child(IDC_DESKTOP_QUICK_WIDEWND)));
    EXPECT_TRUE(IsWindowVisible(Child(IDC_DESKTOP_TITLEWND)));
    EXPECT_TRUE(IsWindowVisible(Child(IDC_DESKTOP_STATUSWND)));
    // The flag is set although the bar itself is hidden, so it cannot be read as the bar's
    // visibility.
    EXPECT_TRUE(m_Desktop->m_flagQuickbar);
}

TEST_F(DesktopTest, TheQuickBarIsSeventyWideFoldedAndFourHundredTwentyThreeOpen) {
    for (int folded : {1, 0}) {
        // Stored before the desktop is made, because the width is chosen at creation.
        getNandConfig()->quickFold = folded;
        MakeDesktop();
        RECT rc;
        GetWindowRect(Child(IDC_DESKTOP_QUICK_WIDEWND), &rc);
        EXPECT_EQ(rc.left, 27);
        EXPECT_EQ(rc.top, 243);
        EXPECT_EQ(RECTW(rc), folded ? 70 : 423);
        EXPECT_EQ(RECTH(rc), 70);
        // Runs through the ids as one unbroken range, so the buttons' ids must stay consecutive.
        // The buttons exist in the folded bar too.
        for (int id = IDC_QUICK_QUICK; id <= IDC_QUICK_REC; ++id) EXPECT_TRUE(IsWindow(Child(id))) << id;
        DestroyDesktop();
    }
}

TEST_F(DesktopTest, AMissingFontIsLoggedAndTheMinutesHaveTheirOwnFont) {
    unlink(m_Root->path("/vexmora/res/ko/desktop/gpsfont.bmp").c_str());
    testing::internal::CaptureStdout();
    MakeDesktop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("load error ./desktop/gpsfont.bmp"), std::string::npos) << out;
    // A missing font does not stop the creation: only its own entry stays null, while the others
    // are loaded as usual.
    ASSERT_TRUE(IsWindow(Desktop()));
    EXPECT_EQ(m_Desktop->m_BmpLogFont[QDESKTOP_FONT_GPS], nullptr);
    for (int i : {QDESKTOP_FONT_TOPBAR, QDESKTOP_FONT_ASCII, QDESKTOP_FONT_HOUR, QDESKTOP_FONT_MINUTE, QDESKTOP_FONT_INFO})
        ASSERT_NE(m_Desktop->m_BmpLogFont[i], nullptr) << i;
    const PLOGFONT minute = m_Desktop->m_BmpLogFont[QDESKTOP_FONT_MINUTE];
    ASSERT_NE(minute->sbc_devfont, nullptr);
    EXPECT_STREQ(DEVFONT_Name(minute->sbc_devfont), "bmp-minute-rrncnn-57-72-ISO8859-1");
    // The logical font must use the very device font the desktop loaded, so the pointers are
    // compared and not just the names.
    EXPECT_EQ(m_Desktop->m_BmpLogFont[QDESKTOP_FONT_INFO]->sbc_devfont, m_Desktop->m_BmpFont[QDESKTOP_FONT_INFO]);
}

TEST_F(DesktopTest, IgnitionAndVoltageComeFromTheBoard) {
    const struct {
        const char* acc;
        bool special;
        int want;
    } cases[] = {{"1\n", false, 1}, {"0\n", false, 0}, {"0\n", true, 1}};
    // No window is created here; guiPrepare alone reads the board files, so one object can serve
    // all rows. In the last row the special mode turns a stored ignition of 0 into 1.
    CQDesktop desktop;
    for (const auto& c : cases) {
        m_Root->write(kAcc, c.acc);
        m_Root->write(kVoltage, "12600\n");
        Environment::m_boolAdasSpecialMode = c.special;
        desktop.guiPrepare();
        EXPECT_EQ(getSysStatus()->systemACC, c.want) << c.acc << c.special;
        EXPECT_DOUBLE_EQ(getSysStatus()->systemVoltage, convVoltage(12600));
    }
}

TEST_F(DesktopTest, WithTheDebugMonitorTheBootsAreCounted) {
    getSysStatus()->debugMonitor = 1;
    getNandConfig()->bootTimes = 4;
    MakeDesktop();
    EXPECT_NE(getSysStatus()->debugBootClock, 0);
    EXPECT_EQ(getNandConfig()->bootTimes, 5);
    // The count is checked in memory, in the stored file and in the log, where it is padded to
    // three digits. The cast keeps counts above 127 from reading as negative.
    EXPECT_EQ(static_cast<unsigned char>(m_Root->read(kNand)[36]), 5u);
    const std::string log = m_Root->read("/mnt/sdcard/Configs/vexmora.log");
    EXPECT_NE(log.find("[BOOTCOUNT   ] 005"), std::string::npos) << log;
}

TEST_F(DesktopTest, OnlyALongKoreanImageNameAsksForTheFormat) {
    // A name has to pass three checks: at least 35 characters counted over the whole path, at
    // least four pieces between underscores, and KO in the last one. The directory takes 12 of the
    // characters, so the 23-character file name in the second row just reaches 35.
    const struct {
        const char* path;
        bool korean;
    } names[] = {
        {"/mnt/sdcard/TELQ_V3.05.03_20240101_KO.img", true},
        {"/mnt/sdcard/TELQ_V3.05_20240_KO.img", true},       // 35 characters
        {"/mnt/sdcard/TELQ_V3.05_2024_KO.img", false},       // 34
        {"/mnt/sdcard/TELQ_V3.05.03_20240101_EN.img", false},
        {"/mnt/sdcard/TELQ_V3.05.03-20240101-KO.img", false},   // fewer than four pieces
        {"/mnt/sdcard/KO.img", false},
        {nullptr, false},
    };
    for (const auto& n : names) EXPECT_EQ(CQDesktop::IsKoreanFirmwareName(n.path), n.korean) << (n.path ? n.path : "null");

    struct Case {
        const char* file;
        int flagFormat;
    };
    // The second name has its four pieces and ends in KO, but its path is only 27 characters long.
    // The image is still found and logged, yet no format is asked for.
    for (const Case& c : {Case{"TELQ_V3.05.03_20240101_KO.img", 1}, Case{"TELQ_1_2_KO.img", 0}}) {
        m_Root->write((std::string("/mnt/sdcard/") + c.file).c_str(), Image("RKFP"));
        getNandConfig()->flagFormat = 0;
        // Saving the cleared flag first gives the stored bit a known start, so a 1 left by the
        // previous pass cannot be mistaken for a new one.
        saveNandConfig();
        testing::internal::CaptureStdout();
        MakeDesktop();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("call firmware name = /mnt/sdcard/") + c.file), std::string::npos) << out;
        EXPECT_EQ(getNandConfig()->flagFormat, c.flagFormat) << c.file;
        EXPECT_EQ((m_Root->read(kNand)[48] >> 3) & 1, c.flagFormat) << c.file;
        EXPECT_EQ(getNandConfig()->language, 0);
        EXPECT_EQ(gui_test::g_MainTaskStarts, 1);
        DestroyDesktop();
        // The counter outlives the desktop, and each pass expects exactly one start.
        gui_test::g_MainTaskStarts = 0;
        unlink(m_Root->path((std::string("/mnt/sdcard/") + c.file).c_str()).c_str());
    }
}

TEST_F(DesktopTest, AnOldSettingsLayoutIsResetAndTheBoardRebootsWithoutAMainTask) {
    board_clock_reset(50);
    m_Root->write("/mnt/sdcard/Configs/vexmora.log", "old\n");
    // The old file already has the size of the new layout, so size alone would prove nothing; the
    // content is compared as well.
    m_Root->write("/mnt/sdcard/Configs/sysenv.cfg", std::string(748, 'x'));
    // The older key is what triggers the reset. The ratio and the LCD status get values other than
    // the defaults, so that their return can be seen.
    getNandConfig()->nandEndUpdateKey = 4009;
    getNandConfig()->sdcardRatio = 5;
    getSysParam()->lcdStatus = 2;
    MakeDesktop();
    EXPECT_EQ(test_power_events(), std::vector<std::string>{"reboot"});
    EXPECT_EQ(gui_test::g_MainTaskStarts, 0);
    EXPECT_FALSE(m_Root->exists("/mnt/sdcard/Configs/vexmora.log"));
    EXPECT_EQ(m_Root->read("/mnt/sdcard/Configs/sysenv.cfg").size(), 748u);   // written anew with defaults
    EXPECT_NE(m_Root->read("/mnt/sdcard/Configs/sysenv.cfg"), std::string(748, 'x'));
    EXPECT_EQ(getNandConfig()->nandEndUpdateKey, 4010);
    EXPECT_EQ(getNandConfig()->sdcardRatio, 2);
    EXPECT_NE(getSysParam()->lcdStatus, 2);
    EXPECT_NE(m_Root->read("/dev/vendor_storage.d/item6.bin").size(), 0u);
}

TEST_F(DesktopTest, APendingFormatIsClearedOrOffered) {
    getNandConfig()->flagFormat = 1;
    Environment::m_FlagFormat = true;
    MakeDesktop();
    EXPECT_EQ(getNandConfig()->flagFormat, 0);
    EXPECT_EQ((m_Root->read(kNand)[48] >> 3) & 1, 0);
    EXPECT_TRUE(gui_test::ReadQueue(TASK_KEY_GUI).empty());
    DestroyDesktop();

    getNandConfig()->flagFormat = 1;
    Environment::m_FlagFormat = false;
    // The first desktop may have left this timer running, and it does not go away with the window.
    KillTimer(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER);
    MakeDesktop();
    // The flag stays up while the question is open. Creation only puts MSG_FS_INITFAIL in the
    // GUI's queue, and a confirmed answer to that event clears the flag later.
    EXPECT_EQ(getNandConfig()->flagFormat, 1);
    EXPECT_TRUE(IsTimerInstalled(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER));
    const std::vector<CMessage> gui = gui_test::ReadQueue(TASK_KEY_GUI);
    ASSERT_EQ(gui.size(), 1u);
    EXPECT_EQ(gui[0].GetCommand(), CMD_NOTIFY);
    EXPECT_EQ(gui[0].GetParameter(0), MSG_FS_INITFAIL);
    EXPECT_EQ(gui_test::g_MainTaskStarts, 2);
}

TEST_F(DesktopTest, TheFactoryModeOpensItsPageAndHidesTheDesktop) {
    getSysStatus()->manufacture = 1;
    MakeDesktop();
    EXPECT_EQ(CQDesktop::m_DlgID.load(), ID_MF_DIALOG);
    EXPECT_FALSE(IsWindowVisible(Desktop()));
    // The dialog id is static, so it would stay on the factory page for the tests that follow.
    CQDesktop::m_DlgID = ID_DESKTOP_DIALOG;
}

TEST_F(DesktopTest, WifiStoredOnWithoutAnAdapterEndsOffInBothStores) {
    // The setting is kept in two places, and both are switched on so that neither can pass by
    // already being off.
    getNandConfig()->WifiOn = 1;
    getSysParam()->WifiOn = 1;
    MakeDesktop();
    EXPECT_EQ(getNandConfig()->WifiOn, 0);
    EXPECT_EQ(getSysParam()->WifiOn, 0);
    EXPECT_EQ((m_Root->read(kNand)[40] >> 7) & 1, 0);
    const std::string cfg = m_Root->read("/mnt/sdcard/Configs/sysenv.cfg");
    ASSERT_EQ(cfg.size(), 748u);
    // The field starts at byte 4 + 68 = 72 and takes four bytes, which must all be zero. The size
    // is asserted first because the offset holds only for this layout.
    EXPECT_EQ(cfg.substr(4 + 68, 4), std::string(4, '\0'));
}
}  // namespace

namespace {
// After a start in drive the desktop is enabled by the first of the drive notice's close
// (which enables the window in front) and the screen timer's expiry.
TEST_F(DesktopTest, TheDesktopIsEnabledOnceTheDriveNoticeCloses) {
    board_clock_reset(50);
    MakeDesktop();
    ASSERT_FALSE(IsWindowEnabled(Desktop()));
    Environment::SetOper(SS_OPER_DRIVE);
    m_Desktop->OnProcess(MSG_OPER_CHANGED, 0);
    // Returns as soon as the window is enabled; the limit only bounds a failing run.
    EXPECT_TRUE(gui_test::PumpPolled([&] { return IsWindowEnabled(Desktop()) != 0; }, 6000 * 3));
}
}  // namespace
