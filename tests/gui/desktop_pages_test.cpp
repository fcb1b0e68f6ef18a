// The quick bar's commands with both settings stores read back, taps on the live view, the
// display layout and the page router, with a recording message box and the encoder-control
// and main tasks' queues read back.

#include "gui_fixture.h"
#include "recording_msgbox.h"

#include "framework/camera_hooks/camera_hooks.h"
#include "framework/settings/NandConfig.h"
#include "gui/ScreenTimer.h"
#include "minigui/control.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"

#include "gui/PageFactory.h"
#include "recorder/pipeline_stand_in.h"

#include <cstring>

namespace {
// A page of the router's table: a bare window that notes its deletion.
std::atomic<int> g_PagesDeleted{0};
// Each instance owns one main window. Run creates it with Proc as its procedure, and the
// destructor destroys it and raises g_PagesDeleted, so a test can tell a page that has only left
// its slot from one that is really deleted.
class TestPage : public CMenuBase {
public:
    HWND Run(int parent) {
        // The braces zero every field not set below, so the template brings no child controls and
        // the page is an empty 480 by 320 window.
        DLGTEMPLATE tmpl{};
        tmpl.dwStyle = WS_VISIBLE;
        tmpl.w = 480;
        tmpl.h = 320;
        tmpl.caption = "TestPage";
        return RunPage(&tmpl, Proc, parent);
    }
    ~TestPage() override {
        // The window can already be gone when the object is deleted, and IsWindow keeps it from
        // being destroyed twice. The count goes up in both cases, since it counts objects and not
        // windows.
        if (IsWindow(m_hWnd)) DestroyMainWindow(m_hWnd);
        ++g_PagesDeleted;
    }

private:
    // Static because a window procedure has no this pointer. The object is found again through the
    // window's additional data, which is read back as a CMenuBase pointer, and PageProc does the
    // rest.
    static int Proc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
        return PageProc(reinterpret_cast<CMenuBase*>(GetWindowAdditionalData(hWnd)), hWnd, message, wParam, lParam);
    }
};
}  // namespace

// This binary's pages of their own files (the GUI library's makers are not linked).
CMenuBase* NewPlayerPage(int parent) {
    // The page is handed out as a raw pointer and nothing here keeps or frees it, so whoever
    // called the maker has to delete it. The handle Run returns is dropped, because tests ask the
    // page itself through GetHandle.
    auto* page = new TestPage();
    page->Run(parent);
    return page;
}
// Both makers build the same TestPage, so g_PagesDeleted counts players and browsers together. A
// test that opens both has to work out from the total which one went.
CMenuBase* NewBrowserPage(int parent) { return NewPlayerPage(parent); }

namespace {
constexpr const char* kNand = "/dev/vendor_storage.d/item6.bin";
constexpr const char* kSettings = "/mnt/sdcard/Configs/sysenv.cfg";

// The camera count that the installed hook reports. A test changes the layout cycle by writing
// this variable, and SetUp puts it back to 2 so that no test inherits another's count.
int g_Channels = 2;
int Channels() { return g_Channels; }

// Keeps only the command numbers, in the order of the queue. Reading takes the messages out, which
// SetUp uses to empty both queues, so a check sees just what was sent since the last call.
std::vector<int> Commands(int key) {
    std::vector<int> out;
    for (const CMessage& m : gui_test::ReadQueue(key)) out.push_back(m.GetCommand());
    return out;
}

std::atomic<int> g_LinkStarts{0}, g_LinkStops{0};

// Starts each test from a booted desktop in drive state and normal mode, with the ignition and
// backlight on, two cameras and nothing pending. The helpers below call the desktop's handlers
// directly and read the settings back from the files, so a value changed only in memory does not
// pass.
class PagesTest : public gui_test::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // Static, so the address handed to camera_hooks_install stays valid after SetUp returns.
        // Channels reads g_Channels at each call, so a test can change the count without
        // installing the hooks again.
        static const camera_hooks hooks{Channels, nullptr, nullptr};
        camera_hooks_install(&hooks);
        g_Channels = 2;
        MakeDesktop();
        getSysStatus()->bootComplete = 1;
        getSysStatus()->systemACC = 1;
        getSysStatus()->backlightOn = 1;
        m_Desktop->BufferReady(0, 1);
        // The tests take a disabled desktop as the sign of an open page, so it has to start
        // enabled.
        EnableWindow(Desktop(), TRUE);
        Environment::SetOper(SS_OPER_DRIVE);
        Environment::SetSysOper(SS_OPER_DRIVE);
        Environment::SetMode(ENV_MODE_NORMAL);
        Environment::m_sameModeCount = 1;
        // Building the desktop can leave messages, notices and commands behind. The messages are
        // handled first because they may add to the other two, which are emptied after that.
        // Without this the tests that expect exactly one notice or one command would count the
        // leftovers.
        kit_test::Drain();
        TakeShown();
        Commands(TASK_KEY_ENDECODER);
        Commands(TASK_KEY_MAIN);
        // Removed last, so that a timer found later must have been installed by the test's own
        // actions. The player test relies on this when it checks that the screen timer was not
        // re-armed.
        KillTimer(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER);
    }
    void TearDown() override {
        // The hooks go before the base class tears the desktop down, so the table is no longer
        // installed when the next fixture starts.
        camera_hooks_install(nullptr);
        DesktopTest::TearDown();
    }
    // The records as the two stores hold them: the NAND item is the record, the settings file
    // a 4-byte header and the record.
    SysNandParam StoredNand() const {
        // A missing file, or one shorter than the record, leaves every field at zero. The size is
        // checked first so that memcpy cannot read past the end of the string.
        SysNandParam rec{};
        const std::string file = m_Root->read(kNand);
        if (file.size() >= sizeof rec) memcpy(&rec, file.data(), sizeof rec);
        return rec;
    }
    SysParam StoredSys() const {
        SysParam rec{};
        const std::string file = m_Root->read(kSettings);
        // The size check counts the 4 header bytes as well, since the copy starts at byte 4 and
        // needs the whole record after it. A shorter file gives a zeroed record, as in StoredNand.
        if (file.size() >= 4 + sizeof rec) memcpy(&rec, file.data() + 4, sizeof rec);
        return rec;
    }
    // Calls the handler as the quick bar's window would, with notification code 0 for a click. It
    // runs to its end before returning, so the caller can check the results without pumping
    // messages.
    void Press(int id) { m_Desktop->OnCommand(Child(IDC_DESKTOP_QUICK_WIDEWND), id, 0); }
    // Only the release of the button is delivered, at x 200 and y 150 packed into one LPARAM. The
    // layout changes on the release, so no press is needed first.
    void Tap() { m_Desktop->OnButtonUp(0, MAKELONG(200, 150)); }
    bool Visible(int id) { return IsWindowVisible(Child(id)); }
};

TEST_F(PagesTest, QuickBarSettingsToggleInBothStoresWithTheirNotices) {
    struct Case {
        int id;
        const char* on;
        const char* off;
        // The two stores use different record types, so each case brings one reader per type. Both
        // readers return int, which lets the loop compare the values whatever type the fields
        // have.
        std::function<int(const SysNandParam&)> nand;
        std::function<int(const SysParam&)> sys;
    };
    const Case cases[] = {
        {IDC_QUICK_PARK, "msgbox/enable_parking.bmp", "msgbox/disable_parking.bmp",
         [](const SysNandParam& n) { return int(n.parkRecordOn); }, [](const SysParam& s) { return int(s.parkRecordOn); }},
        {IDC_QUICK_MIC, "msgbox/enable_voice.bmp", "msgbox/disable_voice.bmp",
         [](const SysNandParam& n) { return int(n.micStatus); }, [](const SysParam& s) { return int(s.micStatus); }},
    };
    for (const Case& c : cases) {
        // Two presses take the setting through both directions from whatever it holds at first,
        // for example 0 to 1 and back to 0, so both notices are seen and the setting ends as it
        // began.
        for (int round = 0; round < 2; ++round) {
            const int before = c.nand(*getNandConfig());
            Press(c.id);
            const int now = c.nand(*getNandConfig());
            // Works because the setting is either 0 or 1. Comparing with the value read before the
            // press means the test need not know the default.
            EXPECT_EQ(now, 1 - before) << c.id;
            EXPECT_EQ(c.nand(StoredNand()), now) << c.id;
            EXPECT_EQ(c.sys(StoredSys()), now) << c.id;
            const auto shown = TakeShown();
            // An assertion and not an expectation, because shown[0] is read next and an empty list
            // would make that an invalid access.
            ASSERT_EQ(shown.size(), 1u) << c.id;
            EXPECT_EQ(shown[0], (Shown{now ? c.on : c.off, true, MSGBOX_BOX, 2, 0, {}}));
            // The parking button carries a second field along: parkRearOn becomes 0 when parking
            // recording goes on and 2 when it goes off, in both stores. The microphone has no such
            // companion.
            if (c.id == IDC_QUICK_PARK) {
                EXPECT_EQ(int(StoredNand().parkRearOn), now ? 0 : 2);
                EXPECT_EQ(StoredSys().parkRearOn, now ? 0 : 2);
            }
        }
    }
    // The fold button: 70 wide folded, 423 open, with its skin, in both stores.
    for (int folded : {1, 0}) {
        // The first press is expected to fold the bar, so this loop needs the bar to be open when
        // it starts. The second press opens it again.
        Press(IDC_QUICK_QUICK);
        RECT rc;
        GetWindowRect(Child(IDC_DESKTOP_QUICK_WIDEWND), &rc);
        EXPECT_EQ(RECTW(rc), folded ? 70 : 423);
        EXPECT_EQ(int(StoredNand().quickFold), folded);
        EXPECT_EQ(StoredSys().quickFold, folded);
        EXPECT_STREQ(reinterpret_cast<const char*>(GetWindowElementAttr(Child(IDC_QUICK_QUICK), WE_ATTR_BKPICTURE)),
                     folded ? "./desktop/quick.bmp" : "./desktop/quick_unfold.bmp");
    }
    EXPECT_TRUE(TakeShown().empty());
    // A notification other than a click does nothing.
    m_Desktop->OnCommand(Child(IDC_DESKTOP_QUICK_WIDEWND), IDC_QUICK_PARK, 1);
    EXPECT_TRUE(TakeShown().empty());
}

TEST_F(PagesTest, WifiWithoutAnAdapterEndsOffInBothStores) {
    // Both records in memory start as on, so the 0 expected from getNandConfig afterwards can only
    // come from the press.
    getNandConfig()->WifiOn = 1;
    getSysParam()->WifiOn = 1;
    Press(IDC_QUICK_WIFI);
    EXPECT_EQ(int(getNandConfig()->WifiOn), 0);
    EXPECT_EQ(int(StoredNand().WifiOn), 0);
    EXPECT_EQ(StoredSys().WifiOn, 0);
    const auto shown = TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (Shown{"msgbox/wifi_fail.bmp", true, MSGBOX_BOX, 2, 0, {}}));
}

TEST_F(PagesTest, MenuIsRefusedWithWifiOnAndElseStopsRecordingForTheMenu) {
    getNandConfig()->WifiOn = 1;
    // Set beforehand so that the two presses can be told apart by it: a refused one leaves it
    // true, an accepted one clears it.
    Environment::m_FlagRecRestart = true;
    Press(IDC_QUICK_MENU);
    auto shown = TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (Shown{"msgbox/wifi_ctrl.bmp", true, MSGBOX_BOX, 3, 0, {}}));
    // A refusal must leave no trace apart from its notice: no stop command, the restart flag kept
    // and the page state still 0, otherwise recording would stop for a menu that does not open.
    EXPECT_TRUE(Commands(TASK_KEY_ENDECODER).empty());
    EXPECT_TRUE(Environment::m_FlagRecRestart);
    EXPECT_EQ(GetWindowElementAttr(Desktop(), ATTR_PAGE_STATE), 0u);

    getNandConfig()->WifiOn = 0;
    // The record button is disabled by hand, so that finding it enabled below shows the menu press
    // did it.
    SendMessage(Child(IDC_QUICK_REC), BM_ENABLE, 0, 0);
    Press(IDC_QUICK_MENU);
    shown = TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (Shown{"msgbox/record_stop.bmp", false, MSGBOX_BOX, 3, 0, {}}));
    // Accepting the press only begins the change. The stop command is queued, the page state is 1
    // and m_DlgID already names the menu, but the request to the main task waits until OnVideoStop
    // is called.
    EXPECT_EQ(Commands(TASK_KEY_ENDECODER), std::vector<int>{CMD_ENCORD_STOP});
    EXPECT_FALSE(Environment::m_FlagRecRestart);
    EXPECT_EQ(GetWindowElementAttr(Desktop(), ATTR_PAGE_STATE), 1u);
    EXPECT_EQ(CQDesktop::m_DlgID.load(), ID_MENU_DIALOG);
    EXPECT_TRUE(IsWindowEnabled(Child(IDC_QUICK_REC)));
    // The pipeline's stop then asks the main task for the menu.
    m_Desktop->OnVideoStop(0, 0);
    const auto main = gui_test::ReadQueue(TASK_KEY_MAIN);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].GetCommand(), CMD_OPER_CHANGE);
}

TEST_F(PagesTest, RecIsDroppedOutsideNormalRecordingOrBeforeTheBuffers) {
    struct Case {
        int mode, ready;
    };
    // Each case breaks the conditions in its own way: event mode with buffers ready, normal mode
    // without buffers, and park mode with buffers ready. Normal mode alone is therefore not enough
    // for the button to act.
    for (Case c : {Case{ENV_MODE_EVENT, 1}, Case{ENV_MODE_NORMAL, 0}, Case{ENV_MODE_PARK, 1}}) {
        Environment::SetMode(c.mode);
        getSysStatus()->bufferReady = c.ready;
        // The capture encloses just the press, so the text searched below belongs to this case. It
        // must be ended before the next round, because gtest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        Press(IDC_QUICK_REC);
        const std::string out = testing::internal::GetCapturedStdout();
        char want[64];
        // The mode is printed in upper-case hexadecimal, as the desktop prints it. The longest
        // result is 50 characters plus the terminator, which fits the 64 bytes.
        snprintf(want, sizeof want, "drop manual event: SS: %X Ready: %d", c.mode, c.ready);
        // Searches for the text anywhere in the output, so other lines printed during the press do
        // no harm.
        EXPECT_NE(out.find(want), std::string::npos) << out;
        EXPECT_TRUE(IsWindowEnabled(Child(IDC_QUICK_REC)));
    }
}

// Each tap starts from the layout the previous one left, so the expected lists are walks through
// the cycle. With two cameras the fifth tap returns to the layout of the first; with one camera
// the taps alternate between the clock and the front view.
TEST_F(PagesTest, TapsCycleTheLayoutByTheCameraCount) {
    struct Case {
        int channels;
        std::vector<int> layouts;
    };
    const Case cases[] = {
        {2, {QDESKTOP_STATUS_FRONT, QDESKTOP_STATUS_REAR, QDESKTOP_STATUS_CLOCK, QDESKTOP_STATUS_PIP_FRONT,
             QDESKTOP_STATUS_FRONT}},
        {1, {QDESKTOP_STATUS_CLOCK, QDESKTOP_STATUS_FRONT, QDESKTOP_STATUS_CLOCK}},
    };
    for (const Case& c : cases) {
        g_Channels = c.channels;
        // The start has to be the layout just before the first one in the list: PIP for two
        // cameras, whose next step is the front view, and the front view for one camera, whose
        // next step is the clock.
        getSysStatus()->dtStatus = c.channels == 2 ? QDESKTOP_STATUS_PIP_FRONT : QDESKTOP_STATUS_FRONT;
        ShowWindow(Child(IDC_DESKTOP_QUICK_WIDEWND), SW_SHOW);
        for (int want : c.layouts) {
            // Away from the clock, a hidden quick bar is only shown by the tap.
            if (getSysStatus()->dtStatus != QDESKTOP_STATUS_CLOCK && !Visible(IDC_DESKTOP_QUICK_WIDEWND)) {
                // This extra tap is spent on bringing the bar back. It must leave dtStatus alone,
                // or the list of expected layouts would fall out of step with the taps.
                const int before = getSysStatus()->dtStatus;
                Tap();
                EXPECT_TRUE(Visible(IDC_DESKTOP_QUICK_WIDEWND));
                EXPECT_EQ(getSysStatus()->dtStatus, before);
            }
            // Throws away the display calls recorded so far, so that the comparison below sees the
            // calls of this one tap.
            stand_in::take();
            Tap();
            EXPECT_EQ(getSysStatus()->dtStatus, want) << c.channels;
            // Front main with each camera window shown or hidden by the layout.
            const std::vector<std::vector<std::string>> calls = {
                {"display_switch_to_front 3", "display_show 3 1", "display_show 4 1"},
                {"display_switch_to_front 3", "display_show 3 1", "display_show 4 0"},
                {"display_switch_to_front 4", "display_show 3 0", "display_show 4 1"},
                {"display_switch_to_front 3", "display_show 3 0", "display_show 4 0"},
            };
            // The layout value itself is the index, so the rows must stay in the numeric order of
            // the QDESKTOP_STATUS constants. The whole list is compared, so an extra display call
            // or a different order fails as well.
            EXPECT_EQ(stand_in::take(), calls[want]) << want;
            const bool clock = want == QDESKTOP_STATUS_CLOCK;
            EXPECT_EQ(Visible(IDC_DESKTOP_TITLEWND), !clock);
            EXPECT_EQ(Visible(IDC_DESKTOP_QUICK_WIDEWND), !clock);
            EXPECT_TRUE(Visible(IDC_DESKTOP_STATUSWND));
            uint16_t key;
            // Only the result counts here: a colour key is set in every layout but the clock. The
            // value written to key is not checked.
            EXPECT_EQ(mg_screen_get_color_key(&key), !clock);
        }
    }
}

TEST_F(PagesTest, TapsWithTheLcdOffOrHotOrParked) {
    // The bar starts hidden with the backlight off, so the first tap has two things to wake. It
    // must do that without also moving on from the PIP layout.
    ShowWindow(Child(IDC_DESKTOP_QUICK_WIDEWND), SW_HIDE);
    getSysStatus()->backlightOn = 0;
    getSysStatus()->dtStatus = QDESKTOP_STATUS_PIP_FRONT;
    Tap();
    EXPECT_TRUE(Visible(IDC_DESKTOP_QUICK_WIDEWND));
    EXPECT_EQ(getSysStatus()->dtStatus, QDESKTOP_STATUS_PIP_FRONT);
    // The backlight need not change within the tap itself, so the test keeps pumping messages and
    // polls with a limit of 3000 instead of reading once.
    EXPECT_TRUE(gui_test::PumpPolled([&] { return Backlight().find('7') != std::string::npos; }, 3000));

    getSysStatus()->backlightOn = 1;
    // The quick bar is visible since the first tap, so an ordinary tap would now move the layout
    // on. That it stays at PIP shows that the thermal mode holds it back.
    Environment::m_ThermalLCDMode = 1;
    Tap();
    EXPECT_EQ(getSysStatus()->dtStatus, QDESKTOP_STATUS_PIP_FRONT);
    // Cleared before the park state is set, so that the last tap is held back by the park state
    // alone.
    Environment::m_ThermalLCDMode = 0;
    Environment::SetSysOper(SS_OPER_PARK);
    Tap();
    EXPECT_EQ(getSysStatus()->dtStatus, QDESKTOP_STATUS_PIP_FRONT);
}

TEST_F(PagesTest, LayoutInParkOnlyHidesTheBarsAndTheTimerForcesTheClock) {
    Environment::SetOper(SS_OPER_PARK);
    getSysStatus()->dtStatus = QDESKTOP_STATUS_FRONT;
    ShowWindow(Child(IDC_DESKTOP_QUICK_WIDEWND), SW_SHOW);
    // In park the layout update hides the title and status windows but leaves the quick bar, shown
    // just before, as it is. It also leaves no colour key, although the front layout has one while
    // driving.
    m_Desktop->UpdateDtStatus(false);
    EXPECT_FALSE(Visible(IDC_DESKTOP_TITLEWND));
    EXPECT_FALSE(Visible(IDC_DESKTOP_STATUSWND));
    EXPECT_TRUE(Visible(IDC_DESKTOP_QUICK_WIDEWND));
    EXPECT_FALSE(mg_screen_get_color_key(nullptr));

    Environment::SetOper(SS_OPER_DRIVE);
    // The layout is still the front view here, so the clock comes from the 1 in wParam.
    // SendMessage returns after the handler has run, so the windows can be checked at once.
    SendMessage(Desktop(), MSG_DESKTOP_DTSTATUS, 1, 0);
    EXPECT_EQ(getSysStatus()->dtStatus, QDESKTOP_STATUS_CLOCK);
    EXPECT_FALSE(Visible(IDC_DESKTOP_QUICK_WIDEWND));
    EXPECT_TRUE(Visible(IDC_DESKTOP_STATUSWND));
}

TEST_F(PagesTest, RouterOpensOnlyWhatIsAskedAndTheTouchResetOpensNothing) {
    Environment::g_pwk_touch = true;
    // With g_pwk_touch set the request goes part of the way: recording is told to stop and the
    // title bar is hidden, but no page is made, the page state stays 0 and no notice appears.
    m_Desktop->OnGotoOtherPage(0, ID_TOUCH_DIALOG);
    EXPECT_EQ(Commands(TASK_KEY_ENDECODER), std::vector<int>{CMD_ENCORD_STOP});
    EXPECT_EQ(m_Desktop->m_pTouch, nullptr);
    EXPECT_EQ(GetWindowElementAttr(Desktop(), ATTR_PAGE_STATE), 0u);
    EXPECT_FALSE(Visible(IDC_DESKTOP_TITLEWND));
    EXPECT_TRUE(TakeShown().empty());
    // The flag is global, so it is cleared before the ordinary requests below, which would
    // otherwise run under the touch reset too.
    Environment::g_pwk_touch = false;

    // Ids outside the table: only recorded.
    for (int id : {99, int(ID_MAX_DIALOG)}) {
        // For this message wParam is the page that asks and lParam the page wanted. No page is
        // made for these ids, so the desktop must stay enabled; a disabled one would have nothing
        // above it to take input.
        SendMessage(Desktop(), MSG_DESKTOP_CREATE_DIALOG, ID_DESKTOP_DIALOG, id);
        EXPECT_EQ(CQDesktop::m_DlgID.load(), id);
        EXPECT_TRUE(IsWindowEnabled(Desktop()));
    }
    EXPECT_EQ(m_Desktop->m_pTime, nullptr);
    // A page of the table is made into its slot, and goes again at a close that stays off
    // the live view.
    SendMessage(Desktop(), MSG_DESKTOP_CREATE_DIALOG, ID_DESKTOP_DIALOG, ID_TIME_DIALOG);
    ASSERT_NE(m_Desktop->m_pTime, nullptr);
    EXPECT_FALSE(IsWindowEnabled(Desktop()));
    // In a close message lParam is the page that goes and wParam the page to go to. With 0 in
    // wParam the desktop does not return to the live view.
    SendMessage(Desktop(), MSG_DESKTOP_CLOSE_DIALOG, 0, ID_TIME_DIALOG);
    EXPECT_EQ(m_Desktop->m_pTime, nullptr);

    // The browser: posted, without the stop notice.
    m_Desktop->OnGotoOtherPage(0, ID_BROWSER_DIALOG);
    // At this point only the stop command and the page state show the request. The page itself is
    // made when the posted message is handled, which is why the slot and m_DlgID are checked after
    // the drain.
    EXPECT_EQ(Commands(TASK_KEY_ENDECODER), std::vector<int>{CMD_ENCORD_STOP});
    EXPECT_TRUE(TakeShown().empty());
    EXPECT_EQ(GetWindowElementAttr(Desktop(), ATTR_PAGE_STATE), 1u);
    kit_test::Drain();
    EXPECT_EQ(CQDesktop::m_DlgID.load(), ID_BROWSER_DIALOG);
    EXPECT_NE(m_Desktop->m_pBrowser, nullptr);
    EXPECT_TRUE(Environment::g_browserAlive);
    EXPECT_FALSE(IsWindowEnabled(Desktop()));
}

TEST_F(PagesTest, ThePageOpensOnceAndGoesAfterItsOwnHandlerReturned) {
    // The counter is shared by all tests of this binary, so it is set to zero before the exact
    // counts below.
    g_PagesDeleted = 0;
    m_Desktop->OnGotoOtherPage(ID_DESKTOP_DIALOG, ID_PLAYER_DIALOG);
    ASSERT_NE(m_Desktop->m_pPlayer, nullptr);
    EXPECT_TRUE(Environment::g_playerAlive);
    // The handle is kept because the slot is emptied by the close and the object deleted later.
    // IsWindow can still be asked about the handle then.
    const HWND page = m_Desktop->m_pPlayer->GetHandle();
    EXPECT_TRUE(IsWindow(page));
    EXPECT_EQ(CMenuBase::GetActiveHandle(), page);
    EXPECT_FALSE(IsWindowEnabled(Desktop()));
    // While the player lives the screen timer is not re-armed.
    EXPECT_FALSE(IsTimerInstalled(HWND_DESKTOP, CScreenTimer::IDT_GUI_TIMER));
    CMenuBase* first = m_Desktop->m_pPlayer;
    // Asking again for a page that is already open must keep the same object. A second one would
    // overwrite the slot and leave the first without an owner.
    SendMessage(Desktop(), MSG_DESKTOP_CREATE_DIALOG, ID_DESKTOP_DIALOG, ID_PLAYER_DIALOG);
    EXPECT_EQ(m_Desktop->m_pPlayer, first);
    TakeShown();

    // The page asks for the live view from its own handler: it must still exist on return.
    SendMessage(Desktop(), MSG_DESKTOP_CLOSE_DIALOG, ID_DESKTOP_DIALOG, ID_PLAYER_DIALOG);
    // The close has two stages. The slot is emptied and the desktop enabled again at once, while
    // window and object live on until the queue is drained, when the count goes from 0 to 1.
    // Deleting at once would pull the page away from under its own running handler.
    EXPECT_EQ(m_Desktop->m_pPlayer, nullptr);
    EXPECT_TRUE(IsWindow(page));
    EXPECT_EQ(g_PagesDeleted, 0);
    EXPECT_TRUE(IsWindowEnabled(Desktop()));
    EXPECT_EQ(CMenuBase::GetActiveHandle(), Desktop());
    EXPECT_EQ(CQDesktop::m_DlgID.load(), ID_DESKTOP_DIALOG);
    EXPECT_EQ(GetWindowElementAttr(Desktop(), ATTR_PAGE_STATE), 0u);
    kit_test::Drain();
    EXPECT_EQ(g_PagesDeleted, 1);
    EXPECT_FALSE(IsWindow(page));

    // Page to page: the browser shown deletes the player that asked for it, once.
    m_Desktop->OnGotoOtherPage(ID_DESKTOP_DIALOG, ID_PLAYER_DIALOG);
    // The player is named in wParam as the page that asks, so it is the one removed once the
    // browser is open.
    SendMessage(Desktop(), MSG_DESKTOP_CREATE_DIALOG, ID_PLAYER_DIALOG, ID_BROWSER_DIALOG);
    EXPECT_TRUE(Environment::g_browserAlive);
    kit_test::Drain();
    EXPECT_EQ(m_Desktop->m_pPlayer, nullptr);
    EXPECT_NE(m_Desktop->m_pBrowser, nullptr);
    // One deletion from the first half and one here make 2. A total of 3 would mean that the
    // browser went too or the player was deleted twice.
    EXPECT_EQ(g_PagesDeleted, 2);
}

TEST_F(PagesTest, ReturnToTheLiveViewStartsRecordingWithTheNoticeOncePerDrivePeriod) {
    struct Step {
        int page;
        bool clearRestart;   // a park entry or MENU between the returns
        bool start;
        bool notice;
    };
    // The notice follows m_FlagRecRestart. In the first step it is false, so start and notice come
    // together and it turns true; the second gets only the start; leaving calibration gives
    // neither; clearing it in the fourth brings the notice back.
    const Step steps[] = {
        {ID_MENU_DIALOG, false, true, true},
        {ID_MENU_DIALOG, false, true, false},
        {ID_CALIB_DIALOG, false, false, false},
        {ID_MENU_DIALOG, true, true, true},
    };
    for (const Step& s : steps) {
        if (s.clearRestart) Environment::m_FlagRecRestart = false;
        CMenuBase* calib = nullptr;
        // The slot is filled by hand with a bare page, which the desktop takes over. After the
        // close calib serves only as a yes or no and is not dereferenced, since the object may be
        // gone.
        if (s.page == ID_CALIB_DIALOG) m_Desktop->m_pCalib = calib = new CMenuBase();
        m_Desktop->OnCloseDialog(Desktop(), ID_DESKTOP_DIALOG, s.page);
        EXPECT_EQ(Commands(TASK_KEY_ENDECODER), s.start ? std::vector<int>{CMD_ENCORD_START} : std::vector<int>{});
        const auto shown = TakeShown();
        EXPECT_EQ(shown.size(), s.notice ? 1u : 0u) << s.page;
        if (s.notice) {
            EXPECT_EQ(shown[0], (Shown{"msgbox/record_start.bmp", false, MSGBOX_BOX, 3, 0, {}}));
        }
        EXPECT_TRUE(Environment::m_FlagRecRestart);
        if (calib) {
            EXPECT_EQ(m_Desktop->m_pCalib, nullptr);
            EXPECT_TRUE(mg_screen_get_color_key(nullptr));
        }
        // Finishes whatever this close has posted, so that it cannot run during the next step.
        kit_test::Drain();
    }
    // Without the ignition the start comes without its notice.
    Environment::m_FlagRecRestart = false;
    // The flag is cleared as for the first step, so the ignition is the one difference that can
    // explain the missing notice.
    getSysStatus()->systemACC = 0;
    m_Desktop->OnCloseDialog(Desktop(), ID_DESKTOP_DIALOG, ID_MENU_DIALOG);
    EXPECT_TRUE(TakeShown().empty());
    EXPECT_EQ(Commands(TASK_KEY_ENDECODER), std::vector<int>{CMD_ENCORD_START});
}

}  // namespace
