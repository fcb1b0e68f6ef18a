// The driver-assistance hub, basic and special pages through the desktop's page requests:
// where each way out leads, the stepped fields in both stores, the basic page's dimmed state,
// its recorder parameter and LED, and the special mode around the calibration page.

#include "page_fixture.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "gui/pages/AdasBasic.h"
#include "gui/pages/AdasMain.h"
#include "gui/pages/AdasSpeical.h"
#include "minigui/control.h"

#include <cstddef>

namespace {
using page_test::PageTest;

// The answer handed to TapAnswering where a case expects no question to reply to; its negative
// coordinates lie off the screen.
constexpr POINT kNoAnswer = {-1, -1};
// Read and written through m_Root, so the tests work on a file below their own root and not on the
// machine's real LED.
constexpr const char* kAdasLed = "/sys/class/leds/vexmora,adas/trigger";
// Kept in the order LDWS, FCWS, FVDW, because the loops pair entry i with column i + 1 of a case's
// shown values, column 0 being the set tile.
constexpr int kWarnings[] = {IDC_ADASB_LDWS, IDC_ADASB_FCWS, IDC_ADASB_FVDW};

class AdasPagesTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        board_clock_reset(30);   // the notices and the question pass quickly
    }
    // Ends each table case, so that the next one opens its page on a freshly started router
    // instead of on what this case left behind.
    void Restart() {
        router().Stop();
        router().Start();
    }
    // In these four fields 0 is on and 1 is off. The values are saved before the page is opened,
    // so the page starts from them. Only the nand configuration is prepared here, not the card's
    // copy.
    void StoreBasic(int set, int ldws, int fcws, int fvdw) {
        SysNandParam* nand = getNandConfig();
        nand->adasSet = set;
        nand->adasLdws = ldws;
        nand->adasFcws = fcws;
        nand->adasFvdw = fvdw;
        saveNandConfig();
    }
    std::string Led() const { return m_Root->read(kAdasLed); }
    // A dimmed tile is both disabled and labelled from a second run of letters, 'E' for LDWS and
    // onwards by the distance of the ids. A new id between the warnings would shift the expected
    // letters.
    static bool Dimmed(HWND page, int id) {
        return !IsWindowEnabled(GetDlgItem(page, id)) && Label(page, id) == 'E' + (id - IDC_ADASB_LDWS);
    }
};

// Opens each page on behalf of an asking page, presses one button without touching a field, and
// checks the request made and that the page is gone.
TEST_F(AdasPagesTest, EachWayOutOpensItsPage) {
    struct Case {
        int page, asking, button, opens;
    };
    // Menu leads to the menu page from all three pages, while exit and save go one level up: from
    // the hub to the menu, from the basic and special pages to the hub.
    const Case cases[] = {
        {ID_ADAS_DIALOG, ID_MENU_DIALOG, IDC_COMMON_MENU, ID_MENU_DIALOG},
        {ID_ADAS_DIALOG, ID_MENU_DIALOG, IDC_COMMON_EXIT, ID_MENU_DIALOG},
        {ID_ADAS_DIALOG, ID_MENU_DIALOG, IDC_COMMON_SAVE, ID_MENU_DIALOG},
        {ID_ADAS_DIALOG, ID_MENU_DIALOG, IDC_ADAS_BASESET, ID_ADASBASIC_DIALOG},
        {ID_ADAS_DIALOG, ID_MENU_DIALOG, IDC_ADAS_SPECSET, ID_ADASSPECIAL_DIALOG},
        {ID_ADASBASIC_DIALOG, ID_ADAS_DIALOG, IDC_COMMON_MENU, ID_MENU_DIALOG},
        {ID_ADASBASIC_DIALOG, ID_ADAS_DIALOG, IDC_COMMON_EXIT, ID_ADAS_DIALOG},
        {ID_ADASBASIC_DIALOG, ID_ADAS_DIALOG, IDC_COMMON_SAVE, ID_ADAS_DIALOG},
        {ID_ADASSPECIAL_DIALOG, ID_ADAS_DIALOG, IDC_COMMON_MENU, ID_MENU_DIALOG},
        {ID_ADASSPECIAL_DIALOG, ID_ADAS_DIALOG, IDC_COMMON_EXIT, ID_ADAS_DIALOG},
        {ID_ADASSPECIAL_DIALOG, ID_ADAS_DIALOG, IDC_COMMON_SAVE, ID_ADAS_DIALOG},
        {ID_ADASSPECIAL_DIALOG, ID_ADAS_DIALOG, IDC_ADASS_SENSSET, ID_CALIB_DIALOG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << c.button);
        HWND page = Open(c.page, c.asking);
        ASSERT_NE(page, HWND_INVALID);
        Tap(page, c.button);
        // A request is a pair of the page that asks and the page it wants opened; the last one is
        // the button's, since opening the page made one before it.
        EXPECT_EQ(router().Requests().back(), std::make_pair(c.page, c.opens));
        EXPECT_EQ(router().Page(c.page), nullptr);
        Restart();
    }
}

// Steps each field once round its values, then stores a 1 and looks for it at a fixed place in the
// nand image and in the card's field, so a change of either layout shows up here.
TEST_F(AdasPagesTest, TheSteppedFieldsCycleAndAreStoredInTheirBitsOfBothStores) {
    struct Case {
        int page, id;
        int values;
        // Where the field sits in the nand image: {41, 6, 2} is the two bits 6 and 7 of byte 41.
        int byte, bit, width;
        size_t sysOffset;
    };
    const Case cases[] = {
        {ID_ADAS_DIALOG, IDC_ADAS_CARSET, 3, 41, 6, 2, offsetof(SysParam, adasCarType)},
        {ID_ADASSPECIAL_DIALOG, IDC_ADASS_SPEED, 3, 45, 0, 2, offsetof(SysParam, adasSpeed)},
        {ID_ADASSPECIAL_DIALOG, IDC_ADASS_FCWS_SPEED, 3, 45, 2, 2, offsetof(SysParam, adasFcwsSpeed)},
        {ID_ADASSPECIAL_DIALOG, IDC_ADASS_SOUND, 4, 45, 5, 2, offsetof(SysParam, adasSound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << c.id);
        // A byte view of the live configuration, so that the bits are set by position and
        // independently of the field names under test.
        uint8_t* bytes = reinterpret_cast<uint8_t*>(getNandConfig());
        // The byte's other bits are set and must stay.
        const uint8_t others = static_cast<uint8_t>(~(((1 << c.width) - 1) << c.bit));
        // The field itself starts at 0 and its neighbours at 1. For bit 5 and width 2 the field's
        // mask is 0x60, which leaves 0x9F here.
        bytes[c.byte] = others;
        saveNandConfig();
        HWND page = Open(c.page, ID_MENU_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        std::vector<int> seen;
        for (int i = 0; i < c.values; ++i) {
            Tap(page, c.id);
            seen.push_back(Index(page, c.id));
        }
        // The first tap already leaves 0, so three values are seen as 1, 2, 0 and four as 1, 2, 3,
        // 0.
        std::vector<int> want;
        for (int i = 1; i < c.values; ++i) want.push_back(i);
        want.push_back(0);
        EXPECT_EQ(seen, want);
        // The round ended on the stored 0; one more tap gives the save a changed value to write.
        Tap(page, c.id);   // 1
        TapAnswering(page, IDC_COMMON_SAVE, kNoAnswer);
        EXPECT_EQ(NandBits(c.byte, c.bit, c.width), 1);
        // Since the neighbouring bits were all set, a save that wrote the whole byte or too wide a
        // field would clear some of them and fail here.
        EXPECT_EQ(static_cast<uint8_t>(Nand()[c.byte]) & others, others);
        EXPECT_EQ(CardInt(c.sysOffset), 1);
        Restart();
    }
}

// Covers how the set tile and the three warnings drive each other on screen, without saving
// anything.
TEST_F(AdasPagesTest, TheBasicPageDimsTheWarningsWhileTheFunctionIsOff) {
    struct Case {
        const char* what;
        int stored[4];           // SET, LDWS, FCWS, FVDW
        std::vector<int> taps;
        // In the same column order as stored, 0 for on and 1 for off.
        int shown[4];
        bool dimmed;
    };
    // Stored and shown values may differ: {1, 0, 0, 0} opens as four offs, because a switched-off
    // function shows its warnings off too. Switching set on doesn't bring back an earlier mix but
    // turns the three warnings on. With {0, 1, 1, 0}, a tap on FVDW makes the third warning off,
    // and set follows to 1.
    const Case cases[] = {
        {"opened off", {1, 0, 0, 0}, {}, {1, 1, 1, 1}, true},
        {"taps on dimmed tiles do nothing", {1, 0, 0, 0}, {IDC_ADASB_LDWS, IDC_ADASB_FVDW}, {1, 1, 1, 1}, true},
        {"set switched off", {0, 0, 0, 0}, {IDC_ADASB_SET}, {1, 1, 1, 1}, true},
        {"set switched on turns every warning on", {1, 1, 1, 1}, {IDC_ADASB_SET}, {0, 0, 0, 0}, false},
        {"off and on again", {0, 1, 0, 1}, {IDC_ADASB_SET, IDC_ADASB_SET}, {0, 0, 0, 0}, false},
        {"the third warning off switches set off", {0, 1, 1, 0}, {IDC_ADASB_FVDW}, {1, 1, 1, 1}, true},
        {"two off leave set on", {0, 0, 0, 0}, {IDC_ADASB_LDWS, IDC_ADASB_FCWS}, {0, 1, 1, 0}, false},
        {"a warning back on", {0, 1, 1, 0}, {IDC_ADASB_LDWS}, {0, 0, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreBasic(c.stored[0], c.stored[1], c.stored[2], c.stored[3]);
        HWND page = Open(ID_ADASBASIC_DIALOG, ID_ADAS_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        for (int id : c.taps) Tap(page, id);
        EXPECT_EQ(Index(page, IDC_ADASB_SET), c.shown[0]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Index(page, kWarnings[i]), c.shown[i + 1]) << kWarnings[i];
            EXPECT_EQ(Dimmed(page, kWarnings[i]), c.dimmed) << kWarnings[i];
            // Dimmed is also false for an enabled tile with any label and for a disabled one with
            // the wrong label, so the enabled state is checked on its own.
            EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, kWarnings[i])) != 0, !c.dimmed) << kWarnings[i];
        }
        // The set tile keeps its letter in both states; it has to stay usable to switch the
        // function on again.
        EXPECT_EQ(Label(page, IDC_ADASB_SET), 'A');
        Restart();
    }
}

// Follows a change through to the nand bits, the card, the recorder parameter and the LED, for
// each way of leaving the basic page.
TEST_F(AdasPagesTest, ABasicSaveStoresTheFourBitsTheRecorderParameterAndTheLed) {
    struct Case {
        const char* what;
        int stored[4];
        std::vector<int> taps;
        int button;
        POINT answer;
        int bits[4];           // afterwards, in both stores
        int videoAdas;         // -1: not told
        const char* led;       // null: untouched
    };
    // The recorder parameter is the inverse of the stored set bit: set 0 gives 1 and "timer", set
    // 1 gives 0 and "none". A refused change still writes the LED, but from the stored value: with
    // set stored as 0 and switched off on the page, cancel leaves "timer".
    const Case cases[] = {
        {"the third off", {0, 1, 1, 0}, {IDC_ADASB_FVDW}, IDC_COMMON_SAVE, kNoAnswer, {1, 1, 1, 1}, 0, "none"},
        {"only fvdw off", {0, 0, 0, 0}, {IDC_ADASB_FVDW}, IDC_COMMON_SAVE, kNoAnswer, {0, 0, 0, 1}, 1, "timer"},
        {"set on again", {1, 1, 1, 1}, {IDC_ADASB_SET}, IDC_COMMON_EXIT, page_test::kBoxOk, {0, 0, 0, 0}, 1, "timer"},
        {"set off", {0, 0, 0, 0}, {IDC_ADASB_SET}, IDC_COMMON_EXIT, page_test::kBoxOk, {1, 1, 1, 1}, 0, "none"},
        {"refused: the stored value sets the led", {0, 0, 0, 0}, {IDC_ADASB_SET}, IDC_COMMON_EXIT, page_test::kBoxCancel,
         {0, 0, 0, 0}, -1, "timer"},
        {"refused while off", {1, 1, 1, 1}, {IDC_ADASB_SET}, IDC_COMMON_EXIT, page_test::kBoxCancel, {1, 1, 1, 1}, -1,
         "none"},
        {"nothing changed", {0, 0, 0, 0}, {}, IDC_COMMON_SAVE, kNoAnswer, {0, 0, 0, 0}, -1, "timer"},
        {"menu saves nothing and leaves the led", {0, 0, 0, 0}, {IDC_ADASB_SET}, IDC_COMMON_MENU, kNoAnswer,
         {0, 0, 0, 0}, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreBasic(c.stored[0], c.stored[1], c.stored[2], c.stored[3]);
        // A marker no case expects from the page, so an LED left alone can be told from one
        // rewritten with its old value.
        m_Root->write(kAdasLed, "untouched\n");
        // 7 is neither of the values the page passes on in these cases, so finding it afterwards
        // means that the recorder was not told.
        parameter_save_video_adas(7);
        HWND page = Open(ID_ADASBASIC_DIALOG, ID_ADAS_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        for (int id : c.taps) Tap(page, id);
        TapAnswering(page, c.button, c.answer);
        // Bits 4 to 7 of byte 44 hold SET, LDWS, FCWS and FVDW in that order.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(NandBits(44, 4 + i, 1), c.bits[i]) << i;
        const size_t sys[] = {offsetof(SysParam, adasSet), offsetof(SysParam, adasLdws), offsetof(SysParam, adasFcws),
                              offsetof(SysParam, adasFvdw)};
        // The card is compared just in the cases that store something; StoreBasic didn't prepare
        // it, so in the others it needn't match the nand bits.
        if (c.videoAdas >= 0)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(CardInt(sys[i]), c.bits[i]) << i;
        EXPECT_EQ(parameter_get_video_adas(), c.videoAdas < 0 ? 7 : c.videoAdas);
        EXPECT_EQ(Led(), c.led ? std::string(c.led) + "\n" : "untouched\n");
        Restart();
    }
}

// The flag has to be true when the calibration page opens and false after the other ways out of
// the special page.
TEST_F(AdasPagesTest, TheSpecialModeIsSetOnlyOnTheWayToTheCalibrationAndNothingIsSavedThere) {
    struct Case {
        int button;
        bool mode;
    };
    const Case cases[] = {
        {IDC_ADASS_SENSSET, true},
        {IDC_COMMON_MENU, false},
        {IDC_COMMON_EXIT, false},
        {IDC_COMMON_SAVE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Starts from the opposite of the expected value, so the check can't pass on a flag the
        // page never wrote.
        Environment::m_boolAdasSpecialMode = !c.mode;
        getNandConfig()->adasSpeed = 0;
        saveNandConfig();
        // Taken after the save and before the page opens, as the image that must still stand after
        // the way to the calibration.
        const std::string nand = Nand();
        HWND page = Open(ID_ADASSPECIAL_DIALOG, ID_ADAS_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        if (c.button == IDC_ADASS_SENSSET) Tap(page, IDC_ADASS_SPEED);   // lost on the way
        TapAnswering(page, c.button, kNoAnswer);
        EXPECT_EQ(Environment::m_boolAdasSpecialMode.load(), c.mode);
        if (c.button == IDC_ADASS_SENSSET) {
            EXPECT_EQ(Nand(), nand);
            // The changed speed must be dropped from the configuration in memory too, or a later
            // save of another page would store it.
            EXPECT_EQ(getNandConfig()->adasSpeed, 0);
        }
        Restart();
    }
}

}  // namespace
