// The clock, parking, Wi-Fi, information and SD card pages with one of their pictures gone
// from the card's resources: the missing name is logged, the page still opens and its buttons
// still work.

#include "setup_pages_fixture.h"

#include "gui/pages/Info.h"
#include "gui/pages/Park.h"
#include "gui/pages/SDCard.h"
#include "gui/pages/Time.h"
#include "gui/pages/Wifi.h"

#include <unistd.h>

namespace {
using page_test::PageTest;

using MissingImageTest = PageTest;

TEST_F(MissingImageTest, APageWithoutOneOfItsPicturesLogsItAndStillOpens) {
    struct Case {
        int page;
        const char* image;   // under the language folder
        int tap;             // a tile that steps or selects
    };
    const Case cases[] = {
        {ID_TIME_DIALOG, "time/utc.bmp", IDC_TIME_UP},
        {ID_TIME_DIALOG, "time/ascii.bmp", IDC_TIME_UP},
        {ID_PARK_DIALOG, "park/itemfont_12v.bmp", IDC_PARK_TIME},
        {ID_WIFI_DIALOG, "wifi/itemfont.bmp", IDC_WIFI_SET},
        {ID_INFO_DIALOG, "info/number.bmp", IDC_INFO_FACTORY},
        {ID_SDCARD_DIALOG, "sdcard/bg3.bmp", IDC_SDCARD_OPTION1},
        {ID_SDCARD_DIALOG, "sdcard/itemfont.bmp", IDC_SDCARD_OPTION1},
    };
    getSysStatus()->voltageSystem = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string path = m_Root->path((std::string("/vexmora/res/ko/") + c.image).c_str());
        const std::string kept = path + ".kept";
        ASSERT_EQ(rename(path.c_str(), kept.c_str()), 0);
        testing::internal::CaptureStdout();
        HWND page = Open(c.page, ID_SYSTEM_DIALOG);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(page, HWND_INVALID);
        EXPECT_NE(out.find(std::string("can't register ./") + c.image), std::string::npos);
        page_test::PopupScript popups({{"msgbox/factory.bmp", page_test::kBoxCancel}});
        Tap(page, c.tap);
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        popups.Stop();
        Tap(page, IDC_COMMON_MENU);
        EXPECT_EQ(router().Current(), ID_MENU_DIALOG);
        router().Stop();
        router().Start();
        ASSERT_EQ(rename(kept.c_str(), path.c_str()), 0);
    }
}

}  // namespace
