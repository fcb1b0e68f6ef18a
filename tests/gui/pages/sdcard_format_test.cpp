// The SD card page's FORMAT button, in a process of its own (the page asks for one format in
// the life of the process): its question, refused and then accepted, with the stored split
// left as it is.

#include "setup_pages_fixture.h"

#include "gui/pages/SDCard.h"
#include "recorder/tasks/TaskCommands.h"

namespace {
using page_test::PageTest;
using Commands = std::vector<std::pair<int, intptr_t>>;

using SDCardFormatTest = PageTest;

TEST_F(SDCardFormatTest, FormatAsksAndFormatsWithTheStoredSplit) {
    board_clock_reset(5);
    getNandConfig()->sdcardRatio = 3;
    getSysParam()->sdcardRatio = 3;
    saveNandConfig();
    saveSysConfigFile();
    HWND page = Open(ID_SDCARD_DIALOG, ID_MENU_DIALOG);
    ASSERT_NE(page, HWND_INVALID);
    for (POINT answer : {page_test::kBoxCancel, page_test::kBoxOk}) {
        SCOPED_TRACE(answer.x);
        const std::string nand = Nand();
        page_test::PopupScript popups({{"msgbox/format_confirm.bmp", answer}});
        testing::internal::CaptureStdout();
        Tap(page, IDC_SDCARD_FORMAT);
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        popups.Stop();
        EXPECT_NE(out.find("CSDCard::OnFormat IDC_SDCARD_FORMAT\r"), std::string::npos);
        EXPECT_EQ(popups.Seen(), std::vector<std::string>{"msgbox/format_confirm.bmp"});
        EXPECT_EQ(router().Current(), ID_SDCARD_DIALOG);
        EXPECT_EQ(Nand(), nand);
        EXPECT_EQ(NandBits(38, 0, 8), 3);
        const bool accepted = answer.x == page_test::kBoxOk.x;
        const Commands want = accepted ? Commands{{CMD_FORMAT, 0}} : Commands{};
        EXPECT_EQ(page_test::MainCommands(), want);
        EXPECT_EQ(Environment::m_FlagFormat.load(), accepted);
    }
}

}  // namespace
