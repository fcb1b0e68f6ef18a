// What the display, sound, camera and long-file pages do beyond the family, through the
// desktop's page requests: the pages each way out opens, the sound page's previewed volume,
// the frame-rate page's rear tile and recorder rates, the front camera's modes and tuning
// file, the camera fields' bits, and the long-file option with the recorder's file length.

#include "page_fixture.h"

#include "framework/parameter/parameter.h"
#include "gui/pages/Camera.h"
#include "gui/pages/CameraCif.h"
#include "gui/pages/CameraFps.h"
#include "gui/pages/CameraIsp.h"
#include "gui/pages/CameraQ.h"
#include "gui/pages/CameraUvc.h"
#include "gui/pages/Display.h"
#include "gui/pages/OmPLar.h"
#include "gui/pages/UISound.h"

#include <cstddef>

namespace {
using page_test::PageTest;
using page_test::Picture;

// Filled by RecordVolume in call order and emptied in SetUp; the volume test empties it again for
// each of its cases, so a comparison sees one case's levels alone.
std::vector<long> g_Volumes;
// Appends without dropping repeats, because setting the same level twice in a row is part of what
// the volume test expects (80, 80 when a changed page is left with the save accepted).
int RecordVolume(long volume) {
    g_Volumes.push_back(volume);
    return 0;
}

class PagesTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        g_Volumes.clear();
        // The hook goes in after the base set-up and after the clear, so the list starts empty and
        // holds what the test body causes.
        set_playback_volume_hook(RecordVolume);
    }
    void TearDown() override {
        // The hook comes out before the base tears down, so nothing set during that teardown is
        // recorded.
        set_playback_volume_hook(nullptr);
        PageTest::TearDown();
    }
    // Ends a table case. The router is stopped and started again so that the next Open does not
    // begin from the page the last tap led to.
    void Restart() {
        router().Stop();
        router().Start();
    }
};

TEST_F(PagesTest, EachWayOutOpensItsPage) {
    // The page under test, the page named as asking for it, the button tapped, and the page that
    // button must request.
    struct Case {
        int page, asking, button, opens;
    };
    // The way out does not always follow the asking page: the UVC page is opened with 0 as its
    // asker and its SAVE must still request the camera quality page. IDC_COMMON_MENU goes straight
    // to the menu, past the asking page.
    const Case cases[] = {
        {ID_CAMERA_DIALOG, ID_MENU_DIALOG, IDC_COMMON_EXIT, ID_MENU_DIALOG},
        {ID_CAMERA_DIALOG, ID_MENU_DIALOG, IDC_CAMERA_FPS, ID_CAMERAFPS_DIALOG},
        {ID_CAMERA_DIALOG, ID_MENU_DIALOG, IDC_CAMERA_QUALITY, ID_CAMERAQ_DIALOG},
        {ID_CAMERAQ_DIALOG, ID_CAMERA_DIALOG, IDC_COMMON_EXIT, ID_CAMERA_DIALOG},
        {ID_CAMERAQ_DIALOG, ID_CAMERA_DIALOG, IDC_COMMON_MENU, ID_MENU_DIALOG},
        {ID_CAMERAQ_DIALOG, ID_CAMERA_DIALOG, IDC_CAMERAQ_ISP, ID_CAMERAISP_DIALOG},
        {ID_CAMERAQ_DIALOG, ID_CAMERA_DIALOG, IDC_CAMERAQ_CIF, ID_CAMERACIF_DIALOG},
        {ID_CAMERAFPS_DIALOG, ID_CAMERA_DIALOG, IDC_COMMON_EXIT, ID_CAMERA_DIALOG},
        {ID_CAMERAFPS_DIALOG, ID_CAMERA_DIALOG, IDC_COMMON_SAVE, ID_CAMERA_DIALOG},
        {ID_CAMERAISP_DIALOG, ID_CAMERAQ_DIALOG, IDC_COMMON_EXIT, ID_CAMERAQ_DIALOG},
        {ID_CAMERAISP_DIALOG, ID_CAMERAQ_DIALOG, IDC_COMMON_SAVE, ID_CAMERAQ_DIALOG},
        {ID_CAMERACIF_DIALOG, ID_CAMERAQ_DIALOG, IDC_COMMON_EXIT, ID_CAMERAQ_DIALOG},
        {ID_CAMERACIF_DIALOG, ID_CAMERAQ_DIALOG, IDC_COMMON_SAVE, ID_CAMERAQ_DIALOG},
        {ID_CAMERACIF_DIALOG, ID_CAMERAQ_DIALOG, IDC_COMMON_MENU, ID_MENU_DIALOG},
        {ID_CAMERAUVC_DIALOG, 0, IDC_COMMON_SAVE, ID_CAMERAQ_DIALOG},
        {ID_SOUND_DIALOG, ID_MENU_DIALOG, IDC_COMMON_EXIT, ID_MENU_DIALOG},
        {ID_SOUND_DIALOG, ID_MENU_DIALOG, IDC_COMMON_SAVE, ID_MENU_DIALOG},
        {ID_OMPLIR_DIALOG, ID_SYSTEM_DIALOG, IDC_COMMON_EXIT, ID_SYSTEM_DIALOG},
        {ID_OMPLIR_DIALOG, ID_SYSTEM_DIALOG, IDC_COMMON_MENU, ID_MENU_DIALOG},
        {ID_DISPLAY_DIALOG, ID_SYSTEM_DIALOG, IDC_DISPLAY_TOUCH, ID_TOUCH_DIALOG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << c.button);
        HWND page = Open(c.page, c.asking);
        // A fatal check: if a page fails to open, the whole test ends here and the remaining rows
        // are not tried.
        ASSERT_NE(page, HWND_INVALID);
        Tap(page, c.button);
        // A request is a pair of the page that asks and the page it wants, so this checks who sent
        // the last request as well as where it leads. Nothing is edited before the button, which
        // is why a plain Tap without an answer is enough.
        EXPECT_EQ(router().Requests().back(), std::make_pair(c.page, c.opens));
        Restart();
    }
}

TEST_F(PagesTest, TouchDropsTheDisplayEdits) {
    const std::string nand = Nand();
    // The value in memory is kept beside the stored record, since an edit could be left in the
    // shared config without having been saved. Both must come out unchanged.
    const int lcd = getNandConfig()->lcdStatus;
    HWND page = Open(ID_DISPLAY_DIALOG, ID_SYSTEM_DIALOG);
    Tap(page, IDC_DISPLAY_LCD);
    Tap(page, IDC_DISPLAY_LED);
    Tap(page, IDC_DISPLAY_TOUCH);
    EXPECT_EQ(router().Current(), ID_TOUCH_DIALOG);
    EXPECT_EQ(Nand(), nand);
    EXPECT_EQ(getNandConfig()->lcdStatus, lcd);
}

TEST_F(PagesTest, TheVolumeTileSetsEachLevelAtOnceAndLeavingWithoutASavePutsTheStoredOneBack) {
    board_clock_reset(30);
    struct Case {
        const char* what;
        int taps;
        int button;
        POINT answer;
        int stored;                  // sndSpeaker afterwards
        std::vector<long> volumes;   // every volume set, in order
    };
    // Level n sounds at 20 * n: from the stored 1, three taps give 40, 60 and 80. MENU, or EXIT
    // with the question refused, sets 20 again; an accepted EXIT sets 80 a second time and stores
    // 4. SAVE adds no volume of its own, so its list is just 40.
    const Case cases[] = {
        {"menu", 2, IDC_COMMON_MENU, {-1, -1}, 1, {40, 60, 20}},
        {"exit, ok", 3, IDC_COMMON_EXIT, page_test::kBoxOk, 4, {40, 60, 80, 80}},
        {"exit, cancel", 3, IDC_COMMON_EXIT, page_test::kBoxCancel, 1, {40, 60, 80, 20}},
        {"save", 1, IDC_COMMON_SAVE, {-1, -1}, 2, {40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both copies in memory and the NAND record go back to level 1, as the cases before may
        // have left another level behind.
        getNandConfig()->sndSpeaker = 1;
        getSysParam()->sndSpeaker = 1;
        saveNandConfig();
        // Emptied before the page opens, so a volume set by the mere opening would show up as an
        // extra entry and fail the case.
        g_Volumes.clear();
        HWND page = Open(ID_SOUND_DIALOG, ID_MENU_DIALOG);
        for (int i = 0; i < c.taps; ++i) Tap(page, IDC_SOUND_SPEAKER);
        TapAnswering(page, c.button, c.answer);
        EXPECT_EQ(g_Volumes, c.volumes);
        EXPECT_EQ(getNandConfig()->sndSpeaker, c.stored);
        // Arguments are byte, first bit and width: the level takes three bits of byte 42 from bit
        // 3. The line before checks the config in memory, this one the stored record.
        EXPECT_EQ(NandBits(42, 3, 3), c.stored);
        EXPECT_EQ(router().Current(), ID_MENU_DIALOG);
        Restart();
    }
}

TEST_F(PagesTest, TheSoundPageStoresItsThreeFieldsNandFirst) {
    getNandConfig()->sensMotion = 5;   // the byte's other field, out of its range, kept
    getNandConfig()->sndTouch = 1;
    getNandConfig()->sndEvent = 0;
    saveNandConfig();
    HWND page = Open(ID_SOUND_DIALOG, ID_MENU_DIALOG);
    Tap(page, IDC_SOUND_TOUCH);
    Tap(page, IDC_SOUND_EVENT);
    TapAnswering(page, IDC_COMMON_SAVE, {-1, -1});
    // Byte 42 is shared by four fields: motion sensitivity in bits 0 to 2, speaker level in 3 to
    // 5, touch sound in 6 and event sound in 7. One tap turns touch from 1 to 0 and event from 0
    // to 1, and the 5 in the low bits has to survive the write.
    EXPECT_EQ(NandBits(42, 6, 1), 0);
    EXPECT_EQ(NandBits(42, 7, 1), 1);
    EXPECT_EQ(NandBits(42, 0, 3), 5);
    EXPECT_EQ(CardInt(offsetof(SysParam, sndTouch)), 0);
    EXPECT_EQ(CardInt(offsetof(SysParam, sndEvent)), 1);
    // The NAND item may not be newer than the card file. Equal times pass, so two writes within
    // one tick of the file clock do not fail the test.
    EXPECT_LE(page_test::MTimeNs(page_test::kNandItem), page_test::MTimeNs(kSysConfigFile));
}

TEST_F(PagesTest, TheRearFrameRateShowsTheFrontGlyphsOfItsRate) {
    // Set in memory without a save: the page takes its starting value from the shared config.
    getNandConfig()->camRFps = 1;
    HWND page = Open(ID_CAMERAFPS_DIALOG, ID_CAMERA_DIALOG);
    EXPECT_EQ(Shown(page, IDC_CAMERAFPS_CIF), 'G');
    Tap(page, IDC_CAMERAFPS_CIF);
    EXPECT_EQ(Shown(page, IDC_CAMERAFPS_CIF), 'C');
    Tap(page, IDC_CAMERAFPS_CIF);
    EXPECT_EQ(Shown(page, IDC_CAMERAFPS_CIF), 'G');
    Picture strip("camerafps/itemfont.bmp");
    std::vector<uint16_t> screen = mg_screen_pixels();
    // The pixels are checked too. The area runs from x 280 to 440 and y 120 to 232, which is 160
    // by 112, room for one 160 by 111 cell of the strip.
    EXPECT_TRUE(page_test::ShowsGlyph(screen, strip, 'G', 160, 111, {240 + 40, 120, 240 + 200, 232}));
}

TEST_F(PagesTest, AFrameRateSaveWritesBothRecorderRates) {
    struct Case {
        int front, rear;        // stored before
        int frontTaps, rearTaps;
        int frontFps, rearFps;  // the recorder's afterwards
    };
    // Front choices 1 to 4 stand for 25, 27, 29 and 30, rear choices 0 and 1 for 15 and 30. In the
    // first row four taps take the front from 0 to 4, so 30; in the last, one tap wraps the rear
    // from 1 to 0, so 15.
    const Case cases[] = {
        {0, 0, 4, 0, 30, 15},
        {0, 0, 2, 0, 27, 15},
        {3, 0, 0, 1, 29, 30},   // only the rear changed: both written
        {1, 1, 0, 1, 25, 15},
    };
    for (const Case& c : cases) {
        getNandConfig()->camFFps = c.front;
        getNandConfig()->camRFps = c.rear;
        // Whole records are copied and just the rate changed, so the saves below leave the other
        // recorder fields as they were. A rate of 1 matches no expected result, so a rate the page
        // fails to write cannot pass unnoticed.
        video_param f = *parameter_get_video_frontcamera_reso(), r = *parameter_get_video_cifcamera_reso();
        f.fps = 1;
        r.fps = 1;
        parameter_save_video_frontcamera_reso(&f);
        parameter_save_video_cifcamera_reso(&r);
        HWND page = Open(ID_CAMERAFPS_DIALOG, ID_CAMERA_DIALOG);
        for (int i = 0; i < c.frontTaps; ++i) Tap(page, IDC_CAMERAFPS_ISP);
        for (int i = 0; i < c.rearTaps; ++i) Tap(page, IDC_CAMERAFPS_CIF);
        TapAnswering(page, IDC_COMMON_SAVE, {-1, -1});
        EXPECT_EQ(parameter_get_video_frontcamera_reso()->fps, c.frontFps);
        EXPECT_EQ(parameter_get_video_cifcamera_reso()->fps, c.rearFps);
        // The file carries the recorder record.
        const size_t cif = offsetof(SysParam, parameter) + offsetof(sys_param, cif_reso) + offsetof(video_param, fps);
        std::string card = Card();
        // The record starts 4 bytes into the file. The size is checked first because the next line
        // reads the bytes at 4 + cif and 5 + cif.
        ASSERT_GE(card.size(), 4 + cif + 2);
        // The rate is put together from two bytes, low byte first: 30 is stored as 30, 0.
        EXPECT_EQ(static_cast<uint8_t>(card[4 + cif]) | (static_cast<uint8_t>(card[5 + cif]) << 8), c.rearFps);
        Restart();
    }
}

TEST_F(PagesTest, TheFrontCameraModeLeadsNightVisionAndASaveInstallsItsTuning) {
    // Each tuning file holds its own mode's name, so comparing contents later tells which one was
    // installed.
    for (const char* mode : {"SD1_", "NUM_", "PRO_", "NV_"})
        m_Root->write((std::string("/vexmora/etc/IQ/") + mode + "jxf22_LA6111PA.xml").c_str(),
                      std::string("<tuning mode=\"") + mode + "\"/>\n");
    getNandConfig()->camFBright = 0;
    getNandConfig()->camFNVision = 0;
    HWND page = Open(ID_CAMERAISP_DIALOG, ID_CAMERAQ_DIALOG);
    // What the page must show after one more tap on the mode tile: the mode, the night-vision
    // index that follows from it, and that tile's label.
    struct Step {
        int mode;
        int nvision;
        char nvLabel;
    };
    EXPECT_EQ(Index(page, IDC_CAMERAISP_NVISION), 0);
    EXPECT_EQ(Label(page, IDC_CAMERAISP_NVISION), 'F');
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_CAMERAISP_NVISION)));
    Picture strip("cameraisp/itemfont.bmp");
    // Indexed by mode, because the strip does not keep the modes in order: mode 0 has 'D' and
    // modes 1 to 3 have 'A' to 'C'.
    const char labels[] = {'D', 'A', 'B', 'C'};
    // Four taps run through modes 1, 2, 3 and back to 0. Night vision turns on at mode 3 alone and
    // must go off again when the mode wraps.
    for (const Step& s : {Step{1, 0, 'F'}, Step{2, 0, 'F'}, Step{3, 1, 'E'}, Step{0, 0, 'F'}}) {
        Tap(page, IDC_CAMERAISP_BRIGHT);
        EXPECT_EQ(Index(page, IDC_CAMERAISP_BRIGHT), s.mode);
        EXPECT_EQ(Index(page, IDC_CAMERAISP_NVISION), s.nvision);
        EXPECT_EQ(Label(page, IDC_CAMERAISP_NVISION), s.nvLabel);
        std::vector<uint16_t> screen = mg_screen_pixels();
        EXPECT_TRUE(page_test::ShowsGlyph(screen, strip, labels[s.mode], 160, 111, {40, 5, 200, 111})) << s.mode;
        EXPECT_TRUE(page_test::ShowsGlyph(screen, strip, 'G' + s.mode, 160, 111, {40, 120, 200, 232})) << s.mode;
    }
    // The night-vision tile takes no tap.
    Tap(page, IDC_CAMERAISP_NVISION);
    EXPECT_EQ(Index(page, IDC_CAMERAISP_NVISION), 0);

    Tap(page, IDC_CAMERAISP_BRIGHT);
    Tap(page, IDC_CAMERAISP_BRIGHT);   // mode 2
    // Cleared in all three places while the page is already open, so the ones found after the save
    // must have been written by the save itself.
    getSysParam()->camFSharp = 0;
    getSysParam()->video_3dnr = 0;
    getSysParam()->parameter.video_3dnr = 0;
    TapAnswering(page, IDC_COMMON_SAVE, {-1, -1});
    EXPECT_EQ(NandBits(43, 5, 2), 2);
    EXPECT_EQ(NandBits(43, 7, 1), 0);
    EXPECT_EQ(CardInt(offsetof(SysParam, camFBright)), 2);
    EXPECT_EQ(CardInt(offsetof(SysParam, camFSharp)), 1);
    EXPECT_EQ(CardInt(offsetof(SysParam, video_3dnr)), 1);
    EXPECT_EQ(parameter_get_video_3dnr(), 1);
    EXPECT_EQ(m_Root->read("/tmp/jxf22_LA6111PA.xml"), m_Root->read("/vexmora/etc/IQ/PRO_jxf22_LA6111PA.xml"));
    // The comparison above would also hold if both reads came back empty, so the installed file
    // must have contents.
    EXPECT_FALSE(m_Root->read("/tmp/jxf22_LA6111PA.xml").empty());
}

TEST_F(PagesTest, CameraFieldsAreStoredInTheirBits) {
    board_clock_reset(30);
    struct Case {
        int page, id;
        int byte, bit, width;
        std::vector<int> after;   // the index after each tap; the last is saved
        size_t sysOffset;
    };
    // Each list goes through its field's wrap or up to its top value and ends on a non-zero index.
    // As the bytes start cleared, a field that was not written cannot pass. Three-way fields go 0,
    // 1, 2, 0; two-way ones 0, 1, 0.
    const Case cases[] = {
        {ID_CAMERACIF_DIALOG, IDC_CAMERACIF_BRIGHT, 47, 0, 2, {1, 2, 0, 1, 2}, offsetof(SysParam, camRBright)},
        {ID_CAMERACIF_DIALOG, IDC_CAMERACIF_FLIP, 44, 0, 1, {1, 0, 1}, offsetof(SysParam, camRNFlip)},
        {ID_CAMERAUVC_DIALOG, IDC_CAMERAUVC_BRIGHT, 44, 1, 2, {1, 2}, offsetof(SysParam, camIBright)},
        {ID_CAMERAUVC_DIALOG, IDC_CAMERAUVC_NBRIGHT, 44, 3, 1, {1, 0, 1}, offsetof(SysParam, camINBright)},
        {ID_CAMERAUVC_DIALOG, IDC_CAMERAUVC_SHARP, 48, 0, 2, {1, 2, 0, 1}, offsetof(SysParam, camISharp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Clears bytes 44 to 48, so each tapped field starts at 0. The neighbours are set
        // afterwards, as this would wipe them.
        std::memset(reinterpret_cast<uint8_t*>(getNandConfig()) + 44, 0, 5);
        getNandConfig()->reserved47 = 1;   // a neighbour in the bytes the pages write
        getNandConfig()->reserved48 = 5;
        saveNandConfig();
        HWND page = Open(c.page, ID_CAMERAQ_DIALOG);
        for (int want : c.after) {
            Tap(page, c.id);
            EXPECT_EQ(Index(page, c.id), want);
        }
        TapAnswering(page, IDC_COMMON_SAVE, {-1, -1});
        EXPECT_EQ(NandBits(c.byte, c.bit, c.width), c.after.back());
        EXPECT_EQ(CardInt(c.sysOffset), c.after.back());
        // Bit 7 of byte 47 and the top three bits of byte 48 belong to neighbours. A page that
        // wrote a whole byte instead of its own bits would lose them.
        EXPECT_EQ(NandBits(47, 7, 1), 1);
        EXPECT_EQ(NandBits(48, 5, 3), 5);
        Restart();
    }
}

TEST_F(PagesTest, InsideNightVisionOpensAtItsFirstValueAndIsNeverStored) {
    const std::string nand = Nand();
    HWND page = Open(ID_CAMERAUVC_DIALOG, ID_CAMERAQ_DIALOG);
    EXPECT_EQ(Index(page, IDC_CAMERAUVC_NVISION), 0);
    // The tile does move on the page, but the move does not count as a change to be saved, so the
    // record must equal the one read before opening.
    Tap(page, IDC_CAMERAUVC_NVISION);
    EXPECT_EQ(Index(page, IDC_CAMERAUVC_NVISION), 1);
    TapAnswering(page, IDC_COMMON_EXIT, {-1, -1});   // nothing else changed: no question
    EXPECT_EQ(Nand(), nand);
    EXPECT_EQ(router().Current(), ID_CAMERAQ_DIALOG);
}

TEST_F(PagesTest, TheLongFileOptionSetsTheRecorderFileLength) {
    struct Case {
        int stored;
        int taps;
        bool saved;
        int qel;
        int recodetime;
    };
    // Option 1 goes with a length of 600 and option 0 with 60. In the last row two taps lead from
    // 0 to 1 and back, so SAVE finds no change.
    const Case cases[] = {
        {0, 1, true, 1, 600},
        {1, 1, true, 0, 60},
        {0, 2, false, 0, 123},   // on and off again: nothing asked, nothing stored
    };
    for (const Case& c : cases) {
        getNandConfig()->qel = c.stored;
        getNandConfig()->flagFormat = 1;   // the neighbour bit
        saveNandConfig();
        // 123 is neither of the two lengths the page sets, so finding it afterwards proves that
        // nothing was written.
        parameter_save_recodetime(123);
        const std::string card = Card();
        HWND page = Open(ID_OMPLIR_DIALOG, ID_SYSTEM_DIALOG);
        for (int i = 0; i < c.taps; ++i) Tap(page, IDC_OM_PL_AR_SET);
        Tap(page, IDC_EMPTY_PLACE);   // takes no tap
        EXPECT_EQ(router().Current(), ID_OMPLIR_DIALOG);
        TapAnswering(page, IDC_COMMON_SAVE, {-1, -1});
        EXPECT_EQ(NandBits(48, 4, 1), c.qel);
        EXPECT_EQ(NandBits(48, 3, 1), 1);
        EXPECT_EQ(parameter_get_recodetime(), c.recodetime);
        if (!c.saved) EXPECT_EQ(Card(), card);
        Restart();
    }
}

}  // namespace
