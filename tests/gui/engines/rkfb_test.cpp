// The board display engine "rkfb" over the frame-buffer stand-in, and the plain functions
// beside it.

#include "engine_fixture.h"

#include "gui/engines/rkfb.h"

#include "board/devreq.h"
#include "board/files.h"
#include "ion/ion_registry.h"

#include <fcntl.h>
#include <unistd.h>

using namespace engine_test;

namespace {

// Checks the display engine at two levels. The first two tests drive a GAL device by hand, through
// create, VideoInit, VideoQuit and free, to see how the configuration and the device node decide
// whether it starts. The others start the kit with InitGUI and look at the shared frame buffer,
// the colour key, the screen state and the shell helper. The configuration must be written before
// either kind of start, since it is read there.
class RkfbEngine : public EngineTest {};

TEST_F(RkfbEngine, ConfigurationChoosesTheWindowsPixelFormatOnly) {
    struct Case {
        const char* what;
        const char* cfg;
        int rc;
        int format;   // of the library, when started
        int bpp;
        const char* line;
    };
    // A mode supplies the pixel depth and nothing else: 100x50 still gives a 320x480 window, and a
    // depth of 24 becomes 32 bits in BGRA_8888. Beneath shadow the 32 bits of [shadow] win over
    // the 16 of [rkfb]. A defaultmode in [system] does not help when no engine is named, so that
    // row fails with -18.
    const Case cases[] = {
        {"16 bits, a size unlike the window's", "[system]\ngal_engine=rkfb\n[rkfb]\ndefaultmode=100x50-16bpp\n",
         0, RKFB_FORMAT_RGB_565, 16, "rkfb_video: cmatch mode 100x50-16bpp from engine: rkfb\n"},
        {"24 bits", "[system]\ngal_engine=rkfb\n[rkfb]\ndefaultmode=320x480-24bpp\n", 0, RKFB_FORMAT_BGRA_8888,
         32, "rkfb_video: Warning: have no matching depth 24, using BGRA_8888 by default\n"},
        {"32 bits", "[system]\ngal_engine=rkfb\n[rkfb]\ndefaultmode=320x480-32bpp\n", 0, RKFB_FORMAT_BGRA_8888,
         32, "rkfb_video: FB_CheckMode, depth: 32, pixel_format: 0x1000\n"},
        {"beneath shadow, [shadow]'s depth",
         "[system]\ngal_engine=shadow\n[shadow]\ndefaultmode=480x320-32bpp\n[rkfb]\ndefaultmode=320x480-16bpp\n",
         0, RKFB_FORMAT_BGRA_8888, 32, "from engine: shadow\n"},
        {"another engine", "[system]\ngal_engine=dummy\n[rkfb]\ndefaultmode=320x480-16bpp\n", -23, 0, 0,
         "rkfb_video: can not match engine dummy\nFB_CheckMode failed, -23\n"},
        {"no mode", "[system]\ngal_engine=rkfb\n", -18, 0, 0, "rkfb_video: can not match mode defaultmode from rkfb\n"},
        {"no mode beneath shadow", "[system]\ngal_engine=shadow\n[rkfb]\ndefaultmode=320x480-16bpp\n", -18, 0, 0,
         "can not match mode defaultmode from shadow\n"},
        {"no engine named", "[system]\ndefaultmode=320x480-16bpp\n", -18, 0, 0, "FB_CheckMode failed, -18\n"},
        {"a bad mode", "[system]\ngal_engine=rkfb\n[rkfb]\ndefaultmode=big\n", -18, 0, 0,
         "rkfb_video: bad video mode parameter: big\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config(c.cfg);
        GAL_VideoDevice* dev = FB_bootstrap.create(0);
        ASSERT_NE(nullptr, dev);
        GAL_PixelFormat vformat{};
        testing::internal::CaptureStderr();
        int rc = dev->VideoInit(dev, &vformat);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.rc, rc);
        EXPECT_NE(std::string::npos, err.find(c.line)) << err;
        if (rc == 0) {
            EXPECT_EQ(c.format, rk_fb_get_pixel_format());
            EXPECT_EQ(c.bpp, vformat.BitsPerPixel);
            EXPECT_EQ(320, dev->info.current_w) << "the UI window's size, whatever the mode says";
            EXPECT_EQ(480, dev->info.current_h);
        }
        // This runs after a failed VideoInit as well, so the quit has to cope with a device that
        // did not start.
        dev->VideoQuit(dev);
        dev->free(dev);
        EXPECT_EQ(-1, rk_fb_host_dump_png(RKFB_HOST_UI, (m_Root.dir() + "/ui.png").c_str())) << "released";
    }
}

TEST_F(RkfbEngine, WithoutTheDeviceNodeTheLibraryCannotOpen) {
    Config("[system]\ngal_engine=rkfb\n[rkfb]\ndefaultmode=320x480-16bpp\n");
    unlink(m_Root.path("/dev/fb0").c_str());
    // The missing node shows in available(), but create still hands out a device; the failure
    // comes from VideoInit.
    EXPECT_EQ(0, FB_bootstrap.available());
    GAL_VideoDevice* dev = FB_bootstrap.create(0);
    GAL_PixelFormat vformat{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, dev->VideoInit(dev, &vformat));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("struct fb alloc failed."));
    dev->free(dev);
}

TEST_F(RkfbEngine, KitDrawsIntoTheUiWindowAtItsOwnSize) {
    Config("[system]\ngal_engine=rkfb\nial_engine=dummy\n[rkfb]\ndefaultmode=320x480-16bpp\n");
    setenv("MG_DEFAULTMODE", "200x100-16bpp", 1);   // reaches the mode set, which keeps the window's size
    ASSERT_EQ(0, InitGUI(0, nullptr));
    unsetenv("MG_DEFAULTMODE");
    EXPECT_EQ(320, mg_screen_width());
    EXPECT_EQ(480, mg_screen_height());
    int w = 0, h = 0, bpp = 0;
    ASSERT_EQ(0, GAL_GetVideoResolution(&w, &h, &bpp));
    EXPECT_EQ(16, bpp);
    ASSERT_EQ(0, rkfb_get_resolution(&w, &h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(480, h);

    GAL_VideoDevice* dev = GAL_CurrentVideo();
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(nullptr, dev->UpdateRects) << "the kit draws into the shown memory";
    // One row is 320 pixels of 2 bytes, so 640 bytes with no padding, which the pixel index
    // further down relies on.
    EXPECT_EQ(640u, dev->screen->pitch);
    GAL_Surface off{};
    off.w = 16;
    off.h = 16;
    off.pitch = 32;
    EXPECT_EQ(-1, dev->AllocHWSurface(dev, &off)) << "the mapped memory ends with the visible screen";

    HWND win = Block(10, 400, 20, 20, 0xF800);
    struct fb* fb = rk_fb_init(RKFB_FORMAT_RGB_565);   // the engine's record, as a second caller gets it
    ASSERT_NE(nullptr, fb);
    // The window covers x 10 to 29 and y 400 to 419, so the pixel at (15, 405) lies inside it; its
    // index is 405 * 320 + 15 = 129615.
    EXPECT_EQ(0xF800, static_cast<uint16_t*>(fb->win0.buffer)[405 * 320 + 15]);

    // The quit clears what the panel showed and gives the frame buffer back.
    int fd = board_open("/dev/fb0", O_RDWR);
    int dmabuf = -1;
    // Fetches a descriptor of the window's memory while the engine still runs. It outlives both
    // the device descriptor closed next and the engine itself, so the test can look at the same
    // pixel after the quit.
    ASSERT_EQ(0, board_ioctl(fd, 0x5003, &dmabuf));
    close(fd);
    DestroyMainWindow(win);
    TerminateGUI(0);
    auto memory = ion_map_fd(dmabuf);
    ASSERT_TRUE(memory);
    EXPECT_EQ(0, static_cast<uint16_t*>(memory->addr)[405 * 320 + 15]);
    close(dmabuf);
    EXPECT_EQ(-1, rkfb_get_resolution(&w, &h));
    EXPECT_EQ(-1, rk_fb_host_dump_png(RKFB_HOST_UI, (m_Root.dir() + "/ui.png").c_str()));
}

TEST_F(RkfbEngine, ColourKeyScreenStateAndShell) {
    Config("[system]\ngal_engine=rkfb\nial_engine=dummy\n[rkfb]\ndefaultmode=320x480-16bpp\n");
    ASSERT_EQ(0, InitGUI(0, nullptr));
    // The kit's key is the same colour packed to RGB 565: 40 >> 3 = 5, 36 >> 2 = 9 and 48 >> 3 =
    // 6, so 0x2800 + 0x0120 + 0x0006 = 0x2926. The library keeps the components as given, hence 40
    // in its state.
    color_key key{40, 36, 48, 1};
    EXPECT_EQ(0, rkfb_set_color_key(&key));
    uint16_t kit = 0;
    EXPECT_TRUE(mg_screen_get_color_key(&kit)) << "the kit's screen key goes with the library's";
    EXPECT_EQ(0x2926, kit);
    rkfb_host_state st;
    rk_fb_host_state_get(&st);
    EXPECT_EQ(40u, st.key_red);
    EXPECT_EQ(1, st.key_enable);
    // A component has to fit in 8 bits, so 256 is the first value too large.
    color_key bad{256, 0, 0, 1};
    EXPECT_EQ(-1, rkfb_set_color_key(&bad)) << "the library's refusal";

    EXPECT_EQ(1, rkfb_get_screen_state());
    rkfb_screen_off();
    EXPECT_EQ(0, rkfb_get_screen_state());
    rkfb_screen_on();

    m_Root.write("/tmp/said", "hello");
    char cat[] = "cat /tmp/said";
    testing::internal::CaptureStdout();
    // The cat command yields output, which is printed behind the function's name, and the call
    // returns 1. A command that is merely logged, like the one below, has no output to read and
    // gives -1.
    EXPECT_EQ(1, fb_runcmd(cat));
    EXPECT_EQ("fb_runcmd, hello\n", testing::internal::GetCapturedStdout());
    char other[] = "ifconfig wlan0 up";
    EXPECT_EQ(-1, fb_runcmd(other)) << "recorded, not run: no output";
    EXPECT_NE(std::string::npos, m_Root.read("/run/shell.log").find("ifconfig wlan0 up"));
}

}  // namespace
