// The desktop's event dispatch, with a recording message box in place of the real one (this
// binary defines CMsgBox's members, so the GUI library's own are not linked): each pop-up
// asked for is noted with its thread and answered as the test says; the main task's and the
// GUI's queues are read back.

#include "gui_fixture.h"

#include "framework/camera_hooks/camera_hooks.h"
#include "framework/settings/NandConfig.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "minigui/control.h"
#include "recorder/tasks/TaskCommands.h"

#include <unistd.h>

#include "recording_msgbox.h"

namespace {
using gui_test::WindowSpy;
using Requests = std::vector<std::pair<int, int>>;   // (command, p0)

constexpr int kTimer = CScreenTimer::IDT_GUI_TIMER;
constexpr const char* kNand = "/dev/vendor_storage.d/item6.bin";
constexpr const char* kSettings = "/mnt/sdcard/Configs/sysenv.cfg";

// The last member, the thread, stays empty here and in the two helpers below. Pop-ups from the
// test's thread and from a worker both have to equal these values, so a test that cares about the
// thread compares it separately.
Shown Full(const char* image, int seconds, int kind = MSGBOX_FULL) { return {image, true, kind, seconds, 0, {}}; }
Shown Ask(const char* image) { return {image, true, MSGBOX_BOX, 30, MSGBOX_BTNTWO, {}}; }
Shown Notice(const char* image, int seconds) { return {image, true, MSGBOX_BOX, seconds, MSGBOX_BTNNONE, {}}; }

// Reduces each queued message to its command and first parameter; later parameters are dropped, so
// the tests say nothing about them. Fresh also calls this just to discard what is waiting.
Requests Read(int key) {
    Requests out;
    for (const CMessage& m : gui_test::ReadQueue(key))
        out.push_back({m.GetCommand(), static_cast<int>(m.GetParameter(0))});
    return out;
}

// A plain function, because its address goes into the hook table. The 2 has to turn up again as
// m_channel once MSG_VIDEO_START is handled.
int Channels() { return 2; }

// Calls the dispatcher directly on the test's thread, then looks at what an event left behind:
// recorded pop-ups, queued requests, window messages, timers and stored files. Each check relies
// on Fresh having cleared the traces of the desktop's creation.
class ProcessTest : public gui_test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        Fresh();
    }
    void TearDown() override {
        // Takes out whatever hook table a test installed, so that the next test does not run with
        // it.
        camera_hooks_install(nullptr);
        DesktopTest::TearDown();
    }
    // A desktop that has seen no event yet.
    void Fresh() {
        // The order matters: the new desktop's waiting messages are run first, and only then are
        // the pop-ups and queue entries that creation caused thrown away. What a test reads later
        // therefore comes from its own events.
        DestroyDesktop();
        MakeDesktop();
        kit_test::Drain();
        TakeShown();
        Read(TASK_KEY_MAIN);
        Read(TASK_KEY_GUI);
        // This timer hangs on HWND_DESKTOP and not on the desktop's own window, so destroying that
        // window does not remove it. Without the kill, one armed earlier or during creation would
        // make TimerArmed true before any event.
        KillTimer(HWND_DESKTOP, kTimer);
        // The spy starts last, after the drain, so messages from creation are not recorded.
        WindowSpy::Watch(Desktop(), {MSG_DESKTOP_DTSTATUS, MSG_DESKTOP_GOTOOTHERPAGE});
    }
    // Packs the two arguments under the event's own id, as the dispatcher expects, and passes
    // zeros for events that carry none.
    void Event(int id, int first = 0, int second = 0) {
        m_Desktop->OnProcess(static_cast<WPARAM>(id), CQDesktop::PackArguments(id, first, second));
    }
    // Takes the lock because some questions are asked on a thread of their own, which may read the
    // answer while the test's thread is running.
    void Answer(bool ok) {
        std::lock_guard<std::mutex> held(g_BoxLock);
        g_Answer = ok;
    }
    bool TimerArmed() const { return IsTimerInstalled(HWND_DESKTOP, kTimer) != 0; }
    // Reads the stored file and not the configuration in memory, so it proves that a change was
    // saved. Bit 0 is the lowest: a byte of 0x08 gives 1 for bit 3 and 0 for bit 2. The file must
    // be longer than the byte index.
    int NandBit(int byte, int bit) const { return (m_Root->read(kNand)[byte] >> bit) & 1; }
};

TEST_F(ProcessTest, TheFormatNoticeLastsByTheDriveBudgetAndTheFormatKind) {
    // The first two rows sit on either side of the step: a budget of 1000 gives 120 seconds and
    // 1001 gives 360. The mode chooses the picture, and a null image means that no pop-up is
    // expected.
    const struct {
        int budget;
        int mode;
        const char* image;
        int seconds;
    } cases[] = {
        {1000, NORMAL, "msgbox/format_start.bmp", 120},
        {1001, NORMAL, "msgbox/format_start.bmp", 360},
        {1000, EXFAT_FIND, "msgbox/sdcard_ff_exfat.bmp", 120},
        {5000, AUTO_VFAT, "msgbox/sdcard_auto_vfat.bmp", 360},
        {1000, RATIO_RECOVERY, nullptr, 0},
    };
    // One desktop serves all rows, since this notice may be shown repeatedly, unlike the format
    // questions. TakeShown empties the record between rows.
    for (const auto& c : cases) {
        getRatioCalculationConfig()->drive = c.budget;
        m_Desktop->m_sdcard_formatstart_mode = c.mode;
        Event(MSG_SDCARDFORMAT_START);
        const auto shown = TakeShown();
        if (!c.image) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        EXPECT_EQ(shown, std::vector<Shown>{Full(c.image, c.seconds)}) << c.budget << " " << c.mode;
    }
    // Budget and mode are not set again after the last row, which used 1000 and RATIO_RECOVERY.
    // The factory notice is still expected, although that mode silenced the ordinary one.
    Event(MSG_SDCARD_FACATORYFORMAT_START);
    EXPECT_EQ(TakeShown(), std::vector<Shown>{Full("msgbox/format_factory.bmp", 120)});
}

TEST_F(ProcessTest, FormatQuestionsEndInAFormatOrAPowerOff) {
    const struct {
        int id;
        const char* image;
        bool worker;    // asked on a thread of its own
        bool arms;      // a confirmed format stops the screen timer's expiry
    } questions[] = {
        {MSG_SDCORD_MOUNT_FAIL, "msgbox/format_confirm.bmp", true, true},
        {MSG_FS_INITFAIL, "msgbox/format_confirm.bmp", true, true},
        {MSG_SDCORD_MOUNT_RO, "msgbox/sdcard_readonly.bmp", false, true},
        {MSG_FS_SYSTEM_NOSAME_SDCARD, "msgbox/sdcard_formatfree.bmp", false, true},
        {MSG_NOSAME_NAND_AND_SYS, "msgbox/sdcard_readonly.bmp", false, false},
    };
    for (const auto& q : questions) {
        for (bool ok : {false, true}) {
            // A question is not repeated once it has been asked, so each answer needs a new
            // desktop.
            Fresh();
            // With the settings file removed first, its presence after the event shows that the
            // handler wrote it.
            unlink(m_Root->path(kSettings).c_str());
            Answer(ok);
            // Starts from a mode other than NORMAL, so that the reset after a confirmed format is
            // visible.
            m_Desktop->m_sdcard_formatstart_mode = EXFAT_FIND;
            Event(q.id);
            const auto shown = TakeShown();
            // Stops the test on a wrong count, because the next lines index the first element.
            ASSERT_EQ(shown.size(), 1u) << q.id;
            EXPECT_EQ(shown[0], Ask(q.image)) << q.id;
            EXPECT_EQ(shown[0].thread != std::this_thread::get_id(), q.worker) << q.id;
            // Yes asks the main task for a format; no asks it to power off with the shutdown
            // reason. Exactly one request is allowed, so a stray second one also fails.
            const Requests want = ok ? Requests{{CMD_FORMAT, 0}} : Requests{{CMD_POWEROFF, SYSTEM_QUIT_REASON_SHUTDOWN}};
            EXPECT_EQ(Read(TASK_KEY_MAIN), want) << q.id;
            EXPECT_EQ(m_Root->exists(kSettings), ok) << q.id;   // the settings reconciled and saved
            // Two conditions must hold: the format was confirmed and the question is of the arming
            // kind. The row for MSG_NOSAME_NAND_AND_SYS therefore leaves the timer alone even
            // after a yes.
            EXPECT_EQ(TimerArmed(), ok && q.arms) << q.id;
            if (ok) {
                EXPECT_EQ(m_Desktop->m_sdcard_formatstart_mode.load(), NORMAL) << q.id;
            }
        }
    }
    // One question per run: the flags stay raised.
    Event(MSG_SDCORD_MOUNT_FAIL);
    Event(MSG_FS_INITFAIL);
    Event(MSG_NOSAME_NAND_AND_SYS);
    // No Fresh has run since the last row's confirmed question. The three events carry different
    // ids, yet none may ask again, so the suppression is not kept per event.
    EXPECT_TRUE(TakeShown().empty());
    EXPECT_TRUE(Environment::m_bool_desktop_sd_format);
}

TEST_F(ProcessTest, AConfirmedInitFailureClearsThePendingFormatOrRestoresTheDefaults) {
    // Both keys end as 4010, but only the older 4009 brings the defaults back. The ratio of 5 set
    // below survives with 4010 and becomes 2 with 4009.
    for (int key : {4010, 4009}) {
        Fresh();
        Answer(true);
        getNandConfig()->flagFormat = 1;
        getNandConfig()->nandEndUpdateKey = key;
        getNandConfig()->sdcardRatio = 5;
        Event(MSG_FS_INITFAIL);
        EXPECT_TRUE(m_Desktop->m_flagSdcardAllocationError);
        EXPECT_EQ(getNandConfig()->flagFormat, 0) << key;
        EXPECT_EQ(NandBit(48, 3), 0) << key;
        EXPECT_EQ(getNandConfig()->nandEndUpdateKey, 4010);
        EXPECT_EQ(getNandConfig()->sdcardRatio, key == 4010 ? 5 : 2) << key;
        EXPECT_EQ(Read(TASK_KEY_MAIN), (Requests{{CMD_FORMAT, 0}}));
    }
}

TEST_F(ProcessTest, FileSystemFindsFormatWithoutAsking) {
    Event(MSG_FS_SYSTEM_EXFAT_SDCARD_FIND);
    // Bit 2 of this byte is separate from bit 3, which holds flagFormat. It is expected set after
    // this event and clear after MSG_FS_AUTO_FORMAT_VFAT, which raises m_bool_desktop_sd_exformat
    // instead.
    EXPECT_EQ(NandBit(48, 2), 1);
    EXPECT_EQ(m_Desktop->m_sdcard_formatstart_mode.load(), EXFAT_FIND);
    EXPECT_EQ(Read(TASK_KEY_MAIN), (Requests{{CMD_FORMAT, 0}}));
    EXPECT_TRUE(TimerArmed());
    Event(MSG_SDCORD_MOUNT_FAIL);   // a format is asked for: no question
    EXPECT_TRUE(TakeShown().empty());

    Fresh();
    Event(MSG_FS_AUTO_FORMAT_VFAT);
    EXPECT_EQ(NandBit(48, 2), 0);
    EXPECT_TRUE(Environment::m_bool_desktop_sd_exformat);
    EXPECT_EQ(m_Desktop->m_sdcard_formatstart_mode.load(), AUTO_VFAT);
    EXPECT_EQ(Read(TASK_KEY_MAIN), (Requests{{CMD_FORMAT, 0}}));
    EXPECT_TRUE(TakeShown().empty());
}

TEST_F(ProcessTest, CardAndUpdateNoticesAndTheirPowerOffs) {
    // With no card present, a failed mount leads to the empty-card notice for 60 seconds and not
    // to the format question. A change event whose second argument is 0 gives the same notice.
    m_Root->write("/run/card", "present=0\n");
    Event(MSG_SDCORD_MOUNT_FAIL);
    Event(MSG_SDCORD_CHANGE, 0, 0);
    EXPECT_EQ(TakeShown(), (std::vector<Shown>{Full("msgbox/sdcard_empty.bmp", 60), Full("msgbox/sdcard_empty.bmp", 60)}));
    testing::internal::CaptureStdout();
    // A second argument of 1 only prints a line: no pop-up and no request may follow.
    Event(MSG_SDCORD_CHANGE, 0, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("There is SDCARD"), std::string::npos);
    EXPECT_TRUE(TakeShown().empty());
    EXPECT_TRUE(Read(TASK_KEY_MAIN).empty());

    Event(MSG_SDCORD_ERROR);
    Event(MSG_SYSTEM_UPDATE);
    EXPECT_EQ(TakeShown(), (std::vector<Shown>{Full("msgbox/sdcard_empty.bmp", 5), Full("msgbox/update.bmp", 5)}));
    // The requests come in the order of the events: the card error asks for a reboot, the update
    // for a power-off with its own reason.
    EXPECT_EQ(Read(TASK_KEY_MAIN),
              (Requests{{CMD_POWEROFF, SYSTEM_QUIT_REASON_REBOOT}, {CMD_POWEROFF, SYSTEM_QUIT_REASON_UPDATE}}));
}

TEST_F(ProcessTest, APowerOffShowsItsReasonWithTheLcdOn) {
    const struct {
        int reason;
        const char* image;
        int kind;
    } cases[] = {
        {SYSTEM_QUIT_REASON_PARKOFF, "msgbox/shutdown_parking.bmp", MSGBOX_FULL},
        {SYSTEM_QUIT_REASON_THREMAL, "msgbox/temperature_shutdown.bmp", MSGBOX_TEMPSHUTDOWN},
        {SYSTEM_QUIT_USBJACKOUT_REBOOT, "msgbox/reboot_usbjackout.bmp", MSGBOX_FULL},
        {SYSTEM_QUIT_REASON_NOSDCARD, "msgbox/shutdown_sdcard.bmp", MSGBOX_FULL},
        {SYSTEM_QUIT_REASON_SHUTDOWN, "msgbox/shutdown.bmp", MSGBOX_FULL},
    };
    for (const auto& c : cases) {
        // The placeholder is not a value the desktop writes, so reading 7 afterwards proves that
        // this event set the backlight, and not an earlier row.
        m_Root->write("/sys/class/backlight/backlight.19/brightness", "x");
        // The event has no arguments; the handler finds the reason in the shared status, so it
        // must be stored before the event is sent.
        getSysStatus()->powerOff = c.reason;
        Event(MSG_POWEROFF);
        EXPECT_EQ(TakeShown(), std::vector<Shown>{Full(c.image, 120, c.kind)}) << c.reason;
        EXPECT_EQ(Backlight(), "7\n");
    }
}

TEST_F(ProcessTest, TheGpsNoticeAndTheTouchPageOnlyInTheirStates) {
    // Only the first row meets all conditions: drive, ignition on and neither format flag raised.
    // Each later row breaks exactly one of them, so a failure points to the condition that was
    // ignored.
    const struct {
        int oper;
        int acc;
        bool format, exformat;
        bool shown;
    } gps[] = {{SS_OPER_DRIVE, 1, false, false, true}, {SS_OPER_DRIVE, 0, false, false, false},
               {SS_OPER_PARK, 1, false, false, false}, {SS_OPER_DRIVE, 1, true, false, false},
               {SS_OPER_DRIVE, 1, false, true, false}};
    for (const auto& g : gps) {
        Environment::SetOper(g.oper);
        getSysStatus()->systemACC = g.acc;
        Environment::m_bool_desktop_sd_format = g.format;
        Environment::m_bool_desktop_sd_exformat = g.exformat;
        Event(MSG_GPSFIXED);
        const auto shown = TakeShown();
        EXPECT_EQ(shown.empty(), !g.shown) << g.oper << g.acc << g.format << g.exformat;
        if (g.shown && !shown.empty()) {
            // Written out in full because its second member is false, where the helpers at the top
            // set true.
            EXPECT_EQ(shown[0], (Shown{"msgbox/gps_connect.bmp", false, MSGBOX_BOX, 2, 0, {}}));
        }
    }

    // Only its address matters: a non-null m_pTouch is enough to hold back another request for the
    // page.
    CMenuBase page;
    const struct {
        int oper;
        int acc;
        CMenuBase* touch;
        bool asked;
    } touch[] = {{SS_OPER_DRIVE, 1, nullptr, true}, {SS_OPER_PARK, 1, nullptr, true}, {SS_OPER_MENU, 1, nullptr, false},
                 {SS_OPER_DRIVE, 0, nullptr, false}, {SS_OPER_DRIVE, 1, &page, false}};
    for (const auto& t : touch) {
        Environment::SetOper(t.oper);
        getSysStatus()->systemACC = t.acc;
        m_Desktop->m_pTouch = t.touch;
        // Watching anew on each pass starts the record again, so the count below is 1 or 0 for
        // that pass alone.
        WindowSpy::Watch(Desktop(), {MSG_DESKTOP_GOTOOTHERPAGE});
        Event(MSG_GOTOTOUCH);
        // The page change is requested by a window message, so the messages have to run before the
        // spy is asked.
        kit_test::Drain();
        EXPECT_EQ(WindowSpy::Got(MSG_DESKTOP_GOTOOTHERPAGE, 0, ID_TOUCH_DIALOG), t.asked) << t.oper << t.acc;
        EXPECT_EQ(WindowSpy::Count(MSG_DESKTOP_GOTOOTHERPAGE), t.asked ? 1u : 0u);
    }
    // The page dies at the end of this test, while the desktop lives on until the teardown. Left
    // as it is, the pointer would dangle.
    m_Desktop->m_pTouch = nullptr;
}

TEST_F(ProcessTest, CameraChangesFreeSpaceAndWlanChanges) {
    // These events must leave no trace, even with arguments other than zero: no pop-up, no request
    // to either task and no watched window message.
    for (int id : {MSG_CAMCHANGED, MSG_FREESPACE, MSG_COLLISION}) Event(id, 1, 5);
    kit_test::Drain();
    EXPECT_TRUE(TakeShown().empty());
    EXPECT_TRUE(Read(TASK_KEY_MAIN).empty());
    EXPECT_TRUE(Read(TASK_KEY_GUI).empty());
    EXPECT_TRUE(WindowSpy::Taken().empty());

    Event(MSG_WLANCHANGED, 1, 0);
    EXPECT_EQ(TakeShown().size(), 1u);   // the pop-up on screen closed
    // Raises by hand the flag that a confirmed MSG_FS_INITFAIL sets. With it, and a first argument
    // of 0, no pop-up call is recorded.
    m_Desktop->m_flagSdcardAllocationError = true;
    Event(MSG_WLANCHANGED, 0, 0);
    EXPECT_TRUE(TakeShown().empty());

    Event(MSG_WIFI_TEMP_LCD_OFF);
    EXPECT_EQ(getSysStatus()->dbgDummyTemp, 1);
    Event(MSG_WIFI_TEMP_LCD_NORMAL);
    EXPECT_EQ(getSysStatus()->dbgDummyTemp, 0);
}

TEST_F(ProcessTest, ThePipelinesStartAndStop) {
    camera_hooks hooks{};
    hooks.get_channels = Channels;
    camera_hooks_install(&hooks);
    Event(MSG_VIDEO_START);
    EXPECT_EQ(m_Desktop->m_channel, 2);
    EXPECT_TRUE(TimerArmed());
    // This second timer belongs to the desktop's own window, unlike the screen timer checked just
    // above on HWND_DESKTOP.
    EXPECT_TRUE(IsTimerInstalled(Desktop(), IDT_DESKTOP_STATUS));

    const char* indicator = "/sys/class/leds/vexmora,indicator/trigger";
    const char* rear = "/sys/bus/i2c/drivers/tp2825/3-0044/led";
    // The page state decides only whether the main task is asked to change to the menu. The lamps
    // and the mode count are reset in both passes, so they get other values again each time.
    for (int pageState : {0, 1}) {
        m_Root->write(indicator, "timer\n");
        m_Root->write(rear, "on\n");
        SetWindowElementAttr(Desktop(), ATTR_PAGE_STATE, static_cast<DWORD>(pageState));
        Environment::m_sameModeCount = 3;
        Event(MSG_VIDEO_STOP);
        EXPECT_EQ(m_Root->read(indicator), "none\n");
        EXPECT_EQ(m_Root->read(rear), "off\n");
        EXPECT_EQ(Environment::m_sameModeCount.load(), 0);
        const Requests want = pageState ? Requests{{CMD_OPER_CHANGE, SS_OPER_TOMENU}} : Requests{};
        EXPECT_EQ(Read(TASK_KEY_MAIN), want);
    }
}

TEST_F(ProcessTest, AManualEventFileEnablesRecAgainInDrive) {
    const struct {
        int oper;
        int mode;
        bool enabled;
    } cases[] = {{SS_OPER_DRIVE, ENV_MODE_MANUAL, true}, {SS_OPER_DRIVE, ENV_MODE_NORMAL, false},
                 {SS_OPER_PARK, ENV_MODE_MANUAL, false}};
    HWND rec = Child(IDC_QUICK_REC);
    for (const auto& c : cases) {
        Environment::SetOper(c.oper);
        // The button starts disabled on each pass; otherwise the enabled state of the first row
        // would carry over into the rows that expect nothing.
        EnableWindow(rec, FALSE);
        // Goes round the Event helper because the mode travels as one whole word and not as two
        // packed arguments.
        m_Desktop->OnProcess(MSG_MODENOTIFY, static_cast<LPARAM>(c.mode | 1));
        EXPECT_EQ(IsWindowEnabled(rec) != 0, c.enabled) << c.oper << " " << c.mode;
    }
}

TEST_F(ProcessTest, EnteringDriveShowsTheStartNoticesOnce) {
    // The black picture comes in each row. A second notice needs the ignition on and no motion
    // count; the Wi-Fi one or the GPS time one then takes the place of the record-start one when
    // its flag is set.
    const struct {
        bool wifi, gpsTime;
        int motion;
        int acc;
        std::vector<Shown> shown;
    } cases[] = {
        {false, false, 0, 1, {Full("./desktop/blackcam.bmp", 3), Notice("msgbox/record_start.bmp", 3)}},
        {true, false, 0, 1, {Full("./desktop/blackcam.bmp", 3), Notice("msgbox/wifi_ctrl.bmp", 3)}},
        {false, true, 0, 1, {Full("./desktop/blackcam.bmp", 3), Notice("msgbox/gps_time_correct.bmp", 3)}},
        {false, true, 2, 1, {Full("./desktop/blackcam.bmp", 3)}},   // the parking alert comes first
        {false, false, 0, 0, {Full("./desktop/blackcam.bmp", 3)}},
        {true, false, 0, 0, {Full("./desktop/blackcam.bmp", 3)}},
    };
    for (const auto& c : cases) {
        Fresh();
        // Has to come before the row's values are stored, or the reset would wipe them.
        ResetEnvironment();
        getNandConfig()->WifiOn = c.wifi;
        Environment::m_bool_gps_time_correct = c.gpsTime;
        Environment::m_motion_count = c.motion;
        getSysStatus()->systemACC = c.acc;
        // This flag is raised and the window hidden in advance, so the checks below see a real
        // change in both.
        Environment::g_confirmAccOn = true;
        ShowWindow(Desktop(), SW_HIDE);
        // The event carries no mode; the handler reads it from the environment, so it is set
        // first.
        Environment::SetOper(SS_OPER_DRIVE);
        Event(MSG_OPER_CHANGED);
        EXPECT_EQ(TakeShown(), c.shown) << c.wifi << c.gpsTime << c.motion << c.acc;
        EXPECT_TRUE(IsWindowVisible(Desktop()));
        EXPECT_TRUE(Environment::g_flagFirstParking);
        EXPECT_FALSE(Environment::m_FlagStart);
        EXPECT_FALSE(Environment::g_confirmAccOn);
        EXPECT_TRUE(TimerArmed());
        // Fails only if the flag is still up in a row where the GPS time notice was due. With a
        // motion count of 2 the notice is held back, and the row accepts either state.
        EXPECT_FALSE(Environment::m_bool_gps_time_correct && c.gpsTime && !c.motion);
    }
    // The record-start notice once per recording restart.
    Event(MSG_OPER_CHANGED);
    EXPECT_EQ(TakeShown(), (std::vector<Shown>{Full("./desktop/blackcam.bmp", 3)}));
}

TEST_F(ProcessTest, TheGpsStartsSixSecondsIntoEachDrivePeriodUnlessFormatting) {
    // Speeds up the board's clock, so the six seconds of delay pass within the pump's limit.
    board_clock_reset(1000);
    Environment::SetOper(SS_OPER_DRIVE);
    Event(MSG_OPER_CHANGED);
    EXPECT_FALSE(Environment::m_bool_gps_ctrl);
    EXPECT_TRUE(gui_test::PumpPolled([] { return Environment::m_bool_gps_ctrl.load(); }, 2000));
    // Once per drive period: another drive report schedules nothing more.
    Environment::m_bool_gps_ctrl = false;
    Event(MSG_OPER_CHANGED);
    // The condition is never true, so this pumps for the whole span and gives a wrongly scheduled
    // second start time to show itself.
    gui_test::PumpPolled([] { return false; }, 1500);
    EXPECT_FALSE(Environment::m_bool_gps_ctrl);

    // Parking ends the drive period, so the next drive report could schedule a start again. That
    // leaves the format flag as the reason why none comes.
    Environment::SetOper(SS_OPER_PARK);
    Event(MSG_OPER_CHANGED);
    Environment::m_bool_desktop_sd_format = true;
    Environment::SetOper(SS_OPER_DRIVE);
    Event(MSG_OPER_CHANGED);
    gui_test::PumpPolled([] { return false; }, 1500);
    EXPECT_FALSE(Environment::m_bool_gps_ctrl);
}

TEST_F(ProcessTest, ThermalLcdModeClearsTheAlertsAndKeepsTheLcdOff) {
    // Each value checked below first gets a different one, so a handler that returned early would
    // fail. Drive would normally light the LCD and arm the screen timer; here the backlight must
    // read 0 and the timer stay off.
    Environment::m_ThermalLCDMode = 1;
    Environment::m_event_count = 2;
    Environment::m_motion_count = 3;
    m_Desktop->m_ParkAlert.flag = true;
    m_Desktop->m_ParkAlert.e = {1, 2};
    m_Root->write("/sys/class/backlight/backlight.19/brightness", "x");
    Environment::SetOper(SS_OPER_DRIVE);
    Event(MSG_OPER_CHANGED);
    EXPECT_TRUE(TakeShown().empty());
    EXPECT_EQ(Environment::m_event_count.load(), 0);
    EXPECT_EQ(Environment::m_motion_count.load(), 0);
    EXPECT_FALSE(m_Desktop->m_ParkAlert.flag);
    EXPECT_TRUE(m_Desktop->m_ParkAlert.e.empty());
    EXPECT_EQ(Backlight(), "0\n");
    EXPECT_FALSE(TimerArmed());
}

TEST_F(ProcessTest, ParkAndMenu) {
    SysStatus* status = getSysStatus();
    // Puts a live position and speed in the status, which parking must wipe so that old values are
    // not shown later. The alarm field goes the other way, from 0 to 1.
    status->gpsStatus = 1;
    status->gpsSpeed = 50;
    status->gpsLatitude = 37.5;
    status->gpsLongitude = 127.0;
    status->gpsAlarm = 0;
    Environment::m_bool_gps_ctrl = true;
    Environment::m_FlagRecRestart = true;
    ShowWindow(Child(IDC_DESKTOP_QUICK_WIDEWND), SW_SHOW);
    Environment::SetOper(SS_OPER_PARK);
    Event(MSG_OPER_CHANGED);
    EXPECT_EQ(status->gpsStatus, 0);
    EXPECT_EQ(status->gpsSpeed, 0.0);
    EXPECT_EQ(status->gpsLatitude, 0.0);
    EXPECT_EQ(status->gpsLongitude, 0.0);
    EXPECT_EQ(status->gpsAlarm, 1);
    EXPECT_FALSE(Environment::m_bool_gps_ctrl);
    EXPECT_FALSE(Environment::m_FlagRecRestart);
    EXPECT_FALSE(IsWindowVisible(Child(IDC_DESKTOP_QUICK_WIDEWND)));
    // Parking leaves the timer off, so finding it armed at the end can only come from the menu
    // event.
    EXPECT_FALSE(TimerArmed());

    Environment::SetOper(SS_OPER_MENU);
    Event(MSG_OPER_CHANGED);
    EXPECT_NE(m_Root->read("/mnt/sdcard/Configs/vexmora.log").find("[MODE        ] MENU"), std::string::npos);
    EXPECT_TRUE(TimerArmed());
}

TEST_F(ProcessTest, ToParkHidesTheBarsAndStopsTheScreenTimersExpiry) {
    // The quick bar is hidden when a desktop starts, so all three are shown first; otherwise its
    // check would pass without the event doing anything.
    for (int id : {IDC_DESKTOP_TITLEWND, IDC_DESKTOP_STATUSWND, IDC_DESKTOP_QUICK_WIDEWND}) ShowWindow(Child(id), SW_SHOW);
    Event(MSG_TOPARK_READY);
    for (int id : {IDC_DESKTOP_TITLEWND, IDC_DESKTOP_STATUSWND, IDC_DESKTOP_QUICK_WIDEWND})
        EXPECT_FALSE(IsWindowVisible(Child(id))) << id;
    EXPECT_TRUE(m_Desktop->m_flagParkReady);
    EXPECT_TRUE(TimerArmed());
}

TEST_F(ProcessTest, BuffersReadyDropTheLogoAndAStartInParkingComesBackAsToPark) {
    const struct {
        int acc;
        int ready;
        int bootComplete;
        bool toPark;
    } cases[] = {{0, 1, 0, true}, {0, 0, 1, false}, {1, 1, 0, false}};
    for (const auto& c : cases) {
        Fresh();
        getSysStatus()->systemACC = c.acc;
        getSysStatus()->bootComplete = 1;   // as the encoder-control task sets it with the buffers
        Event(MSG_BUFFERREADY, c.ready, c.bootComplete);
        kit_test::Drain();
        const Requests gui = Read(TASK_KEY_GUI);
        // The change to parking is not made inside the handler but sent to the GUI's own queue. It
        // needs the ignition off and the first argument set; dropping either leaves the queue
        // empty.
        const Requests want = c.toPark ? Requests{{CMD_NOTIFY, MSG_TOPARK_READY}} : Requests{};
        EXPECT_EQ(gui, want) << c.acc << c.ready;
        EXPECT_EQ(IsWindowEnabled(Desktop()) != 0, c.toPark) << c.acc << c.ready;
        EXPECT_EQ(WindowSpy::Got(MSG_DESKTOP_DTSTATUS, 0, 0), c.ready != 0);
        const std::vector<uint16_t> screen = mg_screen_pixels();
        // Both points lie outside the title bar, the status window and the quick bar, so they show
        // the desktop's own background. The second is the last pixel of the 480 by 320 screen.
        EXPECT_EQ(kit_test::ScreenAt(screen, 300, 200), 0x2926);   // the colour key's colour
        EXPECT_EQ(kit_test::ScreenAt(screen, 479, 319), 0x2926);
    }
}
}  // namespace

namespace {
TEST_F(ProcessTest, TheGpsStartDoesNothingOnceTheDesktopIsGone) {
    board_clock_reset(1000);
    Environment::SetOper(SS_OPER_DRIVE);
    Event(MSG_OPER_CHANGED);
    // Destroys the desktop while its GPS start is still waiting. The flag is global, so a late
    // start would be seen even though a new desktop has taken over.
    DestroyDesktop();
    MakeDesktop();   // another desktop, another window
    gui_test::PumpPolled([] { return false; }, 1500);
    EXPECT_FALSE(Environment::m_bool_gps_ctrl);
}
}  // namespace
