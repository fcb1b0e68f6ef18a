// Main windows and dialogs from templates, the button and static controls, taps through the
// input queue, window data, subclassing, hooks and keys.

#include "kit_fixture.h"

#include <string>
#include <vector>

using namespace kit_test;

namespace {

// Opens windows and dialogs, feeds them messages or simulated pointer and key input, and checks
// what their window procedures were told. The procedures write into file-level logs and counters,
// which the tests clear just before the step they measure. Input travels from the dummy device to
// the window queue and is handled once the test pumps that queue, so tests wait for the input
// side, then drain, then look. Control ids and template coordinates are shared by the tests, which
// add the dialog's origin (81, 58) to get screen positions for taps.
constexpr int kOk = 2451;
constexpr int kCancel = 2450;
constexpr int kLabel = 2251;

struct CSeen {
    int message;
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<CSeen> g_Seen;
// Starts true, so the check for "no children yet" needs DlgProc to have really seen MSG_CREATE and
// stored false.
bool g_ChildrenAtCreate = true;

bool Logged(int message) {
    for (const CSeen& s : g_Seen)
        if (s.message == message) return true;
    return false;
}

int CountOf(int message) {
    int n = 0;
    for (const CSeen& s : g_Seen) n += s.message == message;
    return n;
}

int DlgProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    // Paint and erase messages stay out of the log, because repainting would otherwise shift the
    // positions and counts that the tests compare.
    if (message != MSG_PAINT && message != MSG_ERASEBKGND) g_Seen.push_back({message, wparam, lparam});
    // Looks for the OK button at the moment of MSG_CREATE, which shows whether the controls were
    // made before or after that message.
    if (message == MSG_CREATE) g_ChildrenAtCreate = GetDlgItem(hwnd, kOk) != HWND_INVALID;
    return DefaultDialogProc(hwnd, message, wparam, lparam);
}

// Positions are relative to the dialog: the OK button at x 168 starts at screen x 81 + 168 = 249.
CTRLDATA g_Controls[] = {
    {CTRL_BUTTON, WS_VISIBLE | WS_TABSTOP, 37, 147, 113, 61, kCancel, "MSGBOX-CANCEL", 0, 0, nullptr, nullptr},
    {CTRL_BUTTON, WS_VISIBLE | WS_TABSTOP, 168, 147, 113, 61, kOk, "MSGBOX-OK", 0, 0, nullptr, nullptr},
    {CTRL_STATIC, WS_VISIBLE | SS_CENTER, 20, 10, 200, 30, kLabel, "title", 0, 0, nullptr, nullptr},
};

// Counts the pointer messages that reach a button, then lets the kit's procedure run.
int g_ButtonMouse = 0;
// The procedure that was in place before CountingButton. It must be set before a message reaches
// the subclassed button, since CountingButton calls it without a check.
WNDPROC g_KitButton = nullptr;
int CountingButton(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_LBUTTONDOWN || message == MSG_LBUTTONUP) ++g_ButtonMouse;
    return g_KitButton(hwnd, message, wparam, lparam);
}

// Returns a fresh copy, so a test can change a field such as controlnr without touching other
// tests. The count of 3 has to match the entries in g_Controls, and 0x1234 is the additional data
// that tests read back.
DLGTEMPLATE Template() {
    return DLGTEMPLATE{0x08003000, WS_EX_NONE, 81, 58, 318, 230, "MSGBOX", 0, 0, 3, g_Controls, 0x1234};
}

class KitDialog : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        g_Seen.clear();
    }
    // Gives a test a dialog that is already shown, with an empty log. The drain comes before the
    // clear, because the queued show message would otherwise be counted among the test's own
    // messages.
    HWND Open() {
        DLGTEMPLATE t = Template();
        HWND h = CreateMainWindowIndirectParamEx(&t, HWND_DESKTOP, DlgProc, 77, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(HWND_INVALID, h);
        Drain();
        g_Seen.clear();
        return h;
    }
};

TEST_F(KitDialog, CreateAndInitDialogDuringTheCallShowQueuedAfter) {
    DLGTEMPLATE t = Template();
    HWND h = CreateMainWindowIndirectParamEx(&t, HWND_DESKTOP, DlgProc, 77, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(HWND_INVALID, h);
    // Asserted rather than expected, since the next lines index the first two entries.
    ASSERT_GE(g_Seen.size(), 2u);
    EXPECT_EQ(MSG_CREATE, g_Seen[0].message);
    EXPECT_FALSE(g_ChildrenAtCreate);
    EXPECT_EQ(MSG_INITDIALOG, g_Seen[1].message);
    // 77 is the parameter given at creation, and it has to arrive unchanged as the lparam of
    // MSG_INITDIALOG.
    EXPECT_EQ(77u, g_Seen[1].lparam);
    EXPECT_FALSE(Logged(MSG_SHOWWINDOW)) << "the show must wait for the loop";
    EXPECT_EQ(0x1234u, GetWindowAdditionalData(h));
    EXPECT_STREQ("MSGBOX", GetWindowCaption(h));
    EXPECT_NE(HWND_INVALID, GetDlgItem(h, kOk));
    EXPECT_EQ(h, GetParent(GetDlgItem(h, kLabel)));
    Drain();
    EXPECT_EQ(1, CountOf(MSG_SHOWWINDOW));
    EXPECT_TRUE(IsWindowVisible(h));
}

TEST_F(KitDialog, MainWindowCreateRefusalGivesInvalidHandle) {
    // Answers -1 to MSG_CREATE and leaves the rest to the default procedure, so that refusal alone
    // makes creation fail. Having no captures, the lambda converts to a plain function pointer.
    WNDPROC refuse = [](HWND hwnd, int message, WPARAM w, LPARAM l) {
        return message == MSG_CREATE ? -1 : DefaultMainWinProc(hwnd, message, w, l);
    };
    EXPECT_EQ(HWND_INVALID, MakeMain(0, 0, 100, 100, refuse));
    DLGTEMPLATE t = Template();
    EXPECT_EQ(HWND_INVALID, CreateMainWindowIndirectParamEx(&t, 0, refuse, 0, nullptr, nullptr, nullptr, nullptr));
    // DlgProc does not refuse creation, so the invalid handle here comes from the negative control
    // count.
    t.controlnr = -1;
    EXPECT_EQ(HWND_INVALID, CreateMainWindowIndirectParamEx(&t, 0, DlgProc, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(KitDialog, TapsReachOnlyEnabledButtons) {
    // Dialog at (81, 58): OK centre (81+168+56, 58+147+30), Cancel (81+37+56, ...).
    const int okX = 81 + 168 + 56, y = 58 + 147 + 30, cancelX = 81 + 37 + 56;
    struct Case {
        const char* what;
        bool disableOk;
        bool disableDialog;
        bool viaButtonMessage;
        int downX, upX;
        int wantCommand;   // 0: none
    };
    // The sums give okX = 305, cancelX = 174 and y = 235. The last row releases at x 20, left even
    // of the dialog's edge at 81, so a press on OK must not turn into a click.
    const Case cases[] = {
        {"tap on OK", false, false, false, okX, okX, kOk},
        {"tap on Cancel", false, false, false, cancelX, cancelX, kCancel},
        {"OK disabled", true, false, false, okX, okX, 0},
        {"OK disabled by its enable message", true, false, true, okX, okX, 0},
        {"dialog disabled", false, true, false, okX, okX, 0},
        {"released off the button", false, false, false, okX, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dialog for each row keeps the disabled state of one row out of the next.
        HWND h = Open();
        HWND ok = GetDlgItem(h, kOk);
        g_KitButton = SetWindowCallbackProc(ok, CountingButton);
        g_ButtonMouse = 0;
        // The button can be disabled by its own message or through the window call, and both must
        // block taps in the same way.
        if (c.disableOk && c.viaButtonMessage) {
            SendMessage(ok, BM_ENABLE, 0, 0);
        } else if (c.disableOk) {
            EnableWindow(ok, FALSE);
        }
        if (c.disableDialog) EnableWindow(h, FALSE);
        // Messages caused by disabling are handled and dropped here, so the log afterwards holds
        // what the tap produced.
        Drain();
        g_Seen.clear();
        mg_dummy_input_pointer(c.downX, y, IAL_MOUSE_LEFTBUTTON);
        mg_dummy_input_pointer(c.upX, y, 0);
        // The input side has to be idle before the drain. Checking earlier could miss a command,
        // or let a row that wants none pass too soon.
        ASSERT_EQ(0, mg_input_wait_idle(5000));
        Drain();
        if (c.wantCommand) {
            // Exactly one command is required, so a click reported on both press and release would
            // fail. The low word of wparam carries the control id, the high word the notification
            // code, and lparam the button's handle.
            ASSERT_EQ(1, CountOf(MSG_COMMAND));
            for (const CSeen& s : g_Seen) {
                if (s.message != MSG_COMMAND) continue;
                EXPECT_EQ(c.wantCommand, LOWORD(s.wparam));
                EXPECT_EQ(BN_CLICKED, HIWORD(s.wparam));
                EXPECT_EQ(GetDlgItem(h, c.wantCommand), static_cast<HWND>(s.lparam));
            }
        } else {
            EXPECT_EQ(0, CountOf(MSG_COMMAND));
        }
        // The release-off-the-button row is not checked here, because its enabled button does
        // receive the press.
        if (c.disableOk || c.disableDialog) {
            EXPECT_EQ(0, g_ButtonMouse) << "a disabled button gets no taps";
            EXPECT_FALSE(Logged(MSG_LBUTTONUP)) << "nothing falls through";
        }
        DestroyMainWindowIndirect(h);
    }
}

TEST_F(KitDialog, StaticIsLookedThroughAndCoordinatesAreClient) {
    HWND h = Open();
    // The screen point (111, 78) is (30, 20) in the dialog, inside the static that starts at (20,
    // 10). The dialog must get the tap with its own coordinates, not the (10, 10) that the static
    // would see.
    Tap(81 + 30, 58 + 20);   // over the static
    Drain();
    ASSERT_TRUE(Logged(MSG_LBUTTONUP));
    for (const CSeen& s : g_Seen) {
        if (s.message != MSG_LBUTTONUP) continue;
        EXPECT_EQ(30, LOSWORD(s.lparam));
        EXPECT_EQ(20, HISWORD(s.lparam));
    }
    DestroyMainWindowIndirect(h);
}

// A button inside a button, as a bar of buttons: the inner one's click goes to the outer one.
int g_BarCommand = 0;
WNDPROC g_OldButton = nullptr;
// Keeps the id of a command coming from the inner button and ends it there. Other messages go on
// to the procedure that the bar had before, so it still behaves as a button.
int BarProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_COMMAND) {
        g_BarCommand = LOWORD(wparam);
        return 0;
    }
    return g_OldButton(hwnd, message, wparam, lparam);
}

TEST_F(KitDialog, NestedButtonNotifiesItsControlParentThroughSubclass) {
    HWND main = MakeMain(0, 0, 480, 320, nullptr);
    HWND bar = CreateWindowEx(CTRL_BUTTON, "QUICKWND", WS_VISIBLE | WS_CHILD, WS_EX_TRANSPARENT, 2250, 27, 243,
                              423, 70, main, 0);
    HWND rec = CreateWindowEx(CTRL_BUTTON, "REC", WS_VISIBLE | WS_CHILD, WS_EX_TRANSPARENT, 2257, 355, 7, 56, 56,
                              bar, 0);
    ASSERT_NE(HWND_INVALID, rec);
    g_OldButton = SetWindowCallbackProc(bar, BarProc);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowCallbackProc(bar)), BarProc);
    EXPECT_EQ(rec, GetDlgItem(bar, 2257));
    EXPECT_EQ(rec, GetDlgItem(main, 2257)) << "found below the direct children too";
    g_BarCommand = 0;
    // The bar starts at (27, 243) and the inner button at (355, 7) within it, so its corner is at
    // screen (382, 250). The tap lands ten pixels inside, at (392, 260).
    Tap(27 + 355 + 10, 243 + 7 + 10);
    EXPECT_TRUE(PumpUntil([] { return g_BarCommand != 0; }));
    EXPECT_EQ(2257, g_BarCommand);
    DestroyMainWindow(main);
}

TEST_F(KitDialog, ButtonStateFollowsPressAndMessages) {
    HWND h = Open();
    HWND ok = GetDlgItem(h, kOk);
    // The mask keeps the pose part of the state, so other state bits cannot upset the comparison.
    EXPECT_EQ(BST_NORMAL, SendMessage(ok, BM_GETSTATE, 0, 0) & BST_POSE_MASK);
    SendMessage(ok, BM_SETSTATE, 1, 0);
    EXPECT_EQ(BST_PUSHED, SendMessage(ok, BM_GETSTATE, 0, 0) & BST_POSE_MASK);
    // Undoes the pushed state set by message, so the next BST_PUSHED can come only from the
    // pointer press.
    SendMessage(ok, BM_SETSTATE, 0, 0);
    // The point (281, 228) lies within the OK button, which spans x 249 to 361 and y 205 to 265 on
    // the screen.
    mg_dummy_input_pointer(81 + 200, 58 + 170, IAL_MOUSE_LEFTBUTTON);
    ASSERT_EQ(0, mg_input_wait_idle(5000));
    Drain();
    EXPECT_EQ(BST_PUSHED, SendMessage(ok, BM_GETSTATE, 0, 0) & BST_POSE_MASK) << "held down";
    mg_dummy_input_pointer(81 + 200, 58 + 170, 0);
    ASSERT_EQ(0, mg_input_wait_idle(5000));
    Drain();
    EXPECT_EQ(BST_NORMAL, SendMessage(ok, BM_GETSTATE, 0, 0) & BST_POSE_MASK);
    EnableWindow(ok, FALSE);
    EXPECT_EQ(BST_DISABLE, SendMessage(ok, BM_GETSTATE, 0, 0) & BST_POSE_MASK);
    DestroyMainWindowIndirect(h);
}

TEST_F(KitDialog, DataAttributesAndDeadHandles) {
    HWND h = Open();
    int object = 0;
    // This cast compiles only where DWORD is wide enough to hold a pointer.
    DWORD pointer = reinterpret_cast<DWORD>(&object);
    // The setter returns the value it replaces, here the 0x1234 from the template.
    EXPECT_EQ(0x1234u, SetWindowAdditionalData(h, pointer));
    EXPECT_EQ(pointer, GetWindowAdditionalData(h)) << "a 64-bit pointer survives";
    SetWindowAdditionalData2(h, 105);
    EXPECT_EQ(105u, GetWindowAdditionalData2(h));
    for (int id : {0x2000000, 0x4000000, 0x8000000}) {
        EXPECT_EQ(0u, GetWindowElementAttr(h, id)) << "unset reads 0";
        // The setter must return the old value, 0 for an unset attribute, and the getter then
        // gives 0x301.
        EXPECT_EQ(0u, SetWindowElementAttr(h, id, (3u << 8) | 1));
        EXPECT_EQ((3u << 8) | 1, GetWindowElementAttr(h, id));
    }

    std::vector<HWND> seen{h};
    ASSERT_TRUE(DestroyMainWindowIndirect(h));
    for (int i = 0; i < 3; ++i) {
        HWND again = Open();
        // Each new handle is compared with all earlier ones, not just the last, so a handle coming
        // back after a few rounds is caught too.
        for (HWND old : seen) EXPECT_NE(old, again) << "handles are never reused";
        seen.push_back(again);
        DestroyMainWindowIndirect(again);
    }
    // The oldest handle is used, after three more dialogs have come and gone, so a recycled slot
    // would show up as a live window. Each call below has to report failure in its own way: FALSE,
    // an error code, 0 or null.
    HWND dead = seen.front();
    EXPECT_FALSE(IsWindow(dead));
    EXPECT_FALSE(ShowWindow(dead, SW_SHOW));
    EXPECT_FALSE(EnableWindow(dead, TRUE));
    EXPECT_EQ(ERR_INV_HWND, PostMessage(dead, MSG_USER, 0, 0));
    EXPECT_EQ(ERR_INV_HWND, SendMessage(dead, MSG_USER, 0, 0));
    EXPECT_EQ(0u, GetWindowAdditionalData(dead));
    EXPECT_EQ(nullptr, GetWindowCaption(dead));
    EXPECT_FALSE(DestroyMainWindow(dead));
    EXPECT_EQ(HDC_INVALID, GetClientDC(dead));
}

struct CHookSeen {
    HWND target;
    int message;
    int x, y;
};
std::vector<CHookSeen> g_Hooked;
int g_HookAnswer = HOOK_GOON;
// The context is a marker value that is compared and never dereferenced. The test chooses the
// answer, which decides whether the message may go on to the window.
int Hook(void* context, HWND target, int message, WPARAM, LPARAM lparam) {
    EXPECT_EQ(reinterpret_cast<void*>(0x5), context);
    g_Hooked.push_back({target, message, LOSWORD(lparam), HISWORD(lparam)});
    return g_HookAnswer;
}

TEST_F(KitDialog, MouseHookSeesEveryTapBeforeTheWindow) {
    HWND h = Open();
    RegisterMouseMsgHook(reinterpret_cast<void*>(0x5), Hook);
    struct Case {
        bool disabled;
        int answer;
        bool delivered;
    };
    // The rows separate the two reasons for a tap not to arrive: the window is disabled though the
    // hook lets it pass, or the hook stops it though the window is enabled.
    for (const Case c : {Case{false, HOOK_GOON, true}, Case{true, HOOK_GOON, false}, Case{false, HOOK_STOP, false}}) {
        g_Hooked.clear();
        g_Seen.clear();
        g_HookAnswer = c.answer;
        EnableWindow(h, c.disabled ? FALSE : TRUE);
        // The dialog point (5, 100) is clear of all three controls, so the hook's target must be
        // the dialog itself. On the screen it is (86, 158).
        Tap(81 + 5, 58 + 100);
        Drain();
        ASSERT_EQ(2u, g_Hooked.size()) << "down and up, even for a disabled window";
        EXPECT_EQ(MSG_LBUTTONDOWN, g_Hooked[0].message);
        EXPECT_EQ(h, g_Hooked[0].target);
        EXPECT_EQ(86, g_Hooked[0].x) << "screen coordinates";
        EXPECT_EQ(158, g_Hooked[0].y);
        EXPECT_EQ(c.delivered, Logged(MSG_LBUTTONDOWN));
    }
    // The last row leaves g_HookAnswer at HOOK_STOP, so a hook that stayed registered would keep
    // giving that answer.
    RegisterMouseMsgHook(nullptr, nullptr);
    DestroyMainWindowIndirect(h);
}

int g_KeyMessages = 0;
WPARAM g_LastKey = 0;
int KeyProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_KEYDOWN || message == MSG_KEYUP) {
        ++g_KeyMessages;
        g_LastKey = wparam;
    }
    return DefaultMainWinProc(hwnd, message, wparam, lparam);
}
int g_ScreenOn = 1;

TEST_F(KitDialog, KeysGoToTheRegisteredMainWindowWhileTheScreenIsOn) {
    HWND main = MakeMain(0, 0, 480, 320, KeyProc);
    ASSERT_TRUE(RegisterMainWindow(main));
    // The query reads g_ScreenOn each time it is called, so changing the variable is enough to
    // switch the screen state later in the test.
    mg_set_screen_state_query([] { return g_ScreenOn; });
    g_KeyMessages = 0;
    mg_dummy_input_key(116, TRUE);
    mg_dummy_input_key(116, FALSE);
    ASSERT_EQ(0, mg_input_wait_idle(5000));
    EXPECT_TRUE(PumpUntil([] { return g_KeyMessages == 2; }));
    EXPECT_EQ(116u, g_LastKey);
    g_ScreenOn = 0;
    g_KeyMessages = 0;
    mg_dummy_input_key(115, TRUE);
    ASSERT_EQ(0, mg_input_wait_idle(5000));
    // No message is expected, so there is no condition to pump for. Draining twice gives a stray
    // key more chance to show up before the count is checked.
    Drain();
    Drain();
    EXPECT_EQ(0, g_KeyMessages) << "keys are dropped while the screen is off";
    // Set back to 1 because this test does not remove the query, which would otherwise go on
    // reporting the screen as off.
    g_ScreenOn = 1;
    DestroyMainWindow(main);
}

// Ends the dialog from inside, through a timer started at MSG_INITDIALOG. DialogBoxIndirectParam
// does not return until the dialog ends, so the test cannot close it from outside.
int ModalProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_INITDIALOG) SetTimer(hwnd, 9, 3);
    if (message == MSG_TIMER && wparam == 9) EndDialog(hwnd, 5);
    return DefaultDialogProc(hwnd, message, wparam, lparam);
}

TEST_F(KitDialog, ModalDialogDisablesItsOwnerUntilItEnds) {
    HWND owner = MakeMain(0, 0, 480, 320, nullptr);
    DLGTEMPLATE t = Template();
    t.controlnr = 0;
    // The 5 given to EndDialog comes back as the return value. The owner has to be usable again by
    // the time the call returns.
    EXPECT_EQ(5, DialogBoxIndirectParam(&t, owner, ModalProc, 0));
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyMainWindow(owner);
}

}  // namespace
