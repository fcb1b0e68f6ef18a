// The page base: option stepping, the colour key, option buttons as painted on the screen,
// the common images, the language folder and the page skeleton.

#include "gui_fixture.h"

#include "framework/settings/NandConfig.h"
#include "minigui/control.h"

#include <unistd.h>

namespace {
using gui_test::GuiTest;
using gui_test::WindowSpy;

constexpr int kButton = 100;

// The button sits at the page's origin and the page at the screen's, so button coordinates are
// also screen coordinates. The default 240 by 240 equals one half of the test skin. The caller
// destroys the page, and the button goes with it.
HWND PageWithButton(int w = 240, int h = 240) {
    HWND page = kit_test::MakeMain(0, 0, 480, 320, nullptr, 0x0000, WS_VISIBLE, WS_EX_TOPMOST);
    CreateWindowEx(CTRL_BUTTON, "OPTION", WS_VISIBLE, WS_EX_NONE, kButton, 0, 0, w, h, page, 0);
    return page;
}

TEST_F(GuiTest, UpdateParamsStepsWrapsAndSets) {
    struct Case {
        int count, index, manual, want;
    };
    // A manual value of -1 steps to the next index; other values are taken as the index to set.
    const Case cases[] = {
        {3, 0, -1, 1}, {3, 1, -1, 2}, {3, 2, -1, 0},   // stepping wraps to the first value
        {3, 0, 2, 2},  {3, 1, 5, 0},                    // a set index past the last gives the first
        {0, 0, -1, 0}, {0, 0, 1, 0},                    // without values the index stays 0
    };
    HWND page = PageWithButton();
    HWND button = GetDlgItem(page, kButton);
    CMenuBase base;
    for (const Case& c : cases) {
        // The attribute packs the number of values above the low byte and the index into it: 3
        // values at index 2 are 0x302, and stepping must leave 0x300. The count has to survive the
        // update, which the second check below confirms.
        SetWindowElementAttr(button, ATTR_OPTION_VALUE, static_cast<DWORD>((c.count << 8) | c.index));
        EXPECT_EQ(base.UpdateParams(page, kButton, c.manual), c.want) << c.count << " " << c.index << " " << c.manual;
        EXPECT_EQ(GetWindowElementAttr(button, ATTR_OPTION_VALUE), static_cast<DWORD>((c.count << 8) | c.want));
    }
    DestroyMainWindow(page);
}

TEST_F(GuiTest, ColourKeyReachesTheFrameBufferAndARefusalIsLogged) {
    SetColorKey(1, 0x2926);
    rkfb_host_state fb;
    rk_fb_host_state_get(&fb);
    // 0x2926 is an RGB565 colour with red 5, green 9 and blue 6. Widened to eight bits by shifts
    // of 3, 2 and 3 they become 40, 36 and 48.
    EXPECT_EQ(fb.key_red, 40u);
    EXPECT_EQ(fb.key_green, 36u);
    EXPECT_EQ(fb.key_blue, 48u);
    EXPECT_EQ(fb.key_enable, 1);
    uint16_t key = 0;
    EXPECT_TRUE(mg_screen_get_color_key(&key));
    EXPECT_EQ(key, 0x2926);

    rk_fb_host_refuse_color_key(1);
    // The refusal is observed through the log line, so the capture has to start before the call.
    testing::internal::CaptureStdout();
    SetColorKey(0, 0x2926);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("rkfb_set_color_key error"), std::string::npos);
}

// The option buttons over a skin of two colours and a strip of one colour per letter.
class OptionButton : public GuiTest {
protected:
    static constexpr uint16_t kUpper = 0x4208;
    static constexpr uint16_t kLower = 0x8010;
    // Gives each capital its own colour: A is 0x1841, B is 0x2082 and Z is 0xE69A, so the sum
    // stays within 16 bits. None of the 26 equals kUpper or kLower, so a sampled pixel tells glyph
    // from skin.
    static uint16_t Letter(char c) { return static_cast<uint16_t>(0x0841 * (c - 'A' + 1) + 0x1000); }

    void SetUp() override {
        GuiTest::SetUp();
        // Two button faces stacked in one picture: rows 0 to 239 are the normal face, rows 240 to
        // 479 the pushed one.
        std::vector<uint16_t> skin(240 * 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 240; ++x) skin[y * 240 + x] = y < 240 ? kUpper : kLower;
        m_Root->write("/vexmora/res/ko/test/skin.bmp", kit_test::Bmp565(240, 480, skin));
        // 26 cells of 20 by 20 pixels side by side, 520 pixels to a row. Column 45 falls in cell 2
        // and so gets the colour of C.
        std::vector<uint16_t> strip(26 * 20 * 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 26 * 20; ++x) strip[y * 520 + x] = Letter(static_cast<char>('A' + x / 20));
        m_Root->write("/vexmora/res/ko/test/letters.bmp", kit_test::Bmp565(520, 20, strip));
        ASSERT_TRUE(RegisterResFromFile(HDC_INVALID, "test/skin.bmp"));
        ASSERT_TRUE(RegisterResFromFile(HDC_INVALID, "test/letters.bmp"));
        m_Page = PageWithButton();
        m_Button = GetDlgItem(m_Page, kButton);
        // The attribute carries the address of the name, so the string must stay valid; a literal
        // does. It has to match the name the skin was registered under.
        SetWindowElementAttr(m_Button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>("test/skin.bmp"));
        s_Old = SetWindowCallbackProc(m_Button, Proc);
    }
    // Goes from user to used: the page whose button paints with the font, the logical font, the
    // device font, and last the pictures, one of which holds the glyphs. s_Font is static and must
    // be cleared, or the next test would destroy it again.
    void TearDown() override {
        DestroyMainWindow(m_Page);
        if (s_Font) DestroyLogFont(s_Font);
        if (m_Dev) DestroyBMPFont(m_Dev);
        s_Font = nullptr;
        UnregisterRes("test/skin.bmp");
        UnregisterRes("test/letters.bmp");
        GuiTest::TearDown();
    }
    // The family stands both in the device font's name and in the logical font, which is how the
    // two are matched. Earlier fonts are overwritten, so a test calling this twice must destroy
    // the first pair itself.
    void UseFont(const char* family) {
        std::string name = std::string("bmp-") + family + "-rrncnn-20-20-ISO8859-1";
        m_Dev = CreateBMPDevFont(name.c_str(), static_cast<BITMAP*>(GetResource(Str2Key("test/letters.bmp"))), "A", 26, 20);
        s_Font = CreateLogFont("bmp", family, "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 20, 0);
    }
    void Show(ITEMPOS pos, int label, int base, int index) {
        s_Pos = pos;
        // The label glyph goes into the low byte and the base glyph of the values into the next: A
        // with B gives 0x4241. The value attribute always claims four values here.
        SetWindowElementAttr(m_Button, ATTR_OPTION_GLYPHS, static_cast<DWORD>(label | (base << 8)));
        SetWindowElementAttr(m_Button, ATTR_OPTION_VALUE, static_cast<DWORD>((4 << 8) | index));
        InvalidateRect(m_Button, nullptr, TRUE);
        // The repaint is only requested by the line above; the queue must run before the screen is
        // copied, or the old picture would be sampled.
        kit_test::Drain();
        m_Screen = mg_screen_pixels();
    }
    uint16_t At(int x, int y) const { return kit_test::ScreenAt(m_Screen, x, y); }
    // One pixel is enough, because a glyph cell is a single colour and 20 pixels wide. For {0, 5,
    // 160, 91} the sample is at (80, 48).
    static uint16_t Centre(const std::vector<uint16_t>& px, RECT rc) {
        return kit_test::ScreenAt(px, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    }

    // Takes over painting alone. Other messages, BM_SETSTATE among them, still reach the button's
    // own procedure, which keeps the pushed state.
    static int Proc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
        if (message == MSG_PAINT) {
            CMenuBase::OnPaintButton(hWnd, s_Font, s_Pos);
            return 0;
        }
        return s_Old(hWnd, message, wParam, lParam);
    }

    HWND m_Page = 0;
    HWND m_Button = 0;
    DEVFONT* m_Dev = nullptr;
    std::vector<uint16_t> m_Screen;
    // These are static because Proc is a plain callback without an object to read them from.
    static inline WNDPROC s_Old = nullptr;
    static inline PLOGFONT s_Font = nullptr;
    static inline ITEMPOS s_Pos = ITEMPOS_2ITEM;
};

TEST_F(OptionButton, APushedButtonShowsTheLowerHalfOfItsSkin) {
    UseFont("test");
    Show(ITEMPOS_3ITEM, 'A', 'B', 0);
    // Column 200 lies right of both text rectangles, which end at 160, so this pixel shows bare
    // skin.
    EXPECT_EQ(At(200, 2), kUpper);
    SendMessage(m_Button, BM_SETSTATE, 1, 0);
    Show(ITEMPOS_3ITEM, 'A', 'B', 0);
    EXPECT_EQ(At(200, 2), kLower);
    EXPECT_EQ(Centre(m_Screen, {0, 5, 160, 91}), Letter('A'));
    EXPECT_EQ(Centre(m_Screen, {0, 111, 160, 222}), Letter('B'));
    SendMessage(m_Button, BM_SETSTATE, 0, 0);
    Show(ITEMPOS_3ITEM, 'A', 'B', 0);
    EXPECT_EQ(At(200, 2), kUpper);
}

TEST_F(OptionButton, ASystemItemLabelledAShowsNoValue) {
    UseFont("test");
    const RECT label = {20, 26, 140, 119}, value = {0, 111, 160, 222};
    Show(ITEMPOS_SYSITEM, 'A', 'C', 1);
    EXPECT_EQ(Centre(m_Screen, label), Letter('A'));
    // With label A the value's place shows the skin, although base C and index 1 were set just as
    // in the second half of the test.
    EXPECT_EQ(Centre(m_Screen, value), kUpper);
    Show(ITEMPOS_SYSITEM, 'E', 'C', 1);
    EXPECT_EQ(Centre(m_Screen, label), Letter('E'));
    EXPECT_EQ(Centre(m_Screen, value), Letter('D'));   // the base glyph plus the index
}

TEST_F(OptionButton, TheCameraIspFamilyLowersTheLabelOverSomeValues) {
    struct Case {
        const char* family;
        int value;
        char shown;
    };
    const Case cases[] = {{"cameraisp", 'H', 'K' - 3}, {"cameraisp", 'I', 'K' - 2}, {"cameraisp", 'J', 'K' - 1},
                          {"cameraisp", 'G', 'K'},     {"other", 'H', 'K'}};
    for (const Case& c : cases) {
        UseFont(c.family);
        Show(ITEMPOS_2ITEM, 'K', c.value, 0);
        EXPECT_EQ(Centre(m_Screen, {40, 5, 200, 111}), Letter(c.shown)) << c.family << " " << char(c.value);
        EXPECT_EQ(Centre(m_Screen, {40, 120, 200, 232}), Letter(static_cast<char>(c.value)));
        // UseFont overwrites both pointers, so they are released on each pass; clearing them keeps
        // TearDown from releasing them again.
        DestroyLogFont(s_Font);
        DestroyBMPFont(m_Dev);
        s_Font = nullptr;
        m_Dev = nullptr;
    }
}

TEST_F(GuiTest, CommonImagesRegisterByFullPathAndStopAtTheFirstMissing) {
    ASSERT_EQ(RegisterCommonImages(), 1);
    EXPECT_STREQ(getCommImageName(7), "/vexmora/res/ko/common/bg5two.bmp");
    EXPECT_STREQ(getCommImageName(22), "/vexmora/res/ko/menu/info.bmp");
    EXPECT_EQ(getCommImageName(23), nullptr);
    for (int i = 0; i < kCommonImageCount; ++i) {
        EXPECT_NE(GetResource(Str2Key(getCommImageName(i))), nullptr) << getCommImageName(i);
        // Taken out again so that the second registration below starts with none of them loaded.
        UnregisterRes(getCommImageName(i));
    }

    unlink(m_Root->path("/vexmora/res/ko/menu/player.bmp").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(RegisterCommonImages(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't register /vexmora/res/ko/menu/player.bmp"),
              std::string::npos);
    // A failure undoes nothing: the images before the missing one stay registered and have to be
    // removed here, while those after it were not reached.
    EXPECT_NE(GetResource(Str2Key(getCommImageName(19))), nullptr);
    EXPECT_EQ(GetResource(Str2Key(getCommImageName(21))), nullptr);
    for (int i = 0; i < 20; ++i) UnregisterRes(getCommImageName(i));
}

TEST_F(GuiTest, TheLanguageFolderIsKoreanAndIsSavedOnlyWhenChanged) {
    SysNandParam* nand = getNandConfig();
    nand->language = 1;
    EXPECT_STREQ(CMenuBase::GetLanguageStr(), "ko");
    EXPECT_EQ(nand->language, 0);
    std::string stored = m_Root->read("/dev/vendor_storage.d/item6.bin");
    // Asserted rather than expected, because the next check indexes byte 37, where the language is
    // stored.
    ASSERT_EQ(stored.size(), 60u);
    EXPECT_EQ(stored[37], 0);

    // Serves as a marker: had the second call saved the settings again, the stored item would now
    // contain 77 and differ.
    nand->bootTimes = 77;   // changed in memory only
    EXPECT_STREQ(CMenuBase::GetLanguageStr(), "ko");
    EXPECT_EQ(m_Root->read("/dev/vendor_storage.d/item6.bin"), stored);
}

// A page built on the skeleton: its procedure hands everything to the common handling.
class TestPage : public CMenuBase {
public:
    explicit TestPage(bool refuse = false) : m_Refuse(refuse) {}
    // A page that was refused or already destroyed has no window left, hence the check.
    ~TestPage() override {
        if (IsWindow(m_hWnd)) DestroyMainWindowIndirect(m_hWnd);
    }
    HWND Run(int parent) {
        static DLGTEMPLATE tmpl = {0x08003000, 0, 0, 0, 480, 320, "TEST", 0, 0, 0, nullptr, 0};
        return RunPage(&tmpl, Proc, parent);
    }
    std::vector<bool> enabledDuringCommand;

protected:
    // Returning -1 makes the window's creation fail, which the refusal test relies on.
    int OnCreatePage(HWND) override { return m_Refuse ? -1 : 0; }
    BOOL OnCommand(HWND hWnd, int, int) override {
        enabledDuringCommand.push_back(IsWindowEnabled(hWnd));
        return TRUE;
    }

private:
    static int Proc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
        // The window carries its page object as additional data, which is how the static callback
        // finds its way back to it.
        return PageProc(reinterpret_cast<CMenuBase*>(GetWindowAdditionalData(hWnd)), hWnd, message, wParam, lParam);
    }
    bool m_Refuse;
};

TEST_F(GuiTest, APageShownAsksForItsParentsDeletionAndIsDisabledDuringACommand) {
    HWND desktop = kit_test::MakeMain(0, 0, 480, 320, nullptr);
    CMenuBase::SetDesktopHandle(desktop);
    WindowSpy::Watch(desktop, {MSG_DESKTOP_CLOSE_DIALOG});

    TestPage first;
    HWND page = first.Run(0);
    ASSERT_TRUE(IsWindow(page));
    kit_test::Drain();
    EXPECT_EQ(WindowSpy::Count(MSG_DESKTOP_CLOSE_DIALOG), 0u);

    TestPage second;
    HWND next = second.Run(ID_SYSTEM_DIALOG);
    EXPECT_EQ(WindowSpy::Count(MSG_DESKTOP_CLOSE_DIALOG), 0u);   // the show is queued
    kit_test::Drain();
    EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CLOSE_DIALOG, 0, ID_SYSTEM_DIALOG));

    // SendMessage returns after the command has been handled, so the state recorded inside
    // OnCommand and the state after it can be compared at once.
    SendMessage(next, MSG_COMMAND, MAKELONG(7, 0), 0);
    ASSERT_EQ(second.enabledDuringCommand.size(), 1u);
    EXPECT_FALSE(second.enabledDuringCommand[0]);
    EXPECT_TRUE(IsWindowEnabled(next));

    SendMessage(next, MSG_CLOSE, 0, 0);
    // Closing sends the desktop a request that names the menu dialog, not the page's own parent.
    EXPECT_TRUE(WindowSpy::Got(MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG));
    DestroyMainWindow(desktop);
}

TEST_F(GuiTest, ARefusedPageWindowIsLoggedAndTheObjectStays) {
    HWND desktop = kit_test::MakeMain(0, 0, 480, 320, nullptr);
    CMenuBase::SetDesktopHandle(desktop);
    // The page lives on the stack, so a failed RunPage must leave the object alone; its handle is
    // still read below.
    TestPage page(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(page.Run(0), HWND_INVALID);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("create dialog error"), std::string::npos);
    EXPECT_EQ(page.GetHandle(), HWND_INVALID);
    DestroyMainWindow(desktop);
}
}  // namespace
