// The parking page through the desktop's page requests: the glyph strip of the vehicle's
// supply system, the ties between the cut-off and the time-out and the parking recording
// switch at the save, and a change of the recording mode, which asks for a format and either
// stores the new split and has the main task format the card or puts every setting back.

#include "setup_pages_fixture.h"

#include "framework/parameter/parameter.h"
#include "gui/pages/Park.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstddef>

namespace {
using page_test::PageTest;
using page_test::Picture;

// Used in two ways: as settings in Store and ExpectStored, and as numbers of taps per tile in
// Taps. For rear, 0 records both cameras, 1 leaves out the rear one and 2 turns parking recording
// off.
struct Park {
    int rear, voltage, time, timelapse;
};

class ParkTest : public PageTest {
protected:
    // Sets the config in memory on both sides and then writes both files, so a page opened next
    // finds the two stores in agreement.
    void Store(const Park& p) {
        SysNandParam* n = getNandConfig();
        SysParam* s = getSysParam();
        n->parkRearOn = s->parkRearOn = p.rear;
        n->parkVoltage = s->parkVoltage = p.voltage;
        n->parkTime = s->parkTime = p.time;
        n->parkTimelapse = s->parkTimelapse = p.timelapse;
        // Two values are derived to keep the stores consistent: the recording switch is on for
        // rear 0 and 1, and the card split is 5 with time-lapse and 2 without.
        n->parkRecordOn = s->parkRecordOn = p.rear < 2;
        n->sdcardRatio = s->sdcardRatio = p.timelapse ? 5 : 2;
        saveNandConfig();
        saveSysConfigFile();
    }
    // Both stores hold p with the parking recording switch that goes with it.
    void ExpectStored(const Park& p) {
        // In the NAND record the rear choice has the top two bits of byte 39 and the switch bit 1
        // of the same byte; cut-off, time-out and time-lapse lie in byte 40 from bits 0, 3 and 6.
        // The card file has an int for each.
        EXPECT_EQ(NandBits(39, 6, 2), p.rear);
        EXPECT_EQ(NandBits(40, 0, 3), p.voltage);
        EXPECT_EQ(NandBits(40, 3, 3), p.time);
        EXPECT_EQ(NandBits(40, 6, 1), p.timelapse);
        EXPECT_EQ(NandBits(39, 1, 1), p.rear < 2 ? 1 : 0);
        EXPECT_EQ(CardInt(offsetof(SysParam, parkRearOn)), p.rear);
        EXPECT_EQ(CardInt(offsetof(SysParam, parkVoltage)), p.voltage);
        EXPECT_EQ(CardInt(offsetof(SysParam, parkTime)), p.time);
        EXPECT_EQ(CardInt(offsetof(SysParam, parkTimelapse)), p.timelapse);
        EXPECT_EQ(CardInt(offsetof(SysParam, parkRecordOn)), p.rear < 2 ? 1 : 0);
    }
    // Taps move a tile on from its stored value and wrap past its last one: three rear choices,
    // seven cut-offs, six time-outs and two modes.
    void Taps(HWND page, const Park& taps) {
        for (int i = 0; i < taps.rear; ++i) Tap(page, IDC_PARK_REAR);
        for (int i = 0; i < taps.voltage; ++i) Tap(page, IDC_PARK_LOWVOLT);
        for (int i = 0; i < taps.time; ++i) Tap(page, IDC_PARK_TIME);
        for (int i = 0; i < taps.timelapse; ++i) Tap(page, IDC_PARK_TIMELAPSE);
    }
    void Restart() {
        router().Stop();
        router().Start();
    }
};

TEST_F(ParkTest, TheTilesDrawFromTheStripOfTheVehiclesSupplySystem) {
    struct Case {
        int voltageSystem;
        const char* strip;
    };
    // System 1 alone takes the 12 V strip. Both 2 and 0 must give the 24 V one.
    const Case cases[] = {{1, "park/itemfont_12v.bmp"}, {2, "park/itemfont_24v.bmp"}, {0, "park/itemfont_24v.bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voltageSystem);
        // Set before the page opens, as the screen is compared without any further tap.
        getSysStatus()->voltageSystem = c.voltageSystem;
        Store({0, 3, 2, 0});
        HWND page = Open(ID_PARK_DIALOG, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        Picture strip(c.strip);
        // A strip that cannot be loaded ends the test here, before the glyph checks use it.
        ASSERT_TRUE(strip.ok());
        const std::vector<uint16_t> s = mg_screen_pixels();
        // The cut-off tile's value, the fourth level, whose cells differ between the strips.
        EXPECT_TRUE(page_test::ShowsGlyph(s, strip, 'H' + 3, 120, 111, {120, 121, 240, 232}));
        EXPECT_TRUE(page_test::ShowsGlyph(s, strip, 'B', 120, 111, {120, 5, 240, 116}));
        EXPECT_TRUE(page_test::ShowsGlyph(s, strip, 'E', 120, 111, {0, 121, 120, 232}));
        Restart();
    }
}

TEST_F(ParkTest, TheSaveTiesNoCutOffToNoTimeOutAndParkingRecordingToTheRearChoice) {
    board_clock_reset(4);
    struct Case {
        const char* what;
        Park start, taps, stored;
    };
    // Cut-off 6 and time-out 5 mean none, and choosing one forces the other. In the first row a
    // tap takes the cut-off from 5 to 6, so the time-out 2 is stored as 5; in the second the
    // time-out goes from 4 to 5 and the cut-off 3 becomes 6. The fourth row reaches neither, so 3
    // and 2 are stored as tapped.
    const Case cases[] = {
        {"no cut-off with a time-out", {0, 5, 2, 0}, {0, 1, 0, 0}, {0, 6, 5, 0}},
        {"no time-out with a cut-off", {0, 3, 4, 0}, {0, 0, 1, 0}, {0, 6, 5, 0}},
        {"both none", {0, 5, 4, 0}, {0, 1, 1, 0}, {0, 6, 5, 0}},
        {"a level and a time-out", {0, 2, 1, 0}, {0, 1, 1, 0}, {0, 3, 2, 0}},
        {"no parking recording", {1, 2, 1, 0}, {1, 0, 0, 0}, {2, 2, 1, 0}},
        {"both cameras again", {2, 2, 1, 0}, {1, 0, 0, 0}, {0, 2, 1, 0}},
        {"without the rear", {0, 2, 1, 0}, {1, 0, 0, 0}, {1, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store(c.start);
        HWND page = Open(ID_PARK_DIALOG, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        Taps(page, c.taps);
        page_test::PopupScript popups({{"msgbox/save.bmp", page_test::kNoAnswer}});
        testing::internal::CaptureStdout();
        Tap(page, IDC_COMMON_SAVE);
        // The save notice has to be gone before the output and the stores are looked at.
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        // Pushes text still in the stdio buffer into the capture before it is read.
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        popups.Stop();
        ExpectStored(c.stored);
        // The page has to print the values after the tie, so these are the stored numbers and not
        // the tapped ones.
        EXPECT_NE(out.find("CPark::SetParms parkRearOn = " + std::to_string(c.stored.rear) + "\n"), std::string::npos);
        EXPECT_NE(out.find("parkVoltage = " + std::to_string(c.stored.voltage) + "\n"), std::string::npos);
        EXPECT_EQ(popups.Seen(), std::vector<std::string>{"msgbox/save.bmp"});
        // The card file first, then the NAND record.
        EXPECT_LE(page_test::MTimeNs(kSysConfigFile), page_test::MTimeNs(page_test::kNandItem));
        EXPECT_EQ(router().Current(), ID_SYSTEM_DIALOG);
        // None of these cases taps the time-lapse tile, so the main task must receive no command.
        EXPECT_TRUE(page_test::MainCommands().empty());
        // Opened again, the page shows the tied values.
        HWND again = Open(ID_PARK_DIALOG, ID_SYSTEM_DIALOG);
        EXPECT_EQ(Index(again, IDC_PARK_LOWVOLT), c.stored.voltage);
        EXPECT_EQ(Index(again, IDC_PARK_TIME), c.stored.time);
        Restart();
    }
}

TEST_F(ParkTest, ANewRecordingModeIsKeptOnlyWithTheFormatItAsksFor) {
    board_clock_reset(5);
    const POINT ok = page_test::kBoxOk, cancel = page_test::kBoxCancel, none = page_test::kNoAnswer;
    struct Case {
        const char* what;
        Park start, taps;
        int button;
        POINT saveAnswer, formatAnswer;
        bool formats;
        int ratio, timelapseSeconds;   // when it formats
    };
    // The save answer matters just for the EXIT rows, since SAVE does not ask that question. The
    // last two numbers are the split and time-lapse length that go with the new mode: 5 and 20
    // when on, 2 and 60 when off.
    const Case cases[] = {
        {"time-lapse on", {0, 2, 1, 0}, {0, 0, 0, 1}, IDC_COMMON_SAVE, none, ok, true, 5, 20},
        {"time-lapse off", {0, 2, 1, 1}, {0, 0, 0, 1}, IDC_COMMON_SAVE, none, ok, true, 2, 60},
        {"exit, two questions", {0, 2, 1, 0}, {2, 1, 0, 1}, IDC_COMMON_EXIT, ok, ok, true, 5, 20},
        {"format refused", {0, 2, 1, 0}, {2, 1, 1, 1}, IDC_COMMON_EXIT, ok, cancel, false, 0, 0},
        {"format left unanswered", {1, 2, 1, 1}, {1, 4, 0, 1}, IDC_COMMON_SAVE, none, none, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store(c.start);
        // Starts the length in step with the stored mode, so a refused format can be seen to leave
        // the matching value.
        parameter_save_timelapse_recodetime(c.start.timelapse ? 20 : 60);
        // Taken after Store has written both files, so a later time can come only from the page.
        const long cardTime = page_test::MTimeNs(kSysConfigFile), nandTime = page_test::MTimeNs(page_test::kNandItem);
        HWND page = Open(ID_PARK_DIALOG, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        Taps(page, c.taps);
        // The plain save notice is in the script although it must not come: if it did, it would
        // appear in Seen and break the comparison below.
        page_test::PopupScript popups({{"msgbox/save_set.bmp", c.saveAnswer},
                                       {"msgbox/park_mode_set.bmp", c.formatAnswer},
                                       {"msgbox/save.bmp", page_test::kNoAnswer}});
        Tap(page, c.button);
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        popups.Stop();

        std::vector<std::string> asked;
        if (c.button == IDC_COMMON_EXIT) asked.push_back("msgbox/save_set.bmp");
        asked.push_back("msgbox/park_mode_set.bmp");
        EXPECT_EQ(popups.Seen(), asked);   // and no save notice
        EXPECT_EQ(router().Current(), ID_SYSTEM_DIALOG);
        // Both stores are written either way, the card file first.
        EXPECT_GT(page_test::MTimeNs(kSysConfigFile), cardTime);
        EXPECT_GT(page_test::MTimeNs(page_test::kNandItem), nandTime);
        EXPECT_LE(page_test::MTimeNs(kSysConfigFile), page_test::MTimeNs(page_test::kNandItem));
        const auto commands = page_test::MainCommands();
        if (c.formats) {
            // The moduli are the numbers of choices. For the third row, start {0, 2, 1, 0} with
            // taps {2, 1, 0, 1} gives {2, 3, 1, 1}. No formatting row reaches cut-off 6 or
            // time-out 5, so the tie needs no part in this sum.
            const Park now = {(c.start.rear + c.taps.rear) % 3, (c.start.voltage + c.taps.voltage) % 7,
                              (c.start.time + c.taps.time) % 6, 1 - c.start.timelapse};
            ExpectStored(now);
            EXPECT_EQ(NandBits(38, 0, 8), c.ratio);
            EXPECT_EQ(CardInt(offsetof(SysParam, sdcardRatio)), c.ratio);
            EXPECT_EQ(parameter_get_timelapse_recodetime(), c.timelapseSeconds);
            EXPECT_EQ(commands, (std::vector<std::pair<int, intptr_t>>{{CMD_FORMAT, 0}}));
        } else {
            // Every tile goes back, not just the mode. In the last row the taps reach rear 2 and
            // cut-off 6, yet {1, 2, 1, 1} must be stored.
            ExpectStored(c.start);
            EXPECT_EQ(NandBits(38, 0, 8), c.start.timelapse ? 5 : 2);
            EXPECT_EQ(parameter_get_timelapse_recodetime(), c.start.timelapse ? 20 : 60);
            EXPECT_TRUE(commands.empty());
        }
        Restart();
    }
}

}  // namespace
