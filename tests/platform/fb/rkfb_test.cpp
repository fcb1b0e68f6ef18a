/*
 * Tests the frame-buffer library's video windows, UI window, output devices and PNG dumps. Tests
 * draw straight into a window's buffer, show it, and then check the outcome through
 * rk_fb_host_state_get or by dumping the picture and reading its pixels back with read_png. The
 * library keeps one global state, which the fixture resets before and after each test, giving a
 * 320 x 480 output to start from. The root with its device node is shared by the suite, so a test
 * that removes the node has to put it back.
 */
#include "fb/rkfb.h"

#include "board/devreq.h"
#include "board/files.h"
#include "ion/ion_registry.h"
#include "support/test_root.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Png {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Pixels are packed RGB without row padding, and x and y must lie within the picture. For w =
    // 320, at(10, 10) starts at byte (10 * 320 + 10) * 3 = 9630.
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// The header is read first; setting the format to RGB then makes libpng convert whatever the file
// holds. A row stride of 0 means tightly packed rows, as at() expects. A Png can be reused, since
// its buffer is resized each time.
bool read_png(const std::string& path, Png* out) {
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    out->w = img.width;
    out->h = img.height;
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    return png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

class Rkfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override { rk_fb_host_reset(); }
    void TearDown() override { rk_fb_host_reset(); }
    std::string out(const char* name) const { return s_Root->dir() + "/" + name; }
    static TestRoot* s_Root;
};
TestRoot* Rkfb::s_Root = nullptr;

// Follows a window from being handed out, through being shown, to the other one taking its place
// for writing. Windows are known by address, so even an exact copy is refused, and refused shows
// are not counted.
TEST_F(Rkfb, VideoWindowsAlternateAndStartBlack) {
    win* a = rk_fb_getvideowin();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->width, 320);
    EXPECT_EQ(a->height, 480);
    EXPECT_GE(a->video_ion.fd, 0);
    EXPECT_GE(a->video_ion.size, 1920u * 1080 * 3 / 2) << "room for any output";
    auto* p = static_cast<uint8_t*>(a->buffer);
    // 16 is black in limited-range luma and 128 is neutral chroma, which begins after the 320 *
    // 480 = 153600 luma bytes.
    EXPECT_EQ(p[0], 16);
    EXPECT_EQ(p[320 * 480], 128);

    EXPECT_EQ(rk_fb_getvideowin(), a) << "the same window until it is shown";
    ASSERT_EQ(rk_fb_video_disp(a), 0);
    win* b = rk_fb_getvideowin();
    EXPECT_NE(b, a);
    win *write = nullptr, *disp = nullptr;
    ASSERT_EQ(rk_fb_getvideowins(&write, &disp), 0);
    EXPECT_EQ(write, b);
    EXPECT_EQ(disp, a);

    win stranger = *a;
    EXPECT_EQ(rk_fb_video_disp(&stranger), -1);
    EXPECT_EQ(rk_fb_video_disp(nullptr), -1);
    EXPECT_EQ(rk_fb_video_disp_ex(b, 4000, 10), -1);
    rkfb_host_state st;
    rk_fb_host_state_get(&st);
    EXPECT_EQ(st.video_shows, 1u);
}

TEST_F(Rkfb, ObserverSeesEveryShownVideoWindowOnTheShowingThread) {
    struct Seen {
        std::vector<const win*> wins;
        std::vector<int> sizes;
        int shows_inside = -1;   // the library answers from inside the observer
    } seen;
    // The lambda captures nothing so that it converts to a plain function pointer, and its state
    // travels through arg. That state lives on this test's stack, so the observer must be gone
    // before the test returns; the reset sees to that.
    rk_fb_host_set_video_observer(
        [](const win* w, int width, int height, void* arg) {
            auto* s = static_cast<Seen*>(arg);
            s->wins.push_back(w);
            s->sizes.push_back(width);
            s->sizes.push_back(height);
            // This call would hang if the library held a non-recursive lock while calling out. The
            // second show reads a count of 2, so a show is counted before it is observed.
            rkfb_host_state st;
            rk_fb_host_state_get(&st);
            s->shows_inside = int(st.video_shows);
        },
        &seen);
    win* a = rk_fb_getvideowin();
    ASSERT_EQ(rk_fb_video_disp(a), 0);
    win* b = rk_fb_getvideowin();
    ASSERT_EQ(rk_fb_video_disp_ex(b, 160, 120), 0);
    EXPECT_EQ(rk_fb_video_disp_ex(b, 0, 0), -1);
    EXPECT_EQ(rk_fb_video_disp(nullptr), -1) << "a refused show is not observed";
    EXPECT_EQ(seen.wins, (std::vector<const win*>{a, b}));
    EXPECT_EQ(seen.sizes, (std::vector<int>{320, 480, 160, 120}));
    EXPECT_EQ(seen.shows_inside, 2);
    rk_fb_host_reset();
    ASSERT_EQ(rk_fb_video_disp(rk_fb_getvideowin()), 0);
    EXPECT_EQ(seen.wins.size(), 2u) << "the reset removes the observer";
}

TEST_F(Rkfb, OutputDeviceGivesItsSize) {
    struct Case { int device; int w, h; };
    const Case cases[] = {{0, 320, 480}, {1, 1920, 1080}, {2, 720, 576}, {3, 720, 480}};
    for (const Case& c : cases) {
        ASSERT_EQ(rk_fb_set_out_device(c.device), 0);
        int w = 0, h = 0;
        EXPECT_EQ(rk_fb_get_out_device(&w, &h), c.device);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(rk_fb_getvideowin()->width, c.w);
    }
    EXPECT_EQ(rk_fb_set_out_device(4), -1);
    EXPECT_EQ(rk_fb_set_out_device(-1), -1);
    // Resizes device 1 after the loop has moved on to device 3, so a size belongs to its device
    // and not to the current output. The refused 3840 x 2160 leaves it unchanged.
    ASSERT_EQ(rk_fb_host_set_out_size(1, 1280, 720), 0);
    EXPECT_EQ(rk_fb_host_set_out_size(1, 3840, 2160), -1);
    int w = 0, h = 0;
    rk_fb_set_out_device(1);
    rk_fb_get_out_device(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

TEST_F(Rkfb, ScreenKeyFlipRangeAndBacklightAreKept) {
    EXPECT_EQ(rk_fb_get_screen_state(), 1);
    rk_fb_screen_off();
    EXPECT_EQ(rk_fb_get_screen_state(), 0);
    rk_fb_screen_on();
    EXPECT_EQ(rk_fb_get_screen_state(), 1);
    EXPECT_EQ(rk_fb_set_color_key(10, 20, 30, 1), 0);
    // A component above 255 is turned down and the earlier key stays, as the state read at the end
    // shows.
    EXPECT_EQ(rk_fb_set_color_key(256, 0, 0, 1), -1);
    EXPECT_EQ(rk_fb_set_yuv_range(3), 0);
    EXPECT_EQ(rk_fb_set_lcd_backlight(5), 0);
    EXPECT_EQ(rk_fb_recalc_rotate(90), 90);
    EXPECT_EQ(rk_fb_set_flip(1), 0);
    // The flip adds half a turn: 270 + 180 = 450, which is 90 after a full circle is taken off.
    EXPECT_EQ(rk_fb_recalc_rotate(270), 90);
    rk_fb_set_out_device(1);
    EXPECT_EQ(rk_fb_recalc_rotate(270), 0) << "external outputs show the UI unturned";
    rkfb_host_state st;
    rk_fb_host_state_get(&st);
    EXPECT_EQ(st.key_red, 10u);
    EXPECT_EQ(st.key_green, 20u);
    EXPECT_EQ(st.key_blue, 30u);
    EXPECT_EQ(st.key_enable, 1);
    EXPECT_EQ(st.yuv_range, 3);
    EXPECT_EQ(st.backlight, 5);
    EXPECT_EQ(st.flip, 1);
}

TEST_F(Rkfb, UiWindowNeedsTheDeviceNode) {
    fb* f = rk_fb_init(RKFB_FORMAT_RGB_565);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(f->fd, 0);
    EXPECT_EQ(f->win0.width, 320);
    EXPECT_EQ(f->win0.height, 480);
    EXPECT_EQ(f->win0.pixel, 2);
    EXPECT_EQ(rk_fb_get_pixel_format(), RKFB_FORMAT_RGB_565);
    // An init while the window is open returns that window, whatever format is asked for. The
    // deinit below is therefore needed before a missing node can make an init fail.
    EXPECT_EQ(rk_fb_init(RKFB_FORMAT_BGRA_8888), f);
    EXPECT_EQ(rk_fb_ui_disp_ext(), 0);
    rk_fb_deinit();
    EXPECT_EQ(rk_fb_ui_disp_ext(), -1);

    ASSERT_EQ(unlink(s_Root->path("/dev/fb0").c_str()), 0);
    EXPECT_EQ(rk_fb_init(RKFB_FORMAT_BGRA_8888), nullptr);
    s_Root->write("/dev/fb0", "");
}

// Only luma is drawn; chroma keeps the neutral 128 of a fresh window, so 235 and 16 come out as
// 255 and 0 in each channel. The samples lie well away from the edge at x = 160.
TEST_F(Rkfb, ShownVideoDumpsAsPng) {
    EXPECT_EQ(rk_fb_host_dump_png(RKFB_HOST_VIDEO, out("none.png").c_str()), -1) << "nothing shown";
    win* w = rk_fb_getvideowin();
    auto* p = static_cast<uint8_t*>(w->buffer);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 320; ++x) p[y * 320 + x] = x < 160 ? 235 : 16;   // white | black
    ASSERT_EQ(rk_fb_video_disp(w), 0);
    ASSERT_EQ(rk_fb_host_dump_png(RKFB_HOST_VIDEO, out("video.png").c_str()), 0);
    Png png;
    ASSERT_TRUE(read_png(out("video.png"), &png));
    EXPECT_EQ(png.w, 320);
    EXPECT_EQ(png.h, 480);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(png.at(10, 10)[c], 255);
        EXPECT_EQ(png.at(300, 470)[c], 0);
    }
}

// With both sides odd, the last column and row cover only part of a 2 x 2 chroma block, yet the
// picture has to come out at its full size.
TEST_F(Rkfb, VideoOfAnOddSizeDumpsWithinItsPicture) {
    win* w = rk_fb_getvideowin();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(rk_fb_video_disp_ex(w, 33, 17), 0);
    ASSERT_EQ(rk_fb_host_dump_png(RKFB_HOST_VIDEO, out("odd.png").c_str()), 0);
    Png png;
    ASSERT_TRUE(read_png(out("odd.png"), &png));
    EXPECT_EQ(png.w, 33);
    EXPECT_EQ(png.h, 17);
}

TEST_F(Rkfb, ScreenShowsVideoThroughTheKeyColour) {
    fb* f = rk_fb_init(RKFB_FORMAT_BGRA_8888);
    ASSERT_NE(f, nullptr);
    auto* ui = static_cast<uint8_t*>(f->win0.buffer);
    for (int k = 0; k < 320 * 480; ++k) {
        // k counts pixels row by row, so k % 320 is the column and k / 320 the row.
        bool square = (k % 320) < 40 && (k / 320) < 40;
        const uint8_t key[4] = {0x30, 0x20, 0x10, 0xff};     // B, G, R, A = key 0x102030
        const uint8_t red[4] = {0x00, 0x00, 0xff, 0xff};
        memcpy(ui + 4 * k, square ? red : key, 4);
    }
    rk_fb_set_color_key(0x10, 0x20, 0x30, 1);
    win* w = rk_fb_getvideowin();
    memset(w->buffer, 235, 320 * 480);                       // white video
    rk_fb_video_disp(w);
    ASSERT_EQ(rk_fb_host_dump_png(RKFB_HOST_SCREEN, out("screen.png").c_str()), 0);
    Png png;
    ASSERT_TRUE(read_png(out("screen.png"), &png));
    EXPECT_EQ(png.at(5, 5)[0], 255);
    EXPECT_EQ(png.at(5, 5)[1], 0) << "the UI's red square lies over the video";
    EXPECT_EQ(png.at(200, 200)[1], 255) << "the key colour lets the video through";

    rk_fb_set_color_key(0x10, 0x20, 0x30, 0);
    ASSERT_EQ(rk_fb_host_dump_png(RKFB_HOST_SCREEN, out("nokey.png").c_str()), 0);
    ASSERT_TRUE(read_png(out("nokey.png"), &png));
    EXPECT_EQ(png.at(200, 200)[0], 0x10);
    EXPECT_EQ(png.at(200, 200)[2], 0x30);
}

TEST_F(Rkfb, DeviceAnswersScreenInformationColourMapAndDmaBuf) {
    fb* f = rk_fb_init(RKFB_FORMAT_RGB_565);
    ASSERT_NE(f, nullptr);
    int fd = board_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_fix_screeninfo fix;
    ASSERT_EQ(board_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    EXPECT_EQ(fix.type, unsigned(FB_TYPE_PACKED_PIXELS));
    EXPECT_EQ(fix.visual, unsigned(FB_VISUAL_TRUECOLOR));
    EXPECT_EQ(fix.line_length, 640u);
    EXPECT_GE(fix.smem_len, 1920u * 1080 * 4) << "room for the largest output's picture";
    fb_var_screeninfo var;
    ASSERT_EQ(board_ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.xres, 320u);
    EXPECT_EQ(var.yres_virtual, 480u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
    EXPECT_EQ(var.red.offset, 11u);
    EXPECT_EQ(var.green.length, 6u);

    __u16 r[2] = {0x1100, 0x2200}, g[2] = {0x3300, 0x4400}, b[2] = {0x5500, 0x6600};
    // Stores two entries from index 10, so r2[1] below is entry 11 and b2[0] is entry 10.
    fb_cmap put{10, 2, r, g, b, nullptr};
    ASSERT_EQ(board_ioctl(fd, FBIOPUTCMAP, &put), 0);
    __u16 r2[2], g2[2], b2[2];
    fb_cmap get{10, 2, r2, g2, b2, nullptr};
    ASSERT_EQ(board_ioctl(fd, FBIOGETCMAP, &get), 0);
    EXPECT_EQ(r2[1], 0x2200);
    EXPECT_EQ(b2[0], 0x5500);
    // Entries 250 to 259 run past the end of the map, and the request is refused.
    fb_cmap past{250, 10, r, g, b, nullptr};
    EXPECT_EQ(board_ioctl(fd, FBIOPUTCMAP, &past), -1);

    int dmabuf = -1;
    ASSERT_EQ(board_ioctl(fd, 0x5003, &dmabuf), 0);
    ASSERT_GE(dmabuf, 0);
    auto m = ion_map_fd(dmabuf);
    ASSERT_TRUE(m);
    // Index 321 is the second pixel of the second row. Writing through the mapping and reading
    // through the window shows that both see the same memory without a copy.
    static_cast<uint16_t*>(m->addr)[321] = 0xBEEF;
    EXPECT_EQ(static_cast<uint16_t*>(f->win0.buffer)[321], 0xBEEF) << "the UI window's own memory";
    EXPECT_EQ(board_ioctl(fd, 0x4601, &var), -1) << "a request the device does not know";
    close(dmabuf);
    close(fd);
}

// The key has to be compared at 565 precision: widened to 8 bits, 0x2926 becomes (41, 36, 49),
// which no longer equals the key (40, 36, 48).
TEST_F(Rkfb, SixteenBitUiMatchesTheKeyAtItsOwnPrecisionAndTurns) {
    fb* f = rk_fb_init(RKFB_FORMAT_RGB_565);
    ASSERT_NE(f, nullptr);
    auto* ui = static_cast<uint16_t*>(f->win0.buffer);
    for (int k = 0; k < 320 * 480; ++k) ui[k] = 0x2926;   // the UI's key colour
    ui[0] = 0xF800;                                        // a red marker at the top left
    // 0x2926 holds red 5, green 9 and blue 6, and the key reduces to the same numbers: 40 >> 3 =
    // 5, 36 >> 2 = 9, 48 >> 3 = 6.
    rk_fb_set_color_key(40, 36, 48, 1);                    // the key in 8-bit components
    win* w = rk_fb_getvideowin();
    memset(w->buffer, 235, 320 * 480);
    rk_fb_video_disp(w);
    ASSERT_EQ(rk_fb_host_dump_png(RKFB_HOST_SCREEN, out("key565.png").c_str()), 0);
    Png png;
    ASSERT_TRUE(read_png(out("key565.png"), &png));
    EXPECT_EQ(png.at(100, 100)[1], 255) << "0x2926 is the key (40, 36, 48): the video shows";
    EXPECT_EQ(png.at(0, 0)[0], 255);
    EXPECT_EQ(png.at(0, 0)[2], 0);

    rk_fb_set_color_key(40, 36, 48, 0);
    // A clockwise quarter turn swaps the sides and takes (x, y) to (479 - y, x), so the marker at
    // (0, 0) lands at (479, 0).
    ASSERT_EQ(rk_fb_host_dump_png_turned(RKFB_HOST_UI, out("turned.png").c_str(), 90, 0), 0);
    ASSERT_TRUE(read_png(out("turned.png"), &png));
    ASSERT_EQ(png.w, 480);
    ASSERT_EQ(png.h, 320);
    EXPECT_EQ(png.at(479, 0)[0], 255) << "the top left turned clockwise is the top right";
    const uint8_t* key = png.at(10, 10);
    // (5 << 3) | (5 >> 2) = 41, (9 << 2) | (9 >> 4) = 36 and (6 << 3) | (6 >> 2) = 49.
    EXPECT_EQ(key[0], 41) << "5 bits widened by repeating the top bits";
    EXPECT_EQ(key[1], 36);
    EXPECT_EQ(key[2], 49);
    // The turn takes the marker to (0, 319) and the mirroring moves it to (479, 319). In the
    // opposite order it would end at (0, 0).
    ASSERT_EQ(rk_fb_host_dump_png_turned(RKFB_HOST_UI, out("mirrored.png").c_str(), 270, 1), 0);
    ASSERT_TRUE(read_png(out("mirrored.png"), &png));
    EXPECT_EQ(png.at(479, 319)[0], 255) << "anticlockwise to the bottom left, then mirrored";
    EXPECT_EQ(rk_fb_host_dump_png_turned(RKFB_HOST_UI, out("bad.png").c_str(), 45, 0), -1);
}

}  // namespace
