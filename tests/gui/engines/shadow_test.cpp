// The shadow display engine over "rkfb" and the frame-buffer, 2D-engine and ION stand-ins:
// the shadow screen, its refreshes for each rotation, the touch hooks, and its start and end.

#include "engine_fixture.h"

#include "gui/engines/rkfb.h"

#include "board/devreq.h"
#include "board/files.h"
#include "ion/ion.h"
#include "ion/ion_registry.h"
#include "minigui/ial.h"
#include "rga/rga.h"

#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace engine_test;

namespace {

// "rkprobe": the board engine with an update operation that records what the shadow engine
// reports in the real frame.
std::mutex g_RectsLock;
// Guarded by g_RectsLock, since the shadow engine's update thread can append while the test reads.
std::vector<GAL_Rect> g_Rects;

void RecordRects(GAL_VideoDevice*, int n, GAL_Rect* rects) {
    std::lock_guard<std::mutex> held(g_RectsLock);
    g_Rects.insert(g_Rects.end(), rects, rects + n);
}

// Everything but UpdateRects stays as the board engine made it, so the pixels still reach the
// panel while the rectangles are recorded. A failed creation is passed on as null.
GAL_VideoDevice* ProbeCreate(int index) {
    GAL_VideoDevice* dev = FB_bootstrap.create(index);
    if (dev) dev->UpdateRects = RecordRects;
    return dev;
}

const GAL_VideoBootStrap kProbe = {"rkprobe", "the board engine, recording", nullptr, ProbeCreate};

// An empty bound is replaced by the next rectangle instead of being joined with it; otherwise the
// starting zeros would pull every result to the origin. {10, 10, 5, 5} and {100, 200, 10, 10} give
// (10, 10, 110, 210). With nothing recorded the result is all zeros.
RECT RecordedUnion() {
    std::lock_guard<std::mutex> held(g_RectsLock);
    RECT u{0, 0, 0, 0};
    for (const GAL_Rect& r : g_Rects) {
        RECT c{r.x, r.y, r.x + r.w, r.y + r.h};
        if (u.right <= u.left) u = c;
        else u = RECT{std::min(u.left, c.left), std::min(u.top, c.top), std::max(u.right, c.right),
                      std::max(u.bottom, c.bottom)};
    }
    return u;
}

void ClearRecorded() {
    std::lock_guard<std::mutex> held(g_RectsLock);
    g_Rects.clear();
}

// The panel stands upright at 320 x 480 while the shadow asks for 480 x 320. The shadow's mode
// line is the same for every rotation, yet the cases without a quarter turn expect a 320 x 480
// screen. Both real engines get their section, whichever one is named.
std::string BoardConfig(const char* rotate, const char* real = "rkfb") {
    return std::string("[system]\ngal_engine=shadow\ndefaultmode=480x320-16bpp\nial_engine=dummy\n") +
           "[shadow]\nreal_engine=" + real + "\nrotate_screen=" + rotate +
           "\ndefaultmode=480x320-16bpp\n[rkfb]\ndefaultmode=320x480-16bpp\n[rkprobe]\ndefaultmode=320x480-16bpp\n";
}

// Coordinates are the panel's, not the turned screen's: callers convert first. Without a frame
// buffer the answer is 0, the same as a black pixel.
uint16_t PanelAt(int x, int y) {
    struct fb* fb = rk_fb_init(RKFB_FORMAT_RGB_565);   // the open record
    return fb ? static_cast<const uint16_t*>(fb->win0.buffer)[y * fb->win0.width + x] : 0;
}

// A running count, so tests take it before an action and compare the difference.
unsigned UiShows() {
    rkfb_host_state st;
    rk_fb_host_state_get(&st);
    return st.ui_shows;
}

// Linux lists each thread of the process under /proc/self/task with its name in comm. A thread
// that ends during the walk has no readable comm and is simply not counted. Names there hold at
// most 15 characters, which the 14 of "task_do_update" fit.
int ThreadsNamed(const char* name) {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string s;
        if (std::getline(comm, s) && s == name) ++n;
    }
    if (d) closedir(d);
    return n;
}

// The header lies directly before the pixels in the same buffer, 84 bytes back, the value the
// header itself gives as fb_offset. Valid while the shadow engine's screen is up; on another
// engine's screen the bytes there would mean nothing.
ShadowFBHeader* Header() {
    GAL_VideoDevice* dev = GAL_CurrentVideo();
    return reinterpret_cast<ShadowFBHeader*>(static_cast<char*>(dev->screen->pixels) - 84);
}

class Shadow : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The probe has to be registered before InitGUI reads a configuration that names it. The
        // recorded rectangles are global and outlive a test, so they are cleared here too.
        ASSERT_EQ(0, GAL_RegisterEngine(&kProbe));
        ClearRecorded();
    }
};

TEST_F(Shadow, TurnedScreenLivesInIonMemoryWithItsThread) {
    Config(BoardConfig("ccw"));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, InitGUI(0, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    // 480 x 320 pixels of two bytes are 307200, and the 84-byte header makes 307284. The same
    // number appears in the allocator's line and in info_size below.
    EXPECT_NE(std::string::npos, err.find("SHADOW_SetVideoMode size = 307284\n")) << err;
    EXPECT_NE(std::string::npos, out.find("rgb_ion_alloc size = 307284\n")) << out;
    EXPECT_EQ(480, mg_screen_width());
    EXPECT_EQ(320, mg_screen_height());
    GAL_VideoDevice* dev = GAL_CurrentVideo();
    EXPECT_EQ(960u, dev->screen->pitch);
    EXPECT_EQ(GAL_FULLSCREEN | GAL_HWSURFACE, dev->screen->flags);
    ShadowFBHeader* h = Header();
    EXPECT_EQ(307284u, h->info_size);
    EXPECT_EQ(84, h->fb_offset);
    EXPECT_EQ(480, h->width);
    EXPECT_EQ(16, h->depth);
    // Starts at a wrong value, so the 0 expected below proves that the lookup wrote it and that
    // the address is the buffer's very start.
    size_t offset = 1;
    auto memory = ion_map_phys(h->phy, &offset);
    ASSERT_TRUE(memory) << "the header holds the buffer's physical address";
    EXPECT_EQ(0u, offset);
    EXPECT_GT(h->rga_fd, 0);
    EXPECT_EQ(1, rk_rga_host_open_handles());
    EXPECT_EQ(SHADOW_ROTATE_CCW, __mg_shadow_rotate_flags);
    EXPECT_EQ(1, ThreadsNamed("task_do_update"));

    // Quitting while the thread sleeps returns after it has ended, with everything given back.
    TerminateGUI(0);
    // Read straight after TerminateGUI with no waiting, so a quit that merely signalled the thread
    // could fail here.
    EXPECT_EQ(0, ThreadsNamed("task_do_update"));
    EXPECT_EQ(0, rk_rga_host_open_handles());
    EXPECT_EQ(0, ion_live_buffers());
    EXPECT_EQ(nullptr, __mg_ial_change_mouse_xy_hook);
}

TEST_F(Shadow, EachRotationTurnsPixelsRectanglesAndTouches) {
    // px and py turn a point, so they mirror with 319 and 479; real turns a rectangle whose right
    // and bottom lie outside it, so it mirrors with 320 and 480. With "ccw", the block (12, 20,
    // 18, 24) becomes (20, 462, 24, 468), and its pixel (13, 22) becomes (22, 466), inside that.
    struct Case {
        const char* rotate;
        int flags;
        int w, h;                                 // the shadow screen
        int (*px)(int x, int y), (*py)(int x, int y);  // screen point -> panel point
        RECT (*real)(RECT r);                     // the real-frame rectangle of a shadow one
        int touchX, touchY;                       // panel (50, 430) on the screen; -1: no hook
    };
    // Names are matched by case: "CW" behaves as "none". For the quarter turns the touch (50, 430)
    // gives x = 430, y = 319 - 50 = 269 with "cw", and x = 479 - 430 = 49, y = 50 with "ccw".
    const Case cases[] = {
        {"none", 0, 320, 480, [](int x, int) { return x; }, [](int, int y) { return y; },
         [](RECT r) { return r; }, -1, -1},
        {"CW", 0, 320, 480, [](int x, int) { return x; }, [](int, int y) { return y; },
         [](RECT r) { return r; }, -1, -1},
        {"cw", SHADOW_ROTATE_CW, 480, 320, [](int, int y) { return 319 - y; }, [](int x, int) { return x; },
         [](RECT r) { return RECT{320 - r.bottom, r.left, 320 - r.top, r.right}; }, 430, 269},
        {"ccw", SHADOW_ROTATE_CCW, 480, 320, [](int, int y) { return y; }, [](int x, int) { return 479 - x; },
         [](RECT r) { return RECT{r.top, 480 - r.right, r.bottom, 480 - r.left}; }, 49, 50},
        {"hflip", SHADOW_ROTATE_HFLIP, 320, 480, [](int x, int) { return 319 - x; }, [](int, int y) { return y; },
         [](RECT r) { return RECT{320 - r.right, r.top, 320 - r.left, r.bottom}; }, 270, 430},
        {"vflip", SHADOW_ROTATE_VFLIP, 320, 480, [](int x, int) { return x; }, [](int, int y) { return 479 - y; },
         [](RECT r) { return RECT{r.left, 480 - r.bottom, r.right, 480 - r.top}; }, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        Config(BoardConfig(c.rotate, "rkprobe"));
        ASSERT_EQ(0, InitGUI(0, nullptr));
        EXPECT_EQ(c.w, mg_screen_width());
        EXPECT_EQ(c.h, mg_screen_height());
        EXPECT_EQ(c.flags, __mg_shadow_rotate_flags);

        struct Marker { int x, y; gal_pixel colour; };
        // One block near the top left and one near the bottom right, in different colours, so a
        // mapping that mirrors the wrong axis puts them in the wrong place.
        const Marker markers[] = {{12, 20, 0xF800}, {c.w - 40, c.h - 30, 0x07E0}};
        for (const Marker& m : markers) {
            ClearRecorded();
            HWND win = Block(m.x, m.y, 6, 4, m.colour);
            // A point inside the 6 x 4 block, off its edges, which the panel must show in the
            // block's colour.
            int px = c.px(m.x + 1, m.y + 2), py = c.py(m.x + 1, m.y + 2);
            EXPECT_TRUE(UntilRefreshed([&] { return PanelAt(px, py) == m.colour; }))
                << "screen (" << m.x + 1 << ", " << m.y + 2 << ") on the panel at (" << px << ", " << py << ")";
            RECT want = c.real(RECT{m.x, m.y, m.x + 6, m.y + 4});
            RECT got = RecordedUnion();
            EXPECT_EQ(want.left, got.left);
            EXPECT_EQ(want.top, got.top);
            EXPECT_EQ(want.right, got.right);
            EXPECT_EQ(want.bottom, got.bottom);
            DestroyMainWindow(win);
            Drain();
            // The erasing is waited for before the next marker clears the records; its rectangle
            // could otherwise be counted into that marker's bound.
            EXPECT_TRUE(UntilRefreshed([&] { return PanelAt(px, py) != m.colour; })) << "gone again";
        }

        void (*hook)(int*, int*) = __mg_ial_change_mouse_xy_hook;
        // With no rotation there is nothing to convert, and the input layer's hook must stay null.
        if (c.touchX < 0) {
            EXPECT_EQ(nullptr, hook);
        } else {
            ASSERT_NE(nullptr, hook);
            int x = 50, y = 430;
            hook(&x, &y);
            EXPECT_EQ(c.touchX, x);
            EXPECT_EQ(c.touchY, y);
        }
        TerminateGUI(0);
    }
}

TEST_F(Shadow, TouchesBeyondThePanelAreClampedBeforeTurning) {
    struct Case { const char* rotate; int x, y; };
    const Case cases[] = {{"ccw", 0, 319}, {"cw", 479, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        Config(BoardConfig(c.rotate));
        ASSERT_EQ(0, InitGUI(0, nullptr));
        // The panel ends at (319, 479), so (400, 600) is first brought to that corner. "ccw" then
        // gives (479 - 479, 319) = (0, 319) and "cw" gives (479, 319 - 319) = (479, 0). Turned
        // without the clamp, "ccw" would give x = -121, off the screen.
        int x = 400, y = 600;
        __mg_ial_change_mouse_xy_hook(&x, &y);
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
        TerminateGUI(0);
    }
}

TEST_F(Shadow, ChangesOfOnePeriodGiveOneRefresh) {
    Config(BoardConfig("ccw", "rkprobe"));
    ASSERT_EQ(0, InitGUI(0, nullptr));
    GAL_VideoDevice* dev = GAL_CurrentVideo();
    // Starting the kit may already have refreshed, so both counters are read first and compared as
    // differences.
    unsigned shows = UiShows();
    uint64_t handled = shadow_handled_changes();
    ClearRecorded();
    // Held still, the thread cannot refresh: the changes gather until it may.
    GAL_LockScreen();
    // The last rectangle reaches x = 490 and is cut at 480. The bound is then (10, 0, 480, 210),
    // and "ccw" makes it (0, 480 - 480, 210, 480 - 10) = (0, 0, 210, 470).
    GAL_Rect changes[] = {{10, 10, 5, 5}, {100, 200, 10, 10}, {50, 60, 1, 1}, {470, 0, 20, 4}};
    for (GAL_Rect& r : changes) dev->UpdateRects(dev, 1, &r);
    GAL_UnlockScreen();
    // The handled count rises once for a gathered batch, not once for each UpdateRects call: the
    // four changes bring it to handled + 1 and the next one to handled + 2.
    ASSERT_TRUE(shadow_wait_handled(handled + 1, 5000));
    EXPECT_EQ(shows + 1, UiShows());
    RECT got = RecordedUnion();
    EXPECT_EQ(0, got.left) << "the bound of all four, clipped to the screen, turned";
    EXPECT_EQ(0, got.top);
    EXPECT_EQ(210, got.right);
    EXPECT_EQ(470, got.bottom);

    GAL_Rect next{0, 0, 2, 2};
    dev->UpdateRects(dev, 1, &next);
    ASSERT_TRUE(shadow_wait_handled(handled + 2, 5000));
    EXPECT_EQ(shows + 2, UiShows()) << "one refresh for the gathered changes, one for the next";
    GAL_Rect empty{5, 5, 0, 3};
    dev->UpdateRects(dev, 1, &empty);
    // Here the wait is expected to run out; a true result would mean that the empty rectangle woke
    // a refresh.
    EXPECT_FALSE(shadow_wait_handled(handled + 3, 200)) << "an empty rectangle changes nothing";
}

TEST_F(Shadow, HeldDisplayDropsTheChangeUntilTheNext) {
    Config(BoardConfig("ccw"));
    ASSERT_EQ(0, InitGUI(0, nullptr));
    unsigned shows = UiShows();
    uint64_t handled = shadow_handled_changes();
    rk_fb_host_set_disphold(1);
    HWND first = Block(100, 100, 10, 10, 0x001F);
    // The change counts as handled even though nothing is shown, so this wait ends while the
    // display is held and the show count stays where it was.
    ASSERT_TRUE(shadow_wait_handled(handled + 1, 5000));
    EXPECT_EQ(shows, UiShows());
    // The screen pixel (105, 105) of the first block lies at panel (105, 479 - 105) = (105, 374).
    EXPECT_NE(0x001F, PanelAt(105, 374));
    rk_fb_host_set_disphold(0);
    // Releasing the hold does not itself start a refresh, so the wait runs out and the panel still
    // lacks the block.
    EXPECT_FALSE(shadow_wait_handled(handled + 2, 200)) << "the held change was dropped";
    EXPECT_NE(0x001F, PanelAt(105, 374));
    // A block elsewhere triggers the refresh. Its pixel (305, 55) appears at panel (55, 174), and
    // the first block comes along because the whole screen is turned, not just the changed part.
    HWND second = Block(300, 50, 10, 10, 0xFFE0);
    EXPECT_TRUE(UntilRefreshed([] { return PanelAt(55, 174) == 0xFFE0; }));
    EXPECT_EQ(0x001F, PanelAt(105, 374)) << "the next refresh turns the whole screen";
    DestroyMainWindow(first);
    DestroyMainWindow(second);
}

TEST_F(Shadow, ExternalOutputGetsTheScreenUnturnedAtItsSize) {
    Config(BoardConfig("ccw"));
    ASSERT_EQ(0, InitGUI(0, nullptr));
    ASSERT_EQ(0, rk_fb_set_out_device(1));   // HDMI, 1920 x 1080
    int fd = board_open("/dev/fb0", O_RDWR);
    // The ioctl fills in a descriptor of the output's buffer, usable after fb0 is closed. It
    // belongs to the test, which closes it at the end.
    int dmabuf = -1;
    ASSERT_EQ(0, board_ioctl(fd, 0x5003, &dmabuf));
    close(fd);
    auto memory = ion_map_fd(dmabuf);
    ASSERT_TRUE(memory);
    const auto* picture = static_cast<const uint16_t*>(memory->addr);
    HWND win = Block(100, 100, 50, 50, 0xF81F);
    // 480 x 320 scaled to 1920 x 1080: the block's middle (125, 125) is at (500, 421).
    EXPECT_TRUE(UntilRefreshed([&] { return picture[421 * 1920 + 500] == 0xF81F; }));
    // This point corresponds to about (450, 296) on the screen, well outside the block, so an
    // output filled with one colour would fail. The row tested above is 125 x 1080 / 320 =
    // 421.875, cut to 421.
    EXPECT_NE(0xF81F, picture[1000 * 1920 + 1800]);
    DestroyMainWindow(win);
    close(dmabuf);
}

TEST_F(Shadow, SetUpFailuresPrintTheirLineAndTheStartFails) {
    struct Case {
        const char* what;
        std::string cfg;
        // Runs after the configuration is written and before InitGUI, so the fault is in place
        // when the engines start.
        void (*arrange)();
        const char* line;
    };
    // The last case sets the heap 100000 bytes above 1920 x 1080 x 4. That remainder is smaller
    // than the 307284 bytes the shadow screen needs, so its own allocation is the one expected to
    // fail.
    const Case cases[] = {
        {"no real engine named", "[system]\ngal_engine=shadow\ndefaultmode=480x320-16bpp\n[shadow]\nrotate_screen=ccw\n",
         [] {}, "NEWGAL>SHADOW: Couldn't get the real engine information\n"},
        {"an unknown real engine", BoardConfig("ccw", "nosuch"), [] {},
         "NEWGAL>SHADOW: can not init real engine (nosuch) \n"},
        {"no 2D engine", BoardConfig("ccw"), [] { rk_rga_host_fail_open(1); }, "Set video mode failure"},
        {"no ION memory for the shadow screen", BoardConfig("ccw"),
         [] { ion_host_set_heap_size(1920u * 1080 * 4 + 100000); }, "ion_alloc failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config(c.cfg);
        c.arrange();
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_NE(0, InitGUI(0, nullptr));
        // Some of the lines go to stderr and some to stdout, so both are searched as one text.
        std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, said.find(c.line)) << said;
        // Undoes whatever the case arranged, or the next one would fail for the wrong reason. The
        // checks before this are EXPECTs, which let the loop go on to here after a failure.
        ion_host_set_heap_size(512u << 20);
        rk_rga_host_fail_open(0);
        EXPECT_EQ(0, rk_rga_host_open_handles()) << "nothing kept";
        EXPECT_EQ(0, ion_live_buffers());
        EXPECT_EQ(0, ThreadsNamed("task_do_update"));
        EXPECT_EQ(-1, rkfb_get_resolution(nullptr, nullptr)) << "the real engine released";
    }
}

TEST_F(Shadow, SnapshotShowsThePanelTurnedBackTheUiAndThePanelsOwnPicture) {
    Config(BoardConfig("ccw"));
    ASSERT_EQ(0, InitGUI(0, nullptr));
    // The key is the background colour used below: 0x2926 holds 5, 9 and 6 in its 5, 6 and 5 bits,
    // which shifted up to eight bits are 40, 36 and 48.
    color_key key{40, 36, 48, 1};
    ASSERT_EQ(0, rkfb_set_color_key(&key));
    win* video = rk_fb_getvideowin();
    ASSERT_NE(nullptr, video);
    memset(video->buffer, 235, 320 * 480);   // a white video picture under the UI
    rk_fb_video_disp(video);
    // The background covers the whole screen in the key colour, so the video shows wherever the
    // mark, created after it, does not lie.
    HWND back = Block(0, 0, 480, 320, 0x2926);
    HWND mark = Block(400, 20, 30, 10, 0xF800);
    std::string dir = m_Root.path("/run");
    // The pictures are read directly after this returns, so the request has to have written them
    // by then.
    ASSERT_EQ(0, mg_snapshot_request(dir.c_str()));
    std::vector<uint16_t> ui, panel, screen;
    int w = 0, h = 0;
    ASSERT_EQ(0, mg_png_read_rgb565((dir + "/ui.png").c_str(), &ui, &w, &h));
    EXPECT_EQ(480, w);
    // No video is mixed into this picture, so the key colour itself is still there.
    EXPECT_EQ(0x2926, ui[100 * 480 + 100]) << "the kit's screen alone";
    EXPECT_EQ(0xF800, ui[25 * 480 + 410]);
    ASSERT_EQ(0, mg_png_read_rgb565((dir + "/panel.png").c_str(), &panel, &w, &h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(480, h);
    // The mark's pixel (410, 25) lies at column 25, row 479 - 410 = 69 of the upright panel.
    EXPECT_EQ(0xF800, panel[(479 - 410) * 320 + 25]) << "the panel holds the screen turned";
    ASSERT_EQ(0, mg_png_read_rgb565((dir + "/screen.png").c_str(), &screen, &w, &h));
    EXPECT_EQ(480, w);
    EXPECT_EQ(320, h);
    EXPECT_EQ(0xF800, screen[25 * 480 + 410]) << "turned back to the screen's frame";
    EXPECT_EQ(0xFFFF, screen[100 * 480 + 100]) << "the video through the colour key";

    // The same three through the request file the kit's input thread answers.
    for (const char* name : {"/run/ui.png", "/run/panel.png", "/run/screen.png"}) unlink(m_Root.path(name).c_str());
    // The earlier pictures are deleted first, so finding them again proves that this request wrote
    // them.
    m_Root.write("/run/snapshot", "");
    // The file's removal is the signal that the request was answered, awaited for about five
    // seconds in steps of 20 ms. The pictures are checked with no further wait, so they must exist
    // before the file goes.
    for (int waited = 0; m_Root.exists("/run/snapshot") && waited < 5000; waited += 20) usleep(20000);
    EXPECT_FALSE(m_Root.exists("/run/snapshot")) << "answered and removed";
    for (const char* name : {"/run/ui.png", "/run/panel.png", "/run/screen.png"}) EXPECT_TRUE(m_Root.exists(name)) << name;
    DestroyMainWindow(mark);
    DestroyMainWindow(back);
}

}  // namespace
