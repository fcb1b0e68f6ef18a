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
#include <string>
#include <unistd.h>
#include <vector>

using namespace kit_test;

namespace {

// ---- a display engine whose screen is 32 bits and which records UpdateRects ----------------
std::vector<GAL_Rect> g_Updates;
// Held by ProbeUpdate while it appends and by the test while it clears or reads g_Updates, so the
// reports may come from another thread than the test's.
std::mutex g_UpdatesLock;
// The same buffer that the screen surface's pixels point at, which lets a test read what the kit
// drew straight from the engine's side. ProbeMode allocates it; ProbeQuit frees it and sets it
// back to null.
void* g_Pixels = nullptr;

// Announces 32 bits with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the same masks
// ProbeMode gives the surface.
int ProbeInit(GAL_VideoDevice*, GAL_PixelFormat* f) {
    f->BitsPerPixel = 32;
    f->Rmask = 0xFF0000;
    f->Gmask = 0x00FF00;
    f->Bmask = 0x0000FF;
    return 0;
}
// Fills in the surface it is handed instead of making a new one, and refuses any depth but 32, so
// the configured mode has to end in 32bpp. The zeroed buffer makes untouched pixels read as 0,
// which the drawing test expects of px[0].
GAL_Surface* ProbeMode(GAL_VideoDevice*, GAL_Surface* current, int w, int h, int bpp, Uint32) {
    if (bpp != 32) return nullptr;
    g_Pixels = calloc(static_cast<size_t>(w) * h, 4);
    GAL_ReallocFormat(current, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    current->w = w;
    current->h = h;
    // The pitch is in bytes and the rows have no padding: 64 pixels give 256. That is why the test
    // may index the buffer as y * 64 + x.
    current->pitch = static_cast<Uint32>(w * 4);
    current->pixels = g_Pixels;
    return current;
}
// Copies the rectangles, since the array is the caller's and the test looks at them only later.
void ProbeUpdate(GAL_VideoDevice*, int n, GAL_Rect* rects) {
    std::lock_guard<std::mutex> held(g_UpdatesLock);
    g_Updates.insert(g_Updates.end(), rects, rects + n);
}
// Takes the buffer away from the surface before freeing it, so the surface does not keep a pointer
// to released memory.
void ProbeQuit(GAL_VideoDevice* self) {
    self->screen->pixels = nullptr;
    free(g_Pixels);
    g_Pixels = nullptr;
}
void ProbeFree(GAL_VideoDevice* self) { free(self); }
// The zeroed allocation leaves each callback that is not set here null. ProbeFree releases the
// device with free() to match the calloc().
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
// The last sample taken from the pipe: update_mouse stores it, and get_mouse_xy and
// get_mouse_button hand it out without reading further.
int g_X, g_Y, g_B;
// Checks on the way that the configured mdev reaches the engine unchanged. The callbacks are plain
// function pointers, so the lambdas capture nothing and keep their state in globals.
BOOL ProbeInputInit(INPUT* in, const char* mdev, const char*) {
    EXPECT_STREQ("/dev/input/event7", mdev);
    if (pipe2(g_Pipe, O_NONBLOCK) < 0) return FALSE;
    // Takes one sample of three ints per call. The pipe does not block, so an empty one makes
    // read() return -1 and the call reports 0, leaving the previous sample in place.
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
    // Adds the pipe to the caller's read set, which must not be null, and waits for both together;
    // select() wants the highest descriptor plus one. A timeout (0) or an error (-1) is passed on
    // as it is, and a readable pipe counts as a mouse event only if the caller asked for those.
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
// Notes left-button messages with their packed position, then still hands every message to the
// default procedure.
int MouseProc(HWND hwnd, int message, WPARAM w, LPARAM l) {
    if (message == MSG_LBUTTONDOWN || message == MSG_LBUTTONUP) g_Mouse.emplace_back(message, l);
    return DefaultMainWinProc(hwnd, message, w, l);
}

// Starts the kit on both probe engines, which have to be registered before InitGUI because the
// configuration refers to them by name. SetUp registers them anew for each test and expects 0
// every time.
class KitEngines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, GAL_RegisterEngine(&kProbeVideo));
        ASSERT_EQ(0, IAL_RegisterEngine("probe", ProbeInputInit, ProbeInputTerm));
        m_Root.write("/vexmora/etc/MiniGUI.cfg",
                     "[system]\ngal_engine=probe\nial_engine=probe\nmdev=/dev/input/event7\n"
                     "[probe]\ndefaultmode=64x48-32bpp\n");
        // The configuration is reread after the file is written and before InitGUI, so that the
        // start sees the probe engines and the 64x48 mode.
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
        // Forgets the rectangles reported during the start, so that only those from the window's
        // creation onwards can satisfy the check below.
        g_Updates.clear();
    }
    HWND win = MakeMain(8, 4, 16, 8, nullptr, 0xF800);
    Drain();
    const uint32_t* px = static_cast<const uint32_t*>(g_Pixels);
    EXPECT_EQ(0xFF0000u, px[4 * 64 + 8]) << "RGB565 red as the engine's 32 bits";
    EXPECT_EQ(0u, px[0]);
    EXPECT_EQ(0xF800, mg_screen_pixels()[4 * 64 + 8]);
    // One single rectangle has to contain the whole window, x from 8 to 24 and y from 4 to 12;
    // several smaller ones that cover it together would not do.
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
    // The engine reports (5, 30), the hook swaps it to (30, 5), and the window at the origin sees
    // x = 30 in the low word and y = 5 in the high word. Without the hook the two would be the
    // other way round.
    int down[3] = {5, 30, IAL_MOUSE_LEFTBUTTON}, up[3] = {5, 30, 0};
    ASSERT_EQ(static_cast<ssize_t>(sizeof down), write(g_Pipe[1], down, sizeof down));
    ASSERT_EQ(static_cast<ssize_t>(sizeof up), write(g_Pipe[1], up, sizeof up));
    ASSERT_TRUE(PumpUntil([] { return g_Mouse.size() == 2; }));
    EXPECT_EQ(MSG_LBUTTONDOWN, g_Mouse[0].first);
    EXPECT_EQ(30, LOSWORD(g_Mouse[0].second));
    EXPECT_EQ(5, HISWORD(g_Mouse[0].second));
    EXPECT_EQ(MSG_LBUTTONUP, g_Mouse[1].first);
    // The hook is global and would go on swapping coordinates in later tests.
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
    // Each string breaks the form in its own way: no depth, no "bpp", no size, a zero width, a
    // trailing character, a negative width.
    for (const char* bad : {"480x320", "480x320-16", "x-16bpp", "0x320-16bpp", "480x320-16bppx", "-1x2-16bpp"})
        EXPECT_EQ(-1, GAL_ParseVideoMode(bad, &w, &h, &d)) << bad;
}

// "dummy" is found although the test never registers it. The lookup respects case, and an empty or
// null name gives null.
TEST(KitEngineTable, FindsADisplayEngineByItsExactName) {
    ASSERT_EQ(0, GAL_RegisterEngine(&kProbeVideo));
    EXPECT_EQ(&kProbeVideo, GAL_FindEngine("probe"));
    ASSERT_NE(nullptr, GAL_FindEngine("dummy"));
    EXPECT_STREQ("dummy", GAL_FindEngine("dummy")->name);
    EXPECT_EQ(nullptr, GAL_FindEngine("Probe"));
    EXPECT_EQ(nullptr, GAL_FindEngine(""));
    EXPECT_EQ(nullptr, GAL_FindEngine(nullptr));
}

// ---- the console engine over a keyboard driver reading one code byte at a time ------------
int g_KbdPipe[2] = {-1, -1};
std::string g_KbdOpened;
// Opening returns the pipe's read end as the device's descriptor. Reading yields one code byte and
// 1, or 0 at once when nothing is waiting, because the pipe does not block.
const KBDDEVICE kPipeKeyboard = {
    [](const char* device) {
        // Building a std::string from a null pointer is undefined, so a null device is noted as
        // empty.
        g_KbdOpened = device ? device : "";
        return pipe2(g_KbdPipe, O_NONBLOCK) == 0 ? g_KbdPipe[0] : -1;
    },
    [] {
        close(g_KbdPipe[0]);
        close(g_KbdPipe[1]);
    },
    nullptr,
    [](unsigned char* code, int* modifiers) {
        *modifiers = 0;
        return read(g_KbdPipe[0], code, 1) == 1 ? 1 : 0;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::vector<std::pair<int, WPARAM>> g_Keys;
int KeyProc(HWND hwnd, int message, WPARAM w, LPARAM l) {
    if (message == MSG_KEYDOWN || message == MSG_KEYUP) g_Keys.emplace_back(message, w);
    return DefaultMainWinProc(hwnd, message, w, l);
}

TEST(KitConsoleEngine, ReadsKeysThroughTheKeyboardDriverOnMdev) {
    TestRoot root;
    root.write("/vexmora/etc/MiniGUI.cfg",
               "[system]\ngal_engine=dummy\ndefaultmode=64x48-16bpp\nial_engine=console\n"
               "mdev=/dev/input/event2\n");
    ReloadMgEtc();
    // Without a driver the first InitGUI must fail, and it must leave the kit in a state from
    // which the second one, on the same configuration, succeeds.
    IAL_SetKeyboardDriver(nullptr);
    EXPECT_NE(0, InitGUI(0, nullptr)) << "no keyboard driver, no console engine";

    IAL_SetKeyboardDriver(&kPipeKeyboard);
    ASSERT_EQ(0, InitGUI(0, nullptr));
    EXPECT_EQ("/dev/input/event2", g_KbdOpened);
    HWND win = MakeMain(0, 0, 64, 48, KeyProc);
    ASSERT_TRUE(RegisterMainWindow(win));
    g_Keys.clear();
    // The bytes are 0x1E and 0x9E: the low seven bits carry the key and the high bit marks the
    // release.
    const unsigned char codes[] = {30, 0x80 | 30};   // press and release of key 30
    ASSERT_EQ(2, write(g_KbdPipe[1], codes, 2));
    ASSERT_TRUE(PumpUntil([] { return g_Keys.size() == 2; }));
    EXPECT_EQ(MSG_KEYDOWN, g_Keys[0].first);
    EXPECT_EQ(30u, g_Keys[0].second);
    EXPECT_EQ(MSG_KEYUP, g_Keys[1].first);
    DestroyMainWindow(win);
    TerminateGUI(0);
    IAL_SetKeyboardDriver(nullptr);
    ReloadMgEtc();
}

// The file still holds an unread byte and counts as ended all the same, whereas an empty pipe does
// not until its last writer closes. An invalid descriptor counts as ended too.
TEST(KitDeviceEnded, RegularFilesAndHungUpDevicesEnd) {
    TestRoot root;
    root.write("/tmp/file", "x");
    int file = open(root.path("/tmp/file").c_str(), O_RDONLY);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    EXPECT_TRUE(IAL_DeviceEnded(file));
    EXPECT_FALSE(IAL_DeviceEnded(p[0])) << "a pipe with its writer";
    close(p[1]);
    EXPECT_TRUE(IAL_DeviceEnded(p[0])) << "the writer gone";
    EXPECT_TRUE(IAL_DeviceEnded(-1));
    close(p[0]);
    close(file);
}

// ---- snapshot requests ------------------------------------------------------------------------
std::string g_HookDir;
int g_HookRc = 0;
// Writes no picture itself, so a missing screen.png shows that the kit left that file to the hook.
// g_HookRc lets the test choose success or failure.
int RecordingHook(const char* dir) {
    g_HookDir = dir;
    return g_HookRc;
}

class KitSnapshot : public KitTest {};

TEST_F(KitSnapshot, RequestWritesTheScreenOrTheUiAndTheEnginesPictures) {
    HWND win = MakeMain(0, 0, 480, 320, nullptr, 0x2926);
    Drain();
    std::string dir = m_Root.path("/run");
    ASSERT_EQ(0, mg_snapshot_request(dir.c_str()));
    EXPECT_TRUE(m_Root.exists("/run/screen.png"));
    EXPECT_FALSE(m_Root.exists("/run/ui.png")) << "without an engine hook the screen alone";
    EXPECT_FALSE(m_Root.exists("/run/.screen.png.part"));
    // Removes the first request's picture, which would otherwise spoil the later check that the
    // kit writes no screen.png when a hook is set.
    unlink(m_Root.path("/run/screen.png").c_str());

    mg_set_snapshot_hook(RecordingHook);
    g_HookRc = 0;
    ASSERT_EQ(0, mg_snapshot_request(dir.c_str()));
    EXPECT_EQ(dir, g_HookDir);
    std::vector<uint16_t> ui;
    int w = 0, h = 0;
    ASSERT_EQ(0, mg_png_read_rgb565(m_Root.path("/run/ui.png").c_str(), &ui, &w, &h));
    EXPECT_EQ(480, w);
    EXPECT_EQ(0x2926, ui[0]) << "the kit's screen alone, the key colour not let through";
    EXPECT_FALSE(m_Root.exists("/run/screen.png")) << "the hook writes the screen";
    // A failing hook makes the whole request fail.
    g_HookRc = -1;
    EXPECT_EQ(-1, mg_snapshot_request(dir.c_str()));
    mg_set_snapshot_hook(nullptr);
    DestroyMainWindow(win);
}

}  // namespace
