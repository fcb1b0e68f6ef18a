// The touch calibration page with the board's engines, real tslib on touch-panel's pty and a
// test window in the desktop's place: the boot calibration, the raw readings and the fit, a
// whole calibration as a user makes it, its check, the page's commands and gate, and the
// page going while its thread samples.

#include "gui/Calibrate.h"
#include "gui/Touch.h"
#include "gui/engines/gui_engines.h"
#include "gui/engines/ial_tslib.h"
#include "gui/engines/shadow.h"

#include "board/clock.h"
#include "board/root.h"
#include "fb/rkfb.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "minigui/host.h"
#include "platform/minigui/kit_fixture.h"
#include "recorder/VexmoraMain.h"
#include "support/test_root.h"
#include "touch_panel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tslib.h>
#include <unistd.h>
#include <vector>

// The desktop is not made here; its creation never runs.
int VexmoraMain() { return 0; }

namespace {

using kit_test::Drain;
using kit_test::PumpUntil;

// The test window in the desktop's place: what the page asks of the desktop, and where the
// taps that reach it land.
std::mutex g_DeskLock;
// Entries hold the message, then its wParam and lParam. The window procedure writes them and the
// tests read them, both under g_DeskLock; SetUp empties the list because it outlives a single
// test.
std::vector<std::pair<int, std::pair<WPARAM, LPARAM>>> g_DeskSeen;
std::vector<POINT> g_DeskTaps;

// Records under the lock, then lets the default handling run with the lock released. std::mutex is
// not recursive, so a message sent back to this window from inside DefaultMainWinProc would
// deadlock if the lock were still held.
int DeskProc(HWND hWnd, int message, WPARAM w, LPARAM l) {
    {
        std::lock_guard<std::mutex> held(g_DeskLock);
        if (message == MSG_DESKTOP_CREATE_DIALOG || message == MSG_DESKTOP_CLOSE_DIALOG)
            g_DeskSeen.push_back({message, {w, l}});
        // A tap counts when the button comes up, so a press without a release leaves nothing here.
        // The position is packed in lParam, x in the low word and y in the high word, both read as
        // signed.
        if (message == MSG_LBUTTONUP) g_DeskTaps.push_back(POINT{LOSWORD(l), HISWORD(l)});
    }
    return DefaultMainWinProc(hWnd, message, w, l);
}

// Searches everything recorded since SetUp and removes nothing. A check that a message did not
// come therefore holds only if the same message was not recorded earlier in that test.
bool DeskGot(int message, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> held(g_DeskLock);
    for (const auto& s : g_DeskSeen)
        if (s.first == message && s.second.first == w && s.second.second == l) return true;
    return false;
}

// Touches the hook sees: from the kit's input thread, and handed on by the calibration's.
std::atomic<int> g_HookDowns{0};
// The two counters are atomic because the hook runs on whichever thread delivers the touch while
// the test thread reads them.
std::atomic<int> g_HookDownsOfCalibration{0};
int CountingHook(void*, HWND, int message, WPARAM, LPARAM) {
    if (message != MSG_LBUTTONDOWN) return HOOK_GOON;
    char name[16] = "";
    // The calling thread's name tells who delivered the touch: "Touch" is the name of the page's
    // sampling thread, and other names count as the kit's. Renaming that thread would move its
    // touches to the other counter.
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (strcmp(name, "Touch") == 0) ++g_HookDownsOfCalibration;
    else ++g_HookDowns;
    // The hook only watches: HOOK_GOON lets the message go on to its window.
    return HOOK_GOON;
}

// Counts through the kernel's list of this process's threads, reading the name from each comm
// file. A thread that ends between the listing and the open gives no line and is not counted; if
// the directory cannot be opened the result is 0.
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

// What fn prints on standard output, through a pipe.
template <typename Fn>
std::string PrintedBy(Fn fn) {
    // Text already buffered must go to the real output first, or it would turn up in the pipe as
    // if fn had printed it.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO), p[2];
    if (saved < 0 || pipe(p) != 0) return {};
    dup2(p[1], STDOUT_FILENO);
    // Standard output is now the write end this process holds, so putting the saved descriptor
    // back also closes the pipe for writing.
    close(p[1]);
    // Nothing reads the pipe until fn returns, so fn has to print less than the pipe can hold;
    // beyond that its write would block for good.
    fn();
    // Without this flush the text of fn would still sit in the stdio buffer and come out on the
    // restored output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    // Non-blocking, so the loop ends when the pipe is empty even if a child process started by fn
    // still holds the write end.
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    return out;
}

class TouchPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings inherited from the shell or left by an earlier test must not choose the
        // engines; this has to come before the registration and TSLibSetEnvironment below.
        for (const char* v : {"MG_GAL_ENGINE", "MG_DEFAULTMODE", "MG_IAL_ENGINE", "MG_CFG_PATH", "TSLIB_TSDEVICE"})
            unsetenv(v);
        board_clock_reset(1.0);
        rk_fb_host_reset();
        ASSERT_EQ(0, gui_engines_register());
        ASSERT_EQ(0, TSLibSetEnvironment());
        loadNandConfig();
        resetSysStatus();
        Environment::SetOper(SS_OPER_MENU);
        // The panel has to be there before InitGUI starts the input engine; TearDown keeps the
        // mirror order and detaches it only after TerminateGUI.
        ASSERT_TRUE(m_Panel.Attach(m_Root.dir()));
        ReloadMgEtc();
        ASSERT_EQ(0, InitGUI(0, nullptr));   // the prepared root's board configuration
        SetResPath("/vexmora/res/ko");
        ASSERT_EQ(1, RegisterCommonImages());
        m_Desk = kit_test::MakeMain(0, 0, 480, 320, DeskProc);
        // The page sends its requests to open and close dialogs to this handle, which is how
        // DeskGot comes to see them.
        CMenuBase::SetDesktopHandle(m_Desk);
        {
            std::lock_guard<std::mutex> held(g_DeskLock);
            g_DeskSeen.clear();
            g_DeskTaps.clear();
        }
        g_HookDowns = 0;
        g_HookDownsOfCalibration = 0;
        RegisterMouseMsgHook(nullptr, CountingHook);
    }
    void TearDown() override {
        // The page goes first, while the GUI it uses is still running. A test that deletes the
        // page itself must set m_Page to null, or this would delete it twice; deleting null does
        // nothing.
        delete m_Page;
        m_Page = nullptr;
        RegisterMouseMsgHook(nullptr, nullptr);
        CMenuBase::SetDesktopHandle(HWND_INVALID);
        DestroyMainWindow(m_Desk);
        TerminateGUI(0);
        m_Panel.Detach();
        rk_fb_host_reset();
        Environment::SetOper(SS_OPER_NONE);
        getSysStatus()->manufacture = 0;
        board_clock_reset(1.0);
    }

    // The panel's calibration, active (as configTouch leaves it from the NAND record).
    void Calibrated(const int* ts) {
        // Only the record in memory changes. A test that later calls loadNandConfig and expects
        // these values has to call saveNandConfig first.
        memcpy(getNandConfig()->ts, ts, 7 * sizeof(int));
        configTouch();
    }
    // With touchdelay 1 the page takes taps at once, with 0 only after its waiting time. A parent
    // other than 0 is a dialog the page asks the desktop to close. Drain then handles the messages
    // the opening left in the queue.
    void Open(int touchdelay, int parent) {
        m_Page = new CTouch(touchdelay);
        ASSERT_NE(HWND_INVALID, m_Page->Run(parent));
        Drain();
    }
    HWND Page() const { return m_Page->GetHandle(); }
    RECT Pointer() {
        RECT rc{};
        GetWindowRect(GetDlgItem(Page(), IDC_TOUCH_POINTER), &rc);
        return rc;
    }
    // True when the page is at this step and the 50 pixel wide pointer is centred on the target:
    // for the target (50, 50) its left and top edges must be at 25.
    bool PointerAt(int position) {
        const TouchTarget* t = TouchTargetAt(position);
        RECT rc = Pointer();
        return m_Page->CurrentStep() == position && rc.left == t->screen_x - 25 && rc.top == t->screen_y - 25 &&
               RECTW(rc) == 50;
    }
    // Taps each target as the sampling thread asks for it, until the fit's verdict.
    void SampleTargets(const std::vector<POINT>& where) {
        for (int position = 1; position <= 5; ++position) {
            // A disabled page marks sampling, while the check after the fit shows the same targets
            // on an enabled page. Waiting for the pointer keeps one tap to one target; a tap sent
            // early could be taken for the previous one.
            ASSERT_TRUE(PumpUntil([&] { return PointerAt(position) && !IsWindowEnabled(Page()); })) << position;
            // Positions count from 1 and the vector from 0, so the caller must pass five points.
            ASSERT_TRUE(m_Panel.Tap(where[position - 1].x, where[position - 1].y));
        }
    }
    std::vector<POINT> Targets() {
        std::vector<POINT> p;
        for (int m = 1; m <= 5; ++m) p.push_back(POINT{TouchTargetAt(m)->screen_x, TouchTargetAt(m)->screen_y});
        return p;
    }
    // Starts a run with a tap on the page and samples the targets; true once verifying.
    bool CalibrateOnce() {
        // The point lies off the title, where a tap starts nothing. A tap that fails shows up in
        // SampleTargets, whose first wait then runs out.
        m_Panel.Tap(240, 100);
        SampleTargets(Targets());
        return PumpUntil([&] { return m_Page->Verifying() && PointerAt(1) && IsWindowEnabled(Page()); });
    }
    // Has the host write its pictures into the test root and returns the named one as RGB565
    // pixels, row after row, 480 to a row.
    std::vector<uint16_t> Snapshot(const char* name) {
        std::string dir = m_Root.path("/run");
        EXPECT_EQ(0, mg_snapshot_request(dir.c_str()));
        std::vector<uint16_t> px;
        int w = 0, h = 0;
        EXPECT_EQ(0, mg_png_read_rgb565((dir + "/" + name).c_str(), &px, &w, &h));
        EXPECT_EQ(480, w);
        return px;
    }
    // Row by row: (50, 50) is element 50 * 480 + 50 = 24050.
    static uint16_t At(const std::vector<uint16_t>& px, int x, int y) { return px[static_cast<size_t>(y) * 480 + x]; }
    // Compares a grid of points, every fifth pixel of every seventh row, with the loaded resource
    // placed at (54, 110). The picture's point (5, 7) must equal the screen's (59, 117). The pitch
    // is in bytes, hence the division by 2 for 16-bit pixels. A resource that is not loaded gives
    // false.
    static bool ShowsPicture(const std::vector<uint16_t>& px, const char* name) {
        const BITMAP* bmp = static_cast<const BITMAP*>(GetResource(Str2Key(name)));
        if (!bmp) return false;
        const auto* bits = reinterpret_cast<const uint16_t*>(bmp->bmBits);
        for (unsigned y = 0; y < bmp->bmHeight; y += 7)
            for (unsigned x = 0; x < bmp->bmWidth; x += 5)
                if (At(px, 54 + static_cast<int>(x), 110 + static_cast<int>(y)) != bits[y * bmp->bmPitch / 2 + x])
                    return false;
        return true;
    }

    // Declared before the panel, which is attached inside this directory: members are destroyed in
    // reverse order, so the root outlives the panel.
    TestRoot m_Root;
    CTouchPanel m_Panel;
    CTouch* m_Page = nullptr;
    HWND m_Desk = HWND_INVALID;
};

TEST_F(TouchPage, BootWritesTheNandCalibrationAndTslibLoadsIt) {
    testing::internal::CaptureStdout();
    configTouch();
    std::string out = testing::internal::GetCapturedStdout();
    // Seven calibration constants, then the panel's size, 320 by 480.
    EXPECT_EQ("5542 33 605578 -27 8442 3083756 65536 320 480\n", m_Root.read("/tmp/pointercal")) << "a fresh root";
    EXPECT_NE(std::string::npos, out.find("configTouch: ")) << out;
    EXPECT_NE(std::string::npos, out.find(": tscalib: 5542 33 605578 -27 8442 3083756 65536 320 480\n"));
    struct stat st;
    ASSERT_EQ(0, stat(m_Root.path("/tmp/pointercal").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);

    // Loaded at once: with the panel's own calibration a tap lands where it was aimed.
    Calibrated(kTouchPanelCalibration);
    ASSERT_TRUE(m_Panel.Tap(321, 123));
    ASSERT_TRUE(PumpUntil([] {
        std::lock_guard<std::mutex> held(g_DeskLock);
        return !g_DeskTaps.empty();
    }));
    EXPECT_EQ(321, g_DeskTaps[0].x);
    EXPECT_EQ(123, g_DeskTaps[0].y);
}

TEST_F(TouchPage, BootReportsOpenAndWriteFailures) {
    unlink(m_Root.path("/tmp/pointercal").c_str());
    // A directory in the file's place makes an open for writing fail even for root, whom
    // permission bits would not stop.
    ASSERT_EQ(0, mkdir(m_Root.path("/tmp/pointercal").c_str(), 0755));
    EXPECT_NE(std::string::npos, PrintedBy(configTouch).find(": open() error\n"));
    rmdir(m_Root.path("/tmp/pointercal").c_str());

    // With a file-size limit of nothing the write fails (the lines go to a pipe, no file).
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Passing the file-size limit raises SIGXFSZ, which by default kills the process; ignored, it
    // lets write return an error that the code can report.
    signal(SIGXFSZ, SIG_IGN);
    std::string said = PrintedBy([&] {
        // Only the soft limit drops to 0. The hard limit stays, because an unprivileged process
        // could not raise it again afterwards.
        struct rlimit none = {0, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &none);
        configTouch();
        setrlimit(RLIMIT_FSIZE, &saved);
    });
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_NE(std::string::npos, said.find(": write() error\n")) << said;
}

TEST_F(TouchPage, WithoutTheTslibEngineTheReloadIsSkipped) {
    TerminateGUI(0);
    // No tslib device is left once the GUI has ended, so configTouch has nothing to reload but
    // must still write the file.
    ASSERT_EQ(nullptr, GetTsDev());
    configTouch();
    EXPECT_EQ("5542 33 605578 -27 8442 3083756 65536 320 480\n", m_Root.read("/tmp/pointercal"));
}

TEST_F(TouchPage, RawReadingIsTheMedianOfTheTouch) {
    struct Case {
        const char* what;
        std::vector<int> xs;   // the pressed samples' x, y the same plus 1000
        int want;
        const char* took;
    };
    std::vector<int> long_press(130, 500);
    // One stray reading at the start of a long press must not move the result.
    long_press[0] = 1;
    // The values tell a median from a mean. Five samples give the middle one, 102, where the mean
    // would be 121.2; four give the average of the middle two, (101 + 103) / 2 = 102, where the
    // mean would be 126. The long press shows that at most 127 samples are kept.
    const Case cases[] = {
        {"five samples", {100, 101, 102, 103, 200}, 102, "Took 5 samples...\n"},
        {"four samples", {100, 101, 103, 200}, 102, "Took 4 samples...\n"},
        {"a press of 130 samples", long_press, 500, "Took 127 samples...\n"},
    };
    struct tsdev* ts = GetTsDev();
    ASSERT_NE(nullptr, ts);
    // Takes the panel from the kit's input thread, which would otherwise compete with getxy for
    // the samples written below.
    TSLibClaim(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Panel.Raw(5, 5, 0);   // a released sample first: pen down is awaited
        for (int x : c.xs) m_Panel.Raw(x, x + 1000, 200);
        // The release ends the reading. Were it or the first released sample counted, the number
        // of samples printed would be higher.
        m_Panel.Raw(7, 7, 0);
        int x = -1, y = -1;
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, getxy(ts, &x, &y));
        EXPECT_EQ(c.took, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.want, x);
        EXPECT_EQ(c.want + 1000, y);
    }
    TSLibClaim(false);
}

TEST_F(TouchPage, FitMapsAnAffinePanelOntoItsTargetsAndRefusesEqualReadings) {
    calibration cal{};
    for (int m = 1; m <= 5; ++m) {
        const TouchTarget* t = TouchTargetAt(m);
        cal.xfb[t->slot] = t->panel_x;
        cal.yfb[t->slot] = t->panel_y;
        // A panel turned and stretched: X follows the target's y, Y its x.
        cal.x[t->slot] = 3 * t->panel_y + 17;
        // The relation can be undone exactly, so a correct fit finds it again: the panel point
        // (100, 50) reads as x = 167, y = 1300, and (1500 - 1300) / 2 = 100, (167 - 17) / 3 = 50.
        cal.y[t->slot] = -2 * t->panel_x + 1500;
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(1, perform_calibration(&cal));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(65536, cal.a[6]);
    for (int j = 0; j < 5; ++j) {
        // The constants are whole numbers scaled by a[6], with a[0] and a[3] as the offsets.
        // Working in double keeps the products from overflowing an int and the fraction from being
        // cut off.
        double x = (cal.a[0] + static_cast<double>(cal.a[1]) * cal.x[j] + static_cast<double>(cal.a[2]) * cal.y[j]) / cal.a[6];
        double y = (cal.a[3] + static_cast<double>(cal.a[4]) * cal.x[j] + static_cast<double>(cal.a[5]) * cal.y[j]) / cal.a[6];
        EXPECT_NEAR(cal.xfb[j], x, 1.0) << j;
        EXPECT_NEAR(cal.yfb[j], y, 1.0) << j;
    }
    // Five equal points span no area, so the equations have no single solution and the determinant
    // is 0.
    for (int j = 0; j < 5; ++j) cal.x[j] = cal.y[j] = 1000;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, perform_calibration(&cal));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("ts_calibrate: determinant is too small -- "));
}

TEST_F(TouchPage, AWholeCalibrationAsAUserMakesIt) {
    configTouch();   // the fresh root's calibration: taps land somewhere else
    testing::internal::CaptureStdout();
    Open(1, 104);
    EXPECT_TRUE(DeskGot(MSG_DESKTOP_CLOSE_DIALOG, 0, 104)) << "the show asks for the parent's deletion";
    std::vector<uint16_t> px = Snapshot("screen.png");
    EXPECT_TRUE(ShowsPicture(px, "./touch/start.bmp")) << "the start picture at (54, 110)";
    // A dark grey in RGB565, looked at in a corner outside the picture.
    EXPECT_EQ(0x2104, At(px, 10, 10));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(Page(), IDC_COMMON_MENU)));

    ASSERT_TRUE(m_Panel.Tap(240, 100));   // lands on the page, off the title
    ASSERT_TRUE(PumpUntil([&] { return PointerAt(1); }));
    EXPECT_EQ(1, ThreadsNamed("Touch"));
    EXPECT_FALSE(IsWindowEnabled(Page()));
    for (int id : {IDC_COMMON_MENU, IDC_COMMON_EXIT, IDC_TOUCH_TITLE})
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(Page(), id))) << id;
    Drain();
    px = Snapshot("ui.png");
    EXPECT_EQ(0xF800, At(px, 50, 50)) << "the pointer's centre on the first target";

    // Taken after the starting tap, which the kit did read, so that only touches made during the
    // sampling could change it.
    int downs = g_HookDowns;
    SampleTargets(Targets());
    ASSERT_TRUE(PumpUntil([&] { return m_Page->Verifying() && IsWindowEnabled(Page()); }));
    EXPECT_EQ(downs, g_HookDowns.load()) << "the kit read nothing of the sampled touches";
    EXPECT_EQ(5, g_HookDownsOfCalibration.load()) << "the hook saw each, handed on (the screen timer re-armed)";
    EXPECT_EQ(0, ThreadsNamed("Touch"));
    std::string candidate = m_Root.read("/tmp/pointercal2");
    int a[9] = {};
    ASSERT_EQ(9, sscanf(candidate.c_str(), "%d %d %d %d %d %d %d %d %d", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5],
                        &a[6], &a[7], &a[8]))
        << candidate;
    EXPECT_EQ(320, a[7]);
    EXPECT_EQ(480, a[8]);
    // During the check the candidate file is the one in use, so the user's taps are translated by
    // the new fit and not by the old one.
    EXPECT_EQ(board_path("/tmp/pointercal2"), getenv("TSLIB_CALIBFILE"));

    // The page is enabled now, and these taps come through tslib and the kit like ordinary ones;
    // hence no wait for a disabled page as in SampleTargets.
    for (int m = 1; m <= 5; ++m) {
        ASSERT_TRUE(PumpUntil([&] { return PointerAt(m); })) << m;
        ASSERT_TRUE(m_Panel.Tap(TouchTargetAt(m)->screen_x, TouchTargetAt(m)->screen_y));
    }
    // Step 8 is the end of a passed check, step 7 that of a failed one.
    ASSERT_TRUE(PumpUntil([&] { return m_Page->CurrentStep() == 8; }));
    Drain();
    EXPECT_TRUE(ShowsPicture(Snapshot("screen.png"), "./touch/complete.bmp"));
    EXPECT_EQ(candidate, m_Root.read("/tmp/pointercal")) << "the shell's cp made it the active file";
    // Reads the record back from storage, so the comparison proves that the constants were saved
    // and not merely held in memory.
    loadNandConfig();
    for (int k = 0; k < 7; ++k) EXPECT_EQ(a[k], getNandConfig()->ts[k]) << k;
    std::string out = testing::internal::GetCapturedStdout();
    // The logged positions are on the 320 by 480 panel, not on the 480 by 320 screen: the first
    // target, at (50, 50) on the screen, is (50, 430) there.
    EXPECT_NE(std::string::npos, out.find("Get message: MSG_TOUCH_NEXT: pos: 1 x: 50 y: 430"));
    EXPECT_NE(std::string::npos, out.find("Get message: MSG_TOUCH_NEXT: pos: 5 x: 185 y: 240"));
    EXPECT_NE(std::string::npos, out.find("Change CALIBFILE: /tmp/pointercal2"));
    EXPECT_NE(std::string::npos, out.find("Top left : X = "));
    EXPECT_NE(std::string::npos, out.find("Calibration constants: "));

    // Later taps land within a pixel of their aim.
    delete m_Page;
    m_Page = nullptr;
    Drain();
    const POINT aims[] = {{30, 30}, {400, 280}, {240, 160}};
    for (const POINT& aim : aims) {
        ASSERT_TRUE(m_Panel.Tap(aim.x, aim.y));
        // The lock is taken inside the condition and not around the pumping, because DeskProc
        // needs it to record the tap.
        ASSERT_TRUE(PumpUntil([] {
            std::lock_guard<std::mutex> held(g_DeskLock);
            return !g_DeskTaps.empty();
        }));
        std::lock_guard<std::mutex> held(g_DeskLock);
        EXPECT_NEAR(aim.x, g_DeskTaps.back().x, 1);
        EXPECT_NEAR(aim.y, g_DeskTaps.back().y, 1);
        // Emptied so that the next round waits for its own tap instead of finding this one.
        g_DeskTaps.clear();
    }
}

TEST_F(TouchPage, VerificationKeepsTheCandidateOnlyWithinFiftyPixels) {
    struct Case {
        const char* what;
        POINT first;   // the first verification tap, for the target (50, 50)
        int step;
    };
    // The limit is inclusive and applies to each axis: 100 - 50 = 50 in both still passes, while
    // 101 - 50 = 51 in x fails although y is exact.
    const Case cases[] = {
        {"fifty off in both", {100, 100}, 8},
        {"fifty-one off", {101, 50}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calibrated(kTouchPanelCalibration);
        // The first case ends with a new calibration stored, so each case puts the panel's own
        // back in memory, in the file and in the NAND record before it compares.
        saveNandConfig();
        const std::string active = m_Root.read("/tmp/pointercal");
        Open(1, 104);
        ASSERT_TRUE(CalibrateOnce());
        // The verification taps, as the kit hands them to the page.
        PostMessage(Page(), MSG_LBUTTONUP, 0, MAKELONG(c.first.x, c.first.y));
        // The other four taps are exact, which leaves the verdict to the first.
        for (int m = 2; m <= 5; ++m)
            PostMessage(Page(), MSG_LBUTTONUP, 0, MAKELONG(TouchTargetAt(m)->screen_x, TouchTargetAt(m)->screen_y));
        ASSERT_TRUE(PumpUntil([&] { return !m_Page->Verifying(); }));
        EXPECT_EQ(c.step, m_Page->CurrentStep());
        Drain();
        loadNandConfig();
        if (c.step == 7) {
            EXPECT_TRUE(ShowsPicture(Snapshot("screen.png"), "./touch/failure.bmp"));
            EXPECT_EQ(board_path("/tmp/pointercal"), getenv("TSLIB_CALIBFILE"));
            EXPECT_EQ(active, m_Root.read("/tmp/pointercal"));
            for (int k = 0; k < 7; ++k) EXPECT_EQ(kTouchPanelCalibration[k], getNandConfig()->ts[k]) << "NAND untouched";
        } else {
            // Counts on the fresh fit differing from the panel's own constants in at least one
            // digit.
            EXPECT_NE(active, m_Root.read("/tmp/pointercal"));
        }
        // From the end of a check a tap starts again.
        ASSERT_TRUE(m_Panel.Tap(240, 100));
        ASSERT_TRUE(PumpUntil([&] { return PointerAt(1) && !IsWindowEnabled(Page()); }));
        // The page is sampling again at this point, so this also ends a thread that waits for a
        // touch.
        delete m_Page;
        m_Page = nullptr;
        Drain();
    }
}

TEST_F(TouchPage, EqualReadingsFailTheFitAndWriteNothing) {
    Calibrated(kTouchPanelCalibration);
    Open(1, 104);
    ASSERT_TRUE(m_Panel.Tap(240, 100));
    testing::internal::CaptureStdout();
    // The same spot five times gives the fit equal readings, the case it refuses.
    SampleTargets(std::vector<POINT>(5, POINT{200, 150}));
    // Step 0 on an enabled page is the start state, from which a tap can begin another run.
    ASSERT_TRUE(PumpUntil([&] { return m_Page->CurrentStep() == 0 && IsWindowEnabled(Page()); }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("ts_calibrate: determinant is too small -- ")) << out;
    EXPECT_NE(std::string::npos, out.find("Calibration failed."));
    EXPECT_FALSE(m_Root.exists("/tmp/pointercal2"));
    Drain();
    EXPECT_TRUE(ShowsPicture(Snapshot("screen.png"), "./touch/start.bmp"));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(Page(), IDC_COMMON_EXIT))) << "a way out of the page again";
}

TEST_F(TouchPage, FromTheLiveViewTapsWaitThreeSecondsAndTheFileIsNamedAgain) {
    Calibrated(kTouchPanelCalibration);
    // Leaves the candidate named as the file in use, so that opening the page has something to put
    // right.
    TSLibSetCalibFile("/tmp/pointercal2");
    board_clock_reset(4.0);   // the page's gate is a kit timer on the program's clock
    int64_t opened = board_mono_ms();
    testing::internal::CaptureStdout();
    Open(0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Restore CALIBFILE: /tmp/pointercal")) << out;
    EXPECT_EQ(board_path("/tmp/pointercal"), getenv("TSLIB_CALIBFILE"));
    EXPECT_FALSE(CTouch::TapsAccepted());
    // SendMessage returns after the page has handled the tap, so the result can be checked on the
    // next line without pumping.
    SendMessage(Page(), MSG_LBUTTONUP, 0, MAKELONG(240, 100));
    EXPECT_TRUE(IsWindowEnabled(Page())) << "the tap was ignored";
    SendMessage(Page(), MSG_COMMAND, IDC_COMMON_MENU, 0);
    EXPECT_FALSE(DeskGot(MSG_DESKTOP_CREATE_DIALOG, ID_TOUCH_DIALOG, ID_MENU_DIALOG)) << "nor are commands taken";
    // Guards the checks above: on a slow run they might have come after the gate had opened and
    // would prove nothing.
    ASSERT_LT(board_mono_ms() - opened, 2900) << "all that within the gate";
    ASSERT_TRUE(PumpUntil([] { return CTouch::TapsAccepted(); }, 400));
    // The bound leaves 100 ms of slack below the full three seconds.
    EXPECT_GE(board_mono_ms() - opened, 2900) << "three seconds of the program's time";
    SendMessage(Page(), MSG_LBUTTONUP, 0, MAKELONG(300, 290));
    EXPECT_TRUE(IsWindowEnabled(Page())) << "a tap on the title starts nothing";
    SendMessage(Page(), MSG_LBUTTONUP, 0, MAKELONG(240, 100));
    EXPECT_FALSE(IsWindowEnabled(Page())) << "after the gate a tap starts the sampling";
    EXPECT_FALSE(DeskGot(MSG_DESKTOP_CLOSE_DIALOG, 0, 0)) << "no parent to delete";
}

TEST_F(TouchPage, CommandsGoToTheirPagesAndCloseGoesBackToTheMenu) {
    struct Case {
        int manufacture;
        int id;
        int target;
    };
    // In normal use the two buttons lead to different pages; with the manufacture flag set both
    // lead to the same one. The flag is changed while the page is open, so it has to be read at
    // each command.
    const Case cases[] = {
        {0, IDC_COMMON_MENU, ID_MENU_DIALOG},
        {0, IDC_COMMON_EXIT, ID_DISPLAY_DIALOG},
        {1, IDC_COMMON_MENU, ID_MF_DIALOG},
        {1, IDC_COMMON_EXIT, ID_MF_DIALOG},
    };
    Open(1, 124);
    EXPECT_TRUE(DeskGot(MSG_DESKTOP_CLOSE_DIALOG, 0, 124));
    for (const Case& c : cases) {
        getSysStatus()->manufacture = c.manufacture;
        SendMessage(Page(), MSG_COMMAND, static_cast<WPARAM>(c.id), 0);
        EXPECT_TRUE(DeskGot(MSG_DESKTOP_CREATE_DIALOG, ID_TOUCH_DIALOG, c.target)) << c.id << " " << c.manufacture;
        EXPECT_TRUE(IsWindowEnabled(Page()));
    }
    SendMessage(Page(), MSG_COMMAND, MAKELONG(IDC_COMMON_MENU, 1), 0);   // a notification, not a click
    // Closing only sends a request to the desktop; the page must not destroy its own window.
    SendMessage(Page(), MSG_CLOSE, 0, 0);
    EXPECT_TRUE(DeskGot(MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG));
    EXPECT_TRUE(IsWindow(Page())) << "the desktop closes it";
}

TEST_F(TouchPage, PageGoesWhileItsThreadWaitsForATouch) {
    Calibrated(kTouchPanelCalibration);
    Open(1, 104);
    ASSERT_TRUE(m_Panel.Tap(240, 100));
    ASSERT_TRUE(PumpUntil([&] { return PointerAt(1); }));
    ASSERT_TRUE(m_Panel.Tap(50, 50));
    // The pointer moving on shows that the thread has taken the first touch and is in the middle
    // of its run.
    ASSERT_TRUE(PumpUntil([&] { return PointerAt(2); }));
    delete m_Page;   // the thread waits for the second touch: it ends with the page
    m_Page = nullptr;
    // Checked with no wait: the destructor must not return before the thread has ended, or the
    // thread would go on using a deleted page.
    EXPECT_EQ(0, ThreadsNamed("Touch"));
    Drain();
    ASSERT_TRUE(m_Panel.Tap(100, 200));
    ASSERT_TRUE(PumpUntil([] {
        std::lock_guard<std::mutex> held(g_DeskLock);
        return !g_DeskTaps.empty();
    })) << "the panel is the kit's again";
}

TEST_F(TouchPage, PageClosedBeforeItsCheckPutsThePreviousCalibrationBack) {
    Calibrated(kTouchPanelCalibration);
    Open(1, 104);
    // Stops with the check still open, when the candidate is in use but not yet accepted.
    ASSERT_TRUE(CalibrateOnce());
    EXPECT_EQ(board_path("/tmp/pointercal2"), getenv("TSLIB_CALIBFILE"));
    testing::internal::CaptureStdout();
    delete m_Page;
    m_Page = nullptr;
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Restore CALIBFILE: /tmp/pointercal"));
    EXPECT_EQ(board_path("/tmp/pointercal"), getenv("TSLIB_CALIBFILE"));
}

TEST_F(TouchPage, ARawReadErrorEndsTheRunAsAFailedFit) {
    Calibrated(kTouchPanelCalibration);
    Open(1, 104);
    ASSERT_TRUE(m_Panel.Tap(240, 100));
    ASSERT_TRUE(PumpUntil([&] { return PointerAt(1); }));
    testing::internal::CaptureStdout();
    // The thread's blocked read now fails instead of waiting on. TearDown calls Detach once more,
    // so a second call has to be harmless.
    m_Panel.Detach();   // the panel's holder goes: its terminal hangs up
    // A failed reading must end in the same state as a refused fit: back at the start, page
    // enabled and no candidate file written.
    ASSERT_TRUE(PumpUntil([&] { return m_Page->CurrentStep() == 0 && IsWindowEnabled(Page()); }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("getxy: ")) << out;
    EXPECT_NE(std::string::npos, out.find("Calibration failed."));
    EXPECT_FALSE(m_Root.exists("/tmp/pointercal2"));
}

}  // namespace
