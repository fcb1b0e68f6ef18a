// The menu and the system hub through the desktop's page requests: the menu's three-second
// gate when it comes from the live view, its tiles' pages, the SD card's loading notice, the
// return to the live view and the colour key; the hub's tiles and exits.

#include "page_fixture.h"

#include "gui/pages/Menu.h"
#include "gui/pages/System.h"

namespace {
using page_test::PageTest;
using page_test::Picture;

using MenuTest = PageTest;

TEST_F(MenuTest, FromTheLiveViewTheMenuDropsTapsForThreeSeconds) {
    board_clock_reset(20);
    HWND menu = Open(ID_MENU_DIALOG, 0);
    ASSERT_NE(menu, HWND_INVALID);
    EXPECT_FALSE(CMenu::GateOpen());
    const size_t before = router().Requests().size();
    Tap(menu, IDC_MENU_SYSTEM);
    EXPECT_EQ(router().Requests().size(), before);
    EXPECT_EQ(router().Current(), ID_MENU_DIALOG);

    const DWORD start = GetTickCount();
    ASSERT_TRUE(gui_test::PumpPolled([] { return CMenu::GateOpen(); }, 1000));
    EXPECT_GE(GetTickCount() - start + 20, 280u);   // the ticks already spent on the tap
    Tap(menu, IDC_MENU_SYSTEM);
    EXPECT_EQ(router().Current(), ID_SYSTEM_DIALOG);
    EXPECT_EQ(router().Open(), std::vector<int>{ID_SYSTEM_DIALOG});
}

TEST_F(MenuTest, EachTileOpensItsPageAndLiveReturnsToTheLiveView) {
    board_clock_reset(20);
    struct Case {
        int tile;
        int target;   // 0: the live view
        bool stays;   // a page this build does not make: the menu stays
    };
    const Case cases[] = {
        {IDC_MENU_CAMERA, ID_CAMERA_DIALOG, false}, {IDC_MENU_SOUND, ID_SOUND_DIALOG, false},
        {IDC_MENU_SYSTEM, ID_SYSTEM_DIALOG, false}, {IDC_MENU_PLAYER, ID_BROWSER_DIALOG, true},
        {IDC_MENU_SDCARD, ID_SDCARD_DIALOG, false}, {IDC_MENU_ADAS, ID_ADAS_DIALOG, false},
        {IDC_MENU_INFO, ID_INFO_DIALOG, false},     {IDC_MENU_LIVE, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        HWND menu = Open(ID_MENU_DIALOG, ID_SOUND_DIALOG);   // from a page: no gate
        ASSERT_TRUE(CMenu::GateOpen());
        bool loading = false;
        if (c.tile == IDC_MENU_SDCARD) {
            // The one-second notice at a scale a slow build still samples on the screen.
            board_clock_reset(2);
            Picture notice("msgbox/sd_loading.bmp");
            std::thread watch([&] {
                loading = page_test::WaitFor([&] {
                    std::vector<uint16_t> s = mg_screen_pixels();
                    return CMsgBox::get()->isRunning() && page_test::ScreenAt(s, 84, 61) == notice.at(3, 3);
                });
            });
            Tap(menu, c.tile);
            watch.join();
            board_clock_reset(20);
            EXPECT_TRUE(loading);
        } else {
            Tap(menu, c.tile);
        }
        kit_test::Drain();
        if (c.target) {
            EXPECT_EQ(router().Requests().back(), std::make_pair(int(ID_MENU_DIALOG), c.target));
            EXPECT_EQ(router().Page(ID_MENU_DIALOG) != nullptr, c.stays);
            EXPECT_EQ(router().Page(c.target) != nullptr, !c.stays);
        } else {
            EXPECT_EQ(router().LiveReturns(), 1);
            EXPECT_TRUE(router().Open().empty());
            EXPECT_FALSE(CMenu::GateOpen());
        }
        router().Stop();
        router().Start();
    }
}

TEST_F(MenuTest, TheMenuSwitchesTheColourKeyOff) {
    SetColorKey(true, 0x2926);
    rkfb_host_state st{};
    rk_fb_host_state_get(&st);
    ASSERT_EQ(st.key_enable, 1);
    Open(ID_MENU_DIALOG, 0);
    rk_fb_host_state_get(&st);
    EXPECT_EQ(st.key_enable, 0);
    // The menu's tiles show their pictures' upper halves.
    Picture live("menu/live.bmp"), info("menu/info.bmp");
    std::vector<uint16_t> screen = mg_screen_pixels();
    EXPECT_TRUE(page_test::ShowsPart(screen, live, 0, 0, 120, 160, 0, 0));
    EXPECT_TRUE(page_test::ShowsPart(screen, info, 0, 0, 120, 160, 360, 160));
}

TEST_F(MenuTest, TheSystemHubLeadsToItsSixPagesAndBackToTheMenuWithoutSaving) {
    const std::string nand = Nand(), card = Card();
    struct Case {
        int tile, target;
    };
    const Case cases[] = {
        {IDC_SYSTEM_QEL, ID_OMPLIR_DIALOG}, {IDC_SYSTEM_DISPLAY, ID_DISPLAY_DIALOG}, {IDC_SYSTEM_PARK, ID_PARK_DIALOG},
        {IDC_SYSTEM_SENS, ID_SENS_DIALOG},  {IDC_SYSTEM_WIFI, ID_WIFI_DIALOG},       {IDC_SYSTEM_TIME, ID_TIME_DIALOG},
        {IDC_COMMON_MENU, ID_MENU_DIALOG},  {IDC_COMMON_EXIT, ID_MENU_DIALOG},
    };
    Picture strip("system/itemfont.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        HWND hub = Open(ID_SYSTEM_DIALOG, ID_MENU_DIALOG);
        ASSERT_NE(hub, HWND_INVALID);
        if (c.tile >= IDC_SYSTEM_QEL) {
            EXPECT_EQ(Label(hub, c.tile), 'A' + (c.tile - IDC_SYSTEM_QEL));
            EXPECT_EQ(Index(hub, c.tile), 0);
        }
        Tap(hub, c.tile);
        EXPECT_EQ(router().Requests().back(), std::make_pair(int(ID_SYSTEM_DIALOG), c.target));
        router().Stop();
        router().Start();
    }
    EXPECT_EQ(Nand(), nand);
    EXPECT_EQ(Card(), card);
}

}  // namespace
