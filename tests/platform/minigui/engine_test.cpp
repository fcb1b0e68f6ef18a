// The display-engine and input-engine records: the kit draws through a registered graphics
// engine's screen surface and reports changed rectangles to it, and reads a registered input
// engine through wait_event and update_mouse, with the coordinate hook applied.

#include "kit_fixture.h"
#include "minigui/gal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace kit_test;

namespace {

// ---- a display engine whose screen is 32 bits and which records UpdateRects ----------------
std::vector<GAL_Rect> g_Updates;
std::mutex g_UpdatesLock;
void* g_Pixels = nullptr;

int ProbeInit(GAL_VideoDevice*, GAL_PixelFormat* f) {
    f->BitsPerPixel = 32;
    f->Rmask = 0xFF0000;
    f->Gmask = 0x00FF00;
    f->Bmask = 0x0000FF;
    return 0;
}
GAL_Surface* ProbeMode(GAL_VideoDevice*, GAL_Surface* current, int w, int h, int bpp, Uint32) {
    if (bpp != 32) return nullptr;
    g_Pixels = calloc(static_cast<size_t>(w) * h, 4);
    GAL_ReallocFormat(current, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    current->w = w;
    current->h = h;
    current->pitch = static_cast<Uint32>(w * 4);
    current->pixels = g_Pixels;
    return current;
}
void ProbeUpdate(GAL_VideoDevice*, int n, GAL_Rect* rects) {
    std::lock_guard<std::mutex> held(g_UpdatesLock);
    g_Updates.insert(g_Updates.end(), rects, rects + n);
}
void ProbeQuit(GAL_VideoDevice* self) {
    self->screen->pixels = nullptr;
    free(g_Pixels);
    g_Pixels = nullptr;
}
void ProbeFree(GAL_VideoDevice* self) { free(self); }
GAL_VideoDevice* ProbeCreate(int) {
    auto* d = static_cast<GAL_VideoDevice*>(calloc(1, sizeof(GAL_VideoDevice)));
    d->VideoInit = ProbeInit;
    d->SetVideoMode = ProbeMode;
    d->UpdateRects = ProbeUpdate;
    d->VideoQuit = ProbeQuit;
    d->free = ProbeFree;
    return d;
}
const GAL_VideoBootStrap kProbeVideo = {"probe", "test engine", nullptr, ProbeCreate};

// ---- an input engine over a pipe of {x, y, buttons} samples ---------------------------------
int g_Pipe[2] = {-1, -1};
int g_X, g_Y, g_B;
BOOL ProbeInputInit(INPUT* in, const char* mdev, const char*) {
    EXPECT_STREQ("/dev/input/event7", mdev);
    if (pipe2(g_Pipe, O_NONBLOCK) < 0) return FALSE;
    in->update_mouse = [] {
        int s[3];
        if (read(g_Pipe[0], s, sizeof s) != sizeof s) return 0;
        g_X = s[0];
        g_Y = s[1];
        g_B = s[2];
        return 1;
    };
    in->get_mouse_xy = [](int* x, int* y) {
        *x = g_X;
        *y = g_Y;
    };
    in->get_mouse_button = [] { return g_B; };
    in->wait_event = [](int which, int maxfd, fd_set* rd, fd_set*, fd_set*, struct timeval* tv) {
        FD_SET(g_Pipe[0], rd);
        int n = select(std::max(maxfd, g_Pipe[0]) + 1, rd, nullptr, nullptr, tv);
        if (n <= 0) return n;
        return FD_ISSET(g_Pipe[0], rd) ? (which & IAL_MOUSEEVENT) : 0;
    };
    return TRUE;
}
void ProbeInputTerm() {
    close(g_Pipe[0]);
    close(g_Pipe[1]);
}

std::vector<std::pair<int, LPARAM>> g_Mouse;
int MouseProc(HWND hwnd, int message, WPARAM w, LPARAM l) {
    if (message == MSG_LBUTTONDOWN || message == MSG_LBUTTONUP) g_Mouse.emplace_back(message, l);
    return DefaultMainWinProc(hwnd, message, w, l);
}

class KitEngines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, GAL_RegisterEngine(&kProbeVideo));
        ASSERT_EQ(0, IAL_RegisterEngine("probe", ProbeInputInit, ProbeInputTerm));
        m_Root.write("/vexmora/etc/MiniGUI.cfg",
                     "[system]\ngal_engine=probe\nial_engine=probe\nmdev=/dev/input/event7\n"
                     "[probe]\ndefaultmode=64x48-32bpp\n");
        ReloadMgEtc();
        ASSERT_EQ(0, InitGUI(0, nullptr));
    }
    void TearDown() override {
        TerminateGUI(0);
        ReloadMgEtc();
    }
    TestRoot m_Root;
};

TEST_F(KitEngines, DrawingReachesTheEnginesSurfaceAndItsUpdates) {
    ASSERT_NE(nullptr, GAL_CurrentVideo());
    int w, h, bpp;
    ASSERT_EQ(0, GAL_GetVideoResolution(&w, &h, &bpp));
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);
    EXPECT_EQ(32, bpp);
    {
        std::lock_guard<std::mutex> held(g_UpdatesLock);
        g_Updates.clear();
    }
    HWND win = MakeMain(8, 4, 16, 8, nullptr, 0xF800);
    Drain();
    const uint32_t* px = static_cast<const uint32_t*>(g_Pixels);
    EXPECT_EQ(0xFF0000u, px[4 * 64 + 8]) << "RGB565 red as the engine's 32 bits";
    EXPECT_EQ(0u, px[0]);
    EXPECT_EQ(0xF800, mg_screen_pixels()[4 * 64 + 8]);
    bool covered = false;
    {
        std::lock_guard<std::mutex> held(g_UpdatesLock);
        for (const GAL_Rect& r : g_Updates)
            covered = covered || (r.x <= 8 && r.y <= 4 && r.x + r.w >= 24 && r.y + r.h >= 12);
    }
    EXPECT_TRUE(covered) << "the engine heard of the window's rectangle";
    DestroyMainWindow(win);
}

TEST_F(KitEngines, InputEngineSamplesPassTheCoordinateHook) {
    HWND win = MakeMain(0, 0, 64, 48, MouseProc);
    // The panel's frame turned: engine (x, y) is screen (y, x).
    __mg_ial_change_mouse_xy_hook = [](int* x, int* y) { std::swap(*x, *y); };
    g_Mouse.clear();
    int down[3] = {5, 30, IAL_MOUSE_LEFTBUTTON}, up[3] = {5, 30, 0};
    ASSERT_EQ(static_cast<ssize_t>(sizeof down), write(g_Pipe[1], down, sizeof down));
    ASSERT_EQ(static_cast<ssize_t>(sizeof up), write(g_Pipe[1], up, sizeof up));
    ASSERT_TRUE(PumpUntil([] { return g_Mouse.size() == 2; }));
    EXPECT_EQ(MSG_LBUTTONDOWN, g_Mouse[0].first);
    EXPECT_EQ(30, LOSWORD(g_Mouse[0].second));
    EXPECT_EQ(5, HISWORD(g_Mouse[0].second));
    EXPECT_EQ(MSG_LBUTTONUP, g_Mouse[1].first);
    __mg_ial_change_mouse_xy_hook = nullptr;
    DestroyMainWindow(win);
}

TEST(KitEngineTable, RegistrationChecksItsArguments) {
    GAL_VideoBootStrap nameless = {nullptr, "x", nullptr, ProbeCreate};
    EXPECT_EQ(-1, GAL_RegisterEngine(&nameless));
    EXPECT_EQ(-1, GAL_RegisterEngine(nullptr));
    EXPECT_EQ(-1, IAL_RegisterEngine("a-name-longer-than-sixteen", ProbeInputInit, nullptr));
    EXPECT_EQ(-1, IAL_RegisterEngine("x", nullptr, nullptr));
    int w, h, d;
    EXPECT_EQ(0, GAL_ParseVideoMode("480x320-16bpp", &w, &h, &d));
    EXPECT_EQ(480, w);
    for (const char* bad : {"480x320", "480x320-16", "x-16bpp", "0x320-16bpp", "480x320-16bppx", "-1x2-16bpp"})
        EXPECT_EQ(-1, GAL_ParseVideoMode(bad, &w, &h, &d)) << bad;
}

}  // namespace
