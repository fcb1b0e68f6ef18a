// The Wi-Fi page through the desktop's page requests, the adapter being a device folder of
// the USB bus in sysfs under the sandbox root and the phone-link core a recorder installed in
// its hooks: the notices, the core started or stopped after them, the stored switch, and the
// PW tile's question that changes nothing.

#include "setup_pages_fixture.h"

#include "gui/pages/Wifi.h"
#include "recorder/recorder_hooks.h"

#include <cstddef>

namespace {
using page_test::PageTest;

// Core calls in the order they came. A call made while a box is still up gets a longer text, so a
// test that expects plain "start" also checks that the notice had gone before the core was
// touched.
std::vector<std::string> g_Calls;
void RecordStart() { g_Calls.push_back(CMsgBox::get()->isRunning() ? "start during a pop-up" : "start"); }
void RecordStop() { g_Calls.push_back(CMsgBox::get()->isRunning() ? "stop during a pop-up" : "stop"); }

class WifiTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        g_Calls.clear();
        recorder_hooks hooks{};
        hooks.oKarnCore_Start = RecordStart;
        hooks.oKarnCore_Stop = RecordStop;
        recorder_hooks_install(&hooks);
    }
    void TearDown() override {
        // The recorders go out before the base fixture comes down, the reverse of SetUp, so its
        // teardown leaves nothing in g_Calls.
        recorder_hooks_install(nullptr);
        PageTest::TearDown();
    }
    // With false this only makes the devices folder exist, through a placeholder file; it does not
    // take away an adapter written earlier. A test that needs the adapter gone has to spoil its
    // vendor id, as the save test does at the end of a round.
    void PlugAdapter(bool present) {
        const std::string dir = "/sys/bus/usb/devices/1-1";
        if (!present) {
            m_Root->write("/sys/bus/usb/devices/.keep", "");
            return;
        }
        for (auto [name, value] : {std::pair<const char*, const char*>{"busnum", "1"}, {"devnum", "3"},
                                   {"idVendor", "0bda"}, {"idProduct", "8179"}, {"product", "WLAN Adapter"}})
            m_Root->write((dir + "/" + name).c_str(), std::string(value) + "\n");
    }
    // Puts the value in both copies in memory and saves both, so a page opens with the two stores
    // in agreement and a later difference comes from the page.
    void StoreWifi(int on) {
        getNandConfig()->WifiOn = on;
        getSysParam()->WifiOn = on;
        saveNandConfig();
        saveSysConfigFile();
    }
    void Restart() {
        router().Stop();
        router().Start();
    }
};

TEST_F(WifiTest, TheSaveSwitchesTheCoreAsTheAdapterAllows) {
    // The boxes get no answer below and have to go by themselves; the faster clock shortens that
    // wait.
    board_clock_reset(4);
    struct Case {
        const char* what;
        bool adapter;
        int from;
        std::vector<std::string> popups;
        std::vector<std::string> calls;
        int stored;
    };
    // Without the adapter the result is off whichever way the tap went: from 0 the tap asks for on
    // and 0 is stored, from 1 it asks for off and 0 is stored. Both show the failure notice alone
    // and leave the core untouched.
    const Case cases[] = {
        {"on with the adapter", true, 0, {"msgbox/wifi_start.bmp", "msgbox/save.bmp"}, {"start"}, 1},
        {"off with the adapter", true, 1, {"msgbox/wifi_stop.bmp", "msgbox/save.bmp"}, {"stop"}, 0},
        {"on without it", false, 0, {"msgbox/wifi_fail.bmp"}, {}, 0},
        {"off without it", false, 1, {"msgbox/wifi_fail.bmp"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlugAdapter(c.adapter);
        StoreWifi(c.from);
        // Cleared after the setup, so the log holds just what this round's page causes.
        g_Calls.clear();
        HWND page = Open(ID_WIFI_DIALOG, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        Tap(page, IDC_WIFI_SET);
        // All four notices are listed in each round, also those that would be wrong for the case,
        // so a wrong one turns up in Seen() and fails the comparison.
        page_test::PopupScript popups({{"msgbox/wifi_start.bmp", page_test::kNoAnswer},
                                       {"msgbox/wifi_stop.bmp", page_test::kNoAnswer},
                                       {"msgbox/wifi_fail.bmp", page_test::kNoAnswer},
                                       {"msgbox/save.bmp", page_test::kNoAnswer}});
        Tap(page, IDC_COMMON_SAVE);
        // Both logs are read only when the last box is gone, because the core is switched after
        // its notice.
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        popups.Stop();
        EXPECT_EQ(popups.Seen(), c.popups);
        EXPECT_EQ(g_Calls, c.calls);
        EXPECT_EQ(NandBits(40, 7, 1), c.stored);
        EXPECT_EQ(CardInt(offsetof(SysParam, WifiOn)), c.stored);
        // The internal store is written no later than the card file. Equal times pass, since two
        // quick writes may get the same stamp.
        EXPECT_LE(page_test::MTimeNs(page_test::kNandItem), page_test::MTimeNs(kSysConfigFile));
        EXPECT_EQ(router().Current(), ID_SYSTEM_DIALOG);
        // A fresh page must show what was stored and not what was tapped: for "on without it" the
        // tap moved the switch to 1, and the new page shows 0.
        HWND again = Open(ID_WIFI_DIALOG, ID_SYSTEM_DIALOG);
        EXPECT_EQ(Index(again, IDC_WIFI_SET), c.stored);
        m_Root->write("/sys/bus/usb/devices/1-1/idVendor", "0\n");   // unplugged for the next case
        Restart();
    }
}

TEST_F(WifiTest, LeavingWithoutAChangeShowsNothing) {
    PlugAdapter(true);
    for (int button : {IDC_COMMON_SAVE, IDC_COMMON_EXIT}) {
        SCOPED_TRACE(button);
        StoreWifi(1);
        // Taken after StoreWifi, which writes the item itself.
        const long nandTime = page_test::MTimeNs(page_test::kNandItem);
        HWND page = Open(ID_WIFI_DIALOG, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        // Two taps bring the switch from 1 to 0 and back to 1: the page was touched, but its value
        // equals the stored one, so neither button has anything to save or ask.
        Tap(page, IDC_WIFI_SET);
        Tap(page, IDC_WIFI_SET);
        page_test::PopupScript popups({{"msgbox/save_set.bmp", page_test::kBoxOk},
                                       {"msgbox/save.bmp", page_test::kNoAnswer}});
        Tap(page, button);
        popups.Stop();
        EXPECT_TRUE(popups.Seen().empty());
        EXPECT_TRUE(g_Calls.empty());
        EXPECT_EQ(page_test::MTimeNs(page_test::kNandItem), nandTime);
        EXPECT_EQ(router().Current(), ID_SYSTEM_DIALOG);
        Restart();
    }
}

TEST_F(WifiTest, ThePasswordTileAsksAndChangesNothing) {
    board_clock_reset(5);
    PlugAdapter(true);
    StoreWifi(0);
    for (POINT answer : {page_test::kBoxOk, page_test::kBoxCancel, page_test::kNoAnswer}) {
        SCOPED_TRACE(answer.x);
        // Full contents of both stores, taken before the page opens, so a write to any other
        // setting would show too.
        const std::string nand = Nand(), card = Card();
        HWND page = Open(ID_WIFI_DIALOG, ID_SYSTEM_DIALOG);
        ASSERT_NE(page, HWND_INVALID);
        // Leaves an unsaved edit, 0 to 1, on the page; the last checks of the round want it still
        // there after the question, whatever the answer.
        Tap(page, IDC_WIFI_SET);
        page_test::PopupScript popups({{"msgbox/factory.bmp", answer}});
        Tap(page, IDC_WIFI_PW);
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        popups.Stop();
        EXPECT_EQ(popups.Seen(), std::vector<std::string>{"msgbox/factory.bmp"});
        EXPECT_EQ(Nand(), nand);
        EXPECT_EQ(Card(), card);
        EXPECT_TRUE(g_Calls.empty());
        // The page stays, with the edit it had.
        EXPECT_EQ(router().Current(), ID_WIFI_DIALOG);
        // The same window handle, so the page was not closed and opened again behind the question.
        EXPECT_EQ(router().Window(ID_WIFI_DIALOG), page);
        EXPECT_EQ(Index(page, IDC_WIFI_SET), 1);
        Restart();
    }
}

}  // namespace
