// Drawing: colour-keyed and alpha bitmaps, skins and their halves, bitmap fonts and the
// DrawText formats, memory DCs, the screen's z-order and the PNG snapshots.

#include "kit_fixture.h"

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kit_test;

namespace {

// Draws bitmaps, text, skins and whole windows, then compares exact 16-bit pixel values with
// values worked out by hand. Pixels are read from a memory DC, from the screen buffer, or from a
// PNG snapshot that is written and read back. The fixture builds a ten-digit bitmap font from a
// generated strip, and the same strip helps to paint the expected image. Tests that need their own
// drawing put a function in g_Paint, which PaintProc runs on MSG_PAINT, and screen changes are
// drained before pixels are read.
constexpr uint16_t kKey = 0x2124;
constexpr uint16_t kUiKey = 0x2926;
constexpr int kGlyphW = 4, kGlyphH = 6;

// Glyphs '0'..'9': glyph i is a (i+1)-pixel-high bar of colour 0x1000*(i+1) on key background.
std::vector<uint16_t> GlyphStrip() {
    std::vector<uint16_t> px(static_cast<size_t>(10 * kGlyphW) * kGlyphH, kKey);
    // The height wraps after six glyphs: glyph 5 fills rows 0 to 5, glyph 6 is one row high again,
    // and glyph 9 covers rows 2 to 5 in colour 0xA000. Columns 0 and 3 of a cell stay in the key
    // colour, so neighbouring bars never touch.
    for (int g = 0; g < 10; ++g)
        for (int y = kGlyphH - 1 - (g % kGlyphH); y < kGlyphH; ++y)
            for (int x = 1; x < 3; ++x) px[static_cast<size_t>(y) * 10 * kGlyphW + g * kGlyphW + x] = static_cast<uint16_t>(0x1000 * (g + 1));
    return px;
}

// Pastes glyph g of the strip at (x, y) in an expected screen image.
void PasteGlyph(std::vector<uint16_t>* screen, int w, int g, int x, int y) {
    std::vector<uint16_t> strip = GlyphStrip();
    for (int yy = 0; yy < kGlyphH; ++yy)
        for (int xx = 0; xx < kGlyphW; ++xx) {
            uint16_t c = strip[static_cast<size_t>(yy) * 10 * kGlyphW + g * kGlyphW + xx];
            if (c != kKey) (*screen)[static_cast<size_t>(y + yy) * w + x + xx] = c;
        }
}

// Holds the drawing for the current test, and SetUp empties it. It has to be set before the window
// first paints, or PaintProc draws nothing.
std::function<void(HDC)> g_Paint;
int PaintProc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_PAINT) {
        HDC hdc = BeginPaint(hwnd);
        if (g_Paint) g_Paint(hdc);
        EndPaint(hwnd, hdc);
        return 0;
    }
    return DefaultMainWinProc(hwnd, message, wparam, lparam);
}

class KitDrawing : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        g_Paint = nullptr;
        WriteRes("desk/glyphs.bmp", 10 * kGlyphW, kGlyphH, GlyphStrip());
        // Registered with a leading "./" and looked up without it, so both spellings must give the
        // same key.
        ASSERT_TRUE(RegisterResFromFile(HDC_INVALID, "./desk/glyphs.bmp"));
        BITMAP* strip = static_cast<BITMAP*>(GetResource(Str2Key("desk/glyphs.bmp")));
        ASSERT_NE(nullptr, strip);
        // The strip is marked as colour-keyed before the font is made from it, so that glyph
        // backgrounds are left out when text is drawn.
        strip->bmType = BMP_TYPE_COLORKEY;
        strip->bmColorKey = kKey;
        m_DevFont = CreateBMPDevFont("bmp-digits-rrncnn-4-6-ISO8859-1", strip, "0", 10, kGlyphW);
        ASSERT_NE(nullptr, m_DevFont);
        m_Font = CreateLogFont("bmp", "digits", "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', 6, 0);
        ASSERT_NE(nullptr, m_Font);
        // Proves that the logical font resolved to the font made here. With another font the pixel
        // positions in the tests would mean nothing.
        ASSERT_EQ(m_DevFont, m_Font->sbc_devfont);
    }
    void TearDown() override {
        // The logical font points to the device font through sbc_devfont, so it goes first.
        DestroyLogFont(m_Font);
        DestroyBMPFont(m_DevFont);
        KitTest::TearDown();
    }
    std::string Temp(const char* name) { return m_Root.dir() + "/" + name; }

    DEVFONT* m_DevFont = nullptr;
    PLOGFONT m_Font = nullptr;
};

TEST_F(KitDrawing, ColourKeyedBitmapAndBitmapFontTextLandOnTheRightPixels) {
    // An 8x8 bitmap: key colour on the diagonal, 0xF800 elsewhere.
    std::vector<uint16_t> picture(64, 0xF800);
    for (int i = 0; i < 8; ++i) picture[static_cast<size_t>(i) * 8 + i] = kKey;
    WriteRes("desk/pic.bmp", 8, 8, picture);
    ASSERT_TRUE(RegisterResFromFile(HDC_INVALID, "desk/pic.bmp"));
    BITMAP* pic = static_cast<BITMAP*>(GetResource(Str2Key("./desk/pic.bmp")));
    ASSERT_NE(nullptr, pic);
    pic->bmType = BMP_TYPE_COLORKEY;
    pic->bmColorKey = kKey;
    PLOGFONT font = m_Font;
    // The two pointers are captured by value, because g_Paint is a global and still holds this
    // function after the local variables are gone.
    g_Paint = [pic, font](HDC hdc) {
        FillBoxWithBitmap(hdc, 10, 20, 0, 0, pic);
        SetBkMode(hdc, BM_TRANSPARENT);
        SelectFont(hdc, font);
        RECT rc{100, 100, 200, 130};
        DrawText(hdc, "12", -1, &rc, 0x25);
        TextOut(hdc, 300, 40, "9:");   // ':' is not in the font: nothing drawn, its cell kept
        TextOut(hdc, 300, 60, ":9");
    };
    HWND win = MakeMain(0, 0, 480, 320, PaintProc, 0x0841);
    Drain();

    std::string png = Temp("kit_draw.png");
    ASSERT_EQ(0, mg_snapshot_png(png.c_str(), MG_SNAPSHOT_UI));
    std::vector<uint16_t> got;
    int w = 0, h = 0;
    ASSERT_EQ(0, mg_png_read_rgb565(png.c_str(), &got, &w, &h));
    ASSERT_EQ(480, w);
    ASSERT_EQ(320, h);

    std::vector<uint16_t> want(static_cast<size_t>(w) * h, 0x0841);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (x != y) want[static_cast<size_t>(20 + y) * w + 10 + x] = 0xF800;
    // "12" is 8 wide and 6 high, centred in 100x30: (146, 112).
    PasteGlyph(&want, w, 1, 146, 112);
    PasteGlyph(&want, w, 2, 150, 112);
    PasteGlyph(&want, w, 9, 300, 40);
    // The missing ':' still takes up its 4 pixels, which moves the 9 from x 300 to 304.
    PasteGlyph(&want, w, 9, 304, 60);
    int wrong = 0;
    // All differing pixels are counted, but only the first five are printed, so a shifted picture
    // does not flood the output.
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i] && wrong++ < 5)
            ADD_FAILURE() << "pixel (" << i % w << "," << i / w << ") " << std::hex << got[i] << " != " << want[i];
    EXPECT_EQ(0, wrong);
    DestroyMainWindow(win);
}

TEST_F(KitDrawing, DrawTextFormatsPlaceTheText) {
    HWND win = MakeMain(0, 0, 480, 320, nullptr);
    HDC client = GetClientDC(win);
    HDC mem = CreateCompatibleDCEx(client, 64, 32);
    ReleaseDC(client);
    ASSERT_NE(HDC_INVALID, mem);
    SelectFont(mem, m_Font);
    SetBkMode(mem, BM_TRANSPARENT);
    struct Case {
        UINT format;
        RECT rc;
        int wantX, wantY;   // top-left of the cell of the first glyph ("0", drawn 1 high)
    };
    // "00" is 8x6. Rectangle (10, 4)-(30, 20): width 20, height 16.
    const Case cases[] = {
        {0x25, {10, 4, 30, 20}, 16, 9},    // centre, vcentre, single
        {0x29, {10, 4, 30, 20}, 16, 14},   // centre, bottom
        {0x28, {10, 4, 30, 20}, 10, 14},   // left, bottom
        {0x24, {10, 4, 30, 20}, 10, 9},    // left, vcentre
        {0x22, {10, 4, 30, 20}, 22, 4},    // right, top
        {0x129, {10, 4, 14, 20}, 8, 14},   // no clip: wider than its box, still drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Wiped for each row, so a bar left by an earlier format cannot satisfy this one.
        SetBrushColor(mem, 0);
        FillBox(mem, 0, 0, 64, 32);
        RECT rc = c.rc;
        EXPECT_EQ(kGlyphH, DrawText(mem, "00", -1, &rc, c.format));
        // Glyph '0' is a bar at x+1..x+2 on its last row.
        EXPECT_EQ(0x1000u, GetPixel(mem, c.wantX + 1, c.wantY + kGlyphH - 1));
        EXPECT_EQ(0x1000u, GetPixel(mem, c.wantX + 4 + 2, c.wantY + kGlyphH - 1));
        // The row above the bar must be empty. Together with the two hits this fixes the vertical
        // position as well.
        EXPECT_EQ(0u, GetPixel(mem, c.wantX + 1, c.wantY + kGlyphH - 2));
    }
    // Clipped: the same too-narrow box without DT_NOCLIP keeps the second glyph out.
    SetBrushColor(mem, 0);
    FillBox(mem, 0, 0, 64, 32);
    // The text starts at x 8 again, which puts the bars at 9 to 10 and 13 to 14, while the box
    // covers 10 to 13. Pixel 9 must therefore stay empty and pixel 13 must be drawn, both on row
    // 14 + 5 = 19.
    RECT narrow{10, 4, 14, 20};
    DrawText(mem, "00", -1, &narrow, 0x29);
    EXPECT_EQ(0u, GetPixel(mem, 8 + 1, 19)) << "outside the box";
    EXPECT_EQ(0x1000u, GetPixel(mem, 8 + 4 + 1, 19));
    SIZE size;
    GetTextExtent(mem, "012", -1, &size);
    EXPECT_EQ(12, size.cx);
    EXPECT_EQ(kGlyphH, size.cy);
    EXPECT_EQ(kGlyphH, GetFontHeight(mem));
    DeleteMemDC(mem);
    DestroyMainWindow(win);
}

TEST_F(KitDrawing, ButtonSkinShowsItsLowerHalfWhilePushed) {
    std::vector<uint16_t> skin(20 * 20, 0xF800);
    // Rows 0 to 9 are 0xF800 and rows 10 to 19 are 0x001F. The button is 10 high, so it shows one
    // half at a time: screen (45, 45) is skin row 5 when released and row 15 when pushed.
    for (size_t i = 20 * 10; i < skin.size(); ++i) skin[i] = 0x001F;
    WriteRes("common/menu.bmp", 20, 20, skin);
    ASSERT_TRUE(RegisterResFromFile(HDC_INVALID, "/vexmora/res/ko/common/menu.bmp"));
    HWND win = MakeMain(0, 0, 480, 320, nullptr);
    HWND button = CreateWindowEx(CTRL_BUTTON, "MENU", WS_VISIBLE, 0, 2249, 40, 40, 20, 10, win, 0);
    // The full path and the relative name are one resource.
    static char name[64];
    snprintf(name, sizeof name, "%s", "common/menu.bmp");
    SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(name));
    snprintf(name, sizeof name, "%s", "overwritten");   // the kit kept its own copy
    Drain();
    EXPECT_EQ(0xF800, ScreenAt(mg_screen_pixels(), 45, 45));
    SendMessage(button, BM_SETSTATE, 1, 0);
    Drain();
    EXPECT_EQ(0x001F, ScreenAt(mg_screen_pixels(), 45, 45));
    SendMessage(button, BM_SETSTATE, 0, 0);
    Drain();
    EXPECT_EQ(0xF800, ScreenAt(mg_screen_pixels(), 45, 45));
    DestroyMainWindow(win);
}

TEST_F(KitDrawing, AlphaAndKeyedBlits) {
    HWND win = MakeMain(0, 0, 480, 320, nullptr);
    HDC client = GetClientDC(win);
    HDC dst = CreateCompatibleDCEx(client, 8, 8);
    HDC src = CreateCompatibleDCEx(client, 8, 8);
    ReleaseDC(client);
    std::vector<uint16_t> white(4, 0xFFFF);
    BITMAP bmp{};
    bmp.bmBitsPerPixel = 16;
    bmp.bmBytesPerPixel = 2;
    bmp.bmWidth = 2;
    bmp.bmHeight = 2;
    // The pitch is in bytes: two pixels of two bytes each. The pixels belong to the vector, which
    // must outlive the use of bmp.
    bmp.bmPitch = 4;
    bmp.bmBits = reinterpret_cast<Uint8*>(white.data());
    struct Case {
        BYTE type;
        Uint8 alpha;
        uint16_t want;
    };
    // At alpha 128, white over black gives about half of each component: 16 of 31, 32 of 63 and 16
    // of 31, which pack to 0x8410. The normal row is drawn in full although its alpha is 0 and its
    // colour equals the key, so both fields count only for their own bitmap type. In the keyed row
    // the whole picture is key colour and nothing is drawn.
    for (const Case c : {Case{BMP_TYPE_NORMAL, 0, 0xFFFF}, Case{BMP_TYPE_ALPHACHANNEL, 255, 0xFFFF},
                         Case{BMP_TYPE_ALPHACHANNEL, 0, 0x0000}, Case{BMP_TYPE_ALPHACHANNEL, 128, 0x8410},
                         Case{BMP_TYPE_COLORKEY, 0, 0x0000}}) {
        bmp.bmType = c.type;
        bmp.bmAlpha = c.alpha;
        bmp.bmColorKey = 0xFFFF;
        SetBrushColor(dst, 0);
        FillBox(dst, 0, 0, 8, 8);
        FillBoxWithBitmap(dst, 0, 0, 0, 0, &bmp);
        EXPECT_EQ(c.want, GetPixel(dst, 1, 1)) << "type " << int(c.type) << " alpha " << int(c.alpha);
    }
    // A memory DC as a keyed source: its key pixels leave the destination alone.
    SetBrushColor(src, 0x07E0);
    FillBox(src, 0, 0, 8, 8);
    SetPixel(src, 3, 3, kKey);
    SetMemDCColorKey(src, MEMDC_FLAG_SRCCOLORKEY, kKey);
    SetBrushColor(dst, 0x001F);
    FillBox(dst, 0, 0, 8, 8);
    // The source comes first in this call and the destination second. Width and height are 0, yet
    // pixels away from the corner must still be copied.
    BitBlt(src, 0, 0, 0, 0, dst, 0, 0, 0);
    EXPECT_EQ(0x07E0u, GetPixel(dst, 2, 3));
    EXPECT_EQ(0x001Fu, GetPixel(dst, 3, 3));
    DeleteMemDC(src);
    DeleteMemDC(dst);
    DestroyMainWindow(win);
}

TEST_F(KitDrawing, BackgroundPictureAndTransparentChildren) {
    std::vector<uint16_t> logo(480 * 320, 0x07E0);
    WriteRes("desktop/logo.bmp", 480, 320, logo);
    ASSERT_TRUE(RegisterResFromFile(HDC_INVALID, "./desktop/logo.bmp"));
    HWND win = MakeMain(0, 0, 480, 320, nullptr, 0x0000);
    // The attribute takes the resource's name, so the picture has to be registered before the
    // window paints.
    SetWindowElementAttr(win, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>("./desktop/logo.bmp"));
    HWND see = CreateWindowEx(CTRL_STATIC, "", WS_VISIBLE | SS_LEFT, WS_EX_TRANSPARENT, 1, 0, 0, 100, 30, win, 0);
    HWND solid = CreateWindowEx(CTRL_STATIC, "", WS_VISIBLE | SS_LEFT, 0, 2, 200, 0, 100, 30, win, 0);
    SetWindowBkColor(solid, 0xF800);
    Drain();
    auto px = mg_screen_pixels();
    EXPECT_EQ(0x07E0, ScreenAt(px, 50, 15)) << "the picture shows through a transparent child";
    EXPECT_EQ(0xF800, ScreenAt(px, 250, 15)) << "an opaque child erases to its own colour";
    EXPECT_EQ(0x07E0, ScreenAt(px, 400, 200));
    // Dropping the picture leaves the background colour.
    SetWindowElementAttr(win, WE_ATTR_BKPICTURE, 0);
    Drain();
    // Reads the screen again, because px was taken before the picture was dropped.
    EXPECT_EQ(0x0000, ScreenAt(mg_screen_pixels(), 400, 200));
    EXPECT_TRUE(IsWindow(see));
    DestroyMainWindow(win);
}

TEST_F(KitDrawing, MainWindowsStackAndHide) {
    HWND below = MakeMain(0, 0, 480, 320, nullptr, 0x001F);
    HWND box = MakeMain(81, 58, 318, 230, nullptr, 0xF800, WS_VISIBLE, WS_EX_TOPMOST);
    HWND later = MakeMain(0, 0, 480, 320, nullptr, 0x07E0);   // newer, but not topmost
    Drain();
    auto px = mg_screen_pixels();
    EXPECT_EQ(0xF800, ScreenAt(px, 100, 100)) << "the topmost box stays in front";
    EXPECT_EQ(0x07E0, ScreenAt(px, 10, 10));
    ShowWindow(later, SW_HIDE);
    Drain();
    px = mg_screen_pixels();
    EXPECT_EQ(0x001F, ScreenAt(px, 10, 10));
    EXPECT_EQ(0xF800, ScreenAt(px, 100, 100));
    // The next check follows without a drain, so destroying a window must itself bring back what
    // lies under it. The later window is still hidden, which leaves the colour of the lowest one.
    DestroyMainWindow(box);
    EXPECT_EQ(0x001F, ScreenAt(mg_screen_pixels(), 100, 100));
    DestroyMainWindow(later);
    DestroyMainWindow(below);
}

TEST_F(KitDrawing, ComposedSnapshotShowsTheVideoThroughTheKey) {
    // Paints a white 40x40 corner and leaves the rest in the key colour. The checks read one point
    // of each: (10, 10) in the corner and (100, 100) outside it.
    g_Paint = [](HDC hdc) {
        SetBrushColor(hdc, 0xFFFF);
        FillBox(hdc, 0, 0, 40, 40);
    };
    HWND win = MakeMain(0, 0, 480, 320, PaintProc, kUiKey);
    Drain();
    std::vector<uint16_t> video(480 * 320, 0xF800);
    mg_screen_set_video_layer(video.data(), 480, 320);
    std::string png = Temp("composed.png");
    std::vector<uint16_t> got;
    int w, h;
    struct Case {
        bool keyOn;
        int mode;
        uint16_t wantKeyArea;
    };
    // The video shows only when the key is on and the snapshot is composed. Changing either one
    // leaves the key colour itself in the picture.
    for (const Case c : {Case{true, MG_SNAPSHOT_COMPOSED, 0xF800}, Case{true, MG_SNAPSHOT_UI, kUiKey},
                         Case{false, MG_SNAPSHOT_COMPOSED, kUiKey}}) {
        // 0x2926 splits into 5, 9 and 6, and scaling by 8, 4 and 8 gives 40, 36 and 48.
        mg_screen_set_color_key(40, 36, 48, c.keyOn);   // 0x2926 in 8-bit components
        ASSERT_EQ(0, mg_snapshot_png(png.c_str(), c.mode));
        ASSERT_EQ(0, mg_png_read_rgb565(png.c_str(), &got, &w, &h));
        EXPECT_EQ(c.wantKeyArea, got[static_cast<size_t>(100) * w + 100]);
        EXPECT_EQ(0xFFFF, got[static_cast<size_t>(10) * w + 10]) << "UI pixels stay";
    }
    uint16_t key = 0;
    // The last row switched the key off, so the call returns false but must still hand back the
    // colour that was set.
    EXPECT_FALSE(mg_screen_get_color_key(&key));
    EXPECT_EQ(kUiKey, key);
    DestroyMainWindow(win);
}

}  // namespace
