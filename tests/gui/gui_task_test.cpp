// The GUI task: notifications posted to its System V queue reach the desktop window as
// MSG_DESKTOP_PROCESS with their arguments packed, and the phone-link forward speaks only
// for the GPS, camera and thermal events in drive while a phone is connected.

#include "gui_fixture.h"

#include "framework/base/Task.h"
#include "gui/GUITask.h"
#include "gui/QDesktop.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"

#include <mutex>

namespace {
using gui_test::GuiTest;
using gui_test::WindowSpy;

// The hook is called from the task while the test reads the list, so both sides take this lock.
std::mutex g_ForwardLock;
std::vector<std::vector<int>> g_Forwarded;

// Stands in for the phone-link command. A 12-byte argument is three ints, copied during the call
// so that no pointer of the caller is kept; a forwarded GPS event is recorded as {9, 12,
// MSG_GPSFIXED, 4, 6}.
int RecordCommand(int command, void* arg, int size) {
    std::lock_guard<std::mutex> held(g_ForwardLock);
    std::vector<int> call = {command, size};
    if (arg && size == 12) {
        const int* event = static_cast<const int*>(arg);
        call.insert(call.end(), event, event + 3);
    }
    g_Forwarded.push_back(call);
    return 0;
}

// Leaves the list empty, so each check sees just the calls made since the previous take.
std::vector<std::vector<int>> TakeForwarded() {
    std::lock_guard<std::mutex> held(g_ForwardLock);
    return std::exchange(g_Forwarded, {});
}

class GuiTaskTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        board_clock_reset(10);
        // Constructing the task also creates the desktop window, whose creation calls VexmoraMain
        // once.
        m_Task = std::make_unique<CGUITask>(TASK_KEY_GUI);
        ASSERT_TRUE(IsWindow(m_Task->GetHandle()));
        EXPECT_EQ(gui_test::g_MainTaskStarts, 1);
        // The spy goes in before Start, so that no notification can reach the window unrecorded
        // and upset the count Notify relies on.
        WindowSpy::Watch(m_Task->GetHandle(), {MSG_DESKTOP_PROCESS});
        ASSERT_EQ(m_Task->Start(0, 0), 0);
        recorder_hooks hooks{};
        hooks.oKarnCore_Command = RecordCommand;
        recorder_hooks_install(&hooks);
        TakeForwarded();
    }
    void TearDown() override {
        // The task goes first, while the hook it may call is still installed and the window it
        // posts to still exists.
        m_Task.reset();
        recorder_hooks_install(nullptr);
        DestroyMainWindow(CMenuBase::GetDesktopHandle());
        GuiTest::TearDown();
    }
    // Posts one notification and pumps until the desktop has taken every notification posted
    // so far: the task's forward of each came before its successor's post.
    void Notify(int command, intptr_t id, intptr_t p2, intptr_t p3) {
        CTask::PostMessage(TASK_KEY_GUI, command, id, TYPE_BROADCAST, p2, p3);
        // A running total compared with all the spy has seen since Watch. A command that does not
        // reach the desktop must not be posted through here, or the pump would run to its limit.
        ++m_Posted;
        ASSERT_TRUE(gui_test::PumpPolled([&] { return WindowSpy::Count(MSG_DESKTOP_PROCESS) >= m_Posted; }, 2000));
    }
    // The desktop can take a notification before the task has forwarded it. One more notification,
    // itself not forwarded, closes that gap: once it arrives, the forwards of those before it are
    // done.
    void Settle() { Notify(CMD_NOTIFY, MSG_FREESPACE, 0, 0); }

    std::unique_ptr<CGUITask> m_Task;
    size_t m_Posted = 0;
};

TEST_F(GuiTaskTest, NotificationsReachTheDesktopWithTheirArgumentsPacked) {
    // 65541 is 0x10005, so its low half is 5 and with p3 = 7 the packed value is 0x70005. The last
    // row needs more than 32 bits, which shows that an argument passed whole is not cut.
    const struct {
        int command;
        intptr_t id, p2, p3;
        LPARAM want;
    } cases[] = {
        {CMD_NOTIFY, MSG_BUFFERREADY, 65541, 7, (7 << 16) + 5},          // p2 keeps its low half
        {CMD_NOTIFY, MSG_VIDEOPLAY_UPDATETIME, 65541, 9, 65541},          // p2 whole, p3 dropped
        {CMD_NOTIFY, MSG_BUFFERREADY, -1, 0, 0xFFFF},                     // no sign
        {CMD_CAMCHANGED, MSG_CAMCHANGED, 0, 5, 5 << 16},                  // a camera removed
        {CMD_NOTIFY, MSG_BUFFERREADY, 5, 0x12345, (0x2345 << 16) + 5},    // nothing above bit 31
        {CMD_NOTIFY, MSG_VIDEOPLAY_GETIC, static_cast<intptr_t>(0x123456789), 0, 0x123456789},
    };
    for (const auto& c : cases) Notify(c.command, c.id, c.p2, c.p3);
    const auto seen = WindowSpy::Taken();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].wParam, static_cast<WPARAM>(cases[i].id)) << i;
        EXPECT_EQ(seen[i].lParam, cases[i].want) << i;
        // The window procedure must run on the thread that pumps, not on the task's own.
        EXPECT_EQ(seen[i].thread, std::this_thread::get_id()) << i;
    }
    EXPECT_EQ(CQDesktop::PackArguments(MSG_MODENOTIFY, 0x400, 3), 0x400u);
    EXPECT_EQ(CQDesktop::PackArguments(MSG_ADAS_UPDATE, -2, 3), static_cast<LPARAM>(-2));
}

TEST_F(GuiTaskTest, TheForwardSpeaksOnlyInDriveWithAPhoneAndNoFormat) {
    getSysStatus()->netStatus = 1;
    Environment::SetOper(SS_OPER_DRIVE);
    // Five events are posted and three forwarded: the park and ADAS ones must stay silent under
    // the same conditions.
    for (int id : {MSG_TOPARK_READY, MSG_GPSFIXED, MSG_CAMCHANGED, MSG_THERMAL_LCD, MSG_ADAS_CATION})
        Notify(CMD_NOTIFY, id, 4, 6);
    Settle();
    EXPECT_EQ(TakeForwarded(), (std::vector<std::vector<int>>{
                                   {9, 12, MSG_GPSFIXED, 4, 6}, {9, 12, MSG_CAMCHANGED, 4, 6}, {9, 12, MSG_THERMAL_LCD, 4, 6}}));

    const struct {
        int oper;
        bool format, exformat;
        int netStatus;
    } silent[] = {{SS_OPER_PARK, false, false, 1}, {SS_OPER_MENU, false, false, 1}, {SS_OPER_DRIVE, true, false, 1},
                  {SS_OPER_DRIVE, false, true, 1}, {SS_OPER_DRIVE, false, false, 0}};
    // Each row breaks one condition of the case that spoke above and leaves the others as they
    // were, so a silence can be laid to that condition.
    for (const auto& s : silent) {
        Environment::SetOper(s.oper);
        Environment::m_bool_desktop_sd_format = s.format;
        Environment::m_bool_desktop_sd_exformat = s.exformat;
        getSysStatus()->netStatus = s.netStatus;
        Notify(CMD_NOTIFY, MSG_GPSFIXED, 1, 2);
        // An empty list means something only once a forward would have been made.
        Settle();
        EXPECT_TRUE(TakeForwarded().empty()) << s.oper << s.format << s.exformat << s.netStatus;
    }
}

TEST_F(GuiTaskTest, TheDebugCommandIsLoggedAndOthersIgnored) {
    testing::internal::CaptureStdout();
    // Posted directly, since neither command produces a desktop message for Notify to count. The
    // Settle queued behind them shows that both were taken, and its message is the single one
    // counted below.
    CTask::PostMessage(TASK_KEY_GUI, CMD_DEBUG);
    CTask::PostMessage(TASK_KEY_GUI, CMD_POWEROFF, 2, 0, 0, 0);
    Settle();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CMD_DEBUG"), std::string::npos);
    EXPECT_EQ(WindowSpy::Count(MSG_DESKTOP_PROCESS), 1u);
    EXPECT_EQ(m_Task->OnMessage(nullptr), -1);
}
}  // namespace
