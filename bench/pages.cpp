// The settings pages, printed as figures:
// - a page switch through the desktop's page requests (the new page made, run and shown, the
//   asking page deleted), median and p99 over 1,000 switches between the display and the
//   sensitivity pages, beside creating and destroying a bare 480x320 kit dialog with the same
//   six buttons in the same run;
// - one save (both records into both stores, without the notice's two seconds): its wall time
//   and the bytes written to the NAND item and the card file;
// - the date page's one-second tick over an hour of its clock: the fields repainted and the
//   time per tick, against a repaint of the whole page in the same run.
// - in the running program (under board-sim, tapped through touch-panel, one run): on the
//   calibration page, the time from the SENSSET tap to the front camera's picture on the screen
//   (the buffers ready) and from the SAVE tap to the special page (the pipeline's stop), against
//   the live view's own return to recording (the menu's LIVE tap to the desktop's video start).
//   A tap counts from the program's touch hook; the screen is read through the snapshot request,
//   so those figures carry its polling (tens of ms).
// Runs in a sandbox root of its own, the program in a second one.
#include "board/clock.h"
#include "board/files.h"
#include "board/power.h"
#include "board/root.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "gui/MenuBase.h"
#include "gui/PageFactory.h"
#include "gui/pages/Time.h"
#include "minigui/host.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "support/program.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

int VexmoraMain() { return 0; }

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kSwitches = 1000;
constexpr int kSaves = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Figures {
    double median, p99;
};
Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void drain() {
    MSG msg;
    while (PeekMessage(&msg, HWND_DESKTOP, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

// The desktop's side of a page switch: one object per page id.
std::map<int, CMenuBase*> g_Pages;
int RouterProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_DESKTOP_CREATE_DIALOG) {
        if (!g_Pages.count(static_cast<int>(lParam)))
            if (CMenuBase* page = NewSettingsPage(static_cast<int>(lParam), static_cast<int>(wParam)))
                g_Pages[static_cast<int>(lParam)] = page;
        return 0;
    }
    if (message == MSG_DESKTOP_CLOSE_DIALOG) {
        auto it = g_Pages.find(static_cast<int>(lParam));
        if (it != g_Pages.end()) {
            delete it->second;
            g_Pages.erase(it);
        }
        return 0;
    }
    return DefaultMainWinProc(hWnd, message, wParam, lParam);
}

HWND make_desktop() {
    MAINWINCREATE ci{};
    ci.dwStyle = WS_VISIBLE;
    ci.spCaption = "desktop";
    ci.MainWindowProc = RouterProc;
    ci.rx = 480;
    ci.by = 320;
    ci.hHosting = HWND_DESKTOP;
    return CreateMainWindow(&ci);
}

Figures page_switches(HWND desktop) {
    std::vector<double> v;
    SendMessage(desktop, MSG_DESKTOP_CREATE_DIALOG, ID_SYSTEM_DIALOG, ID_DISPLAY_DIALOG);
    drain();
    int from = ID_DISPLAY_DIALOG;
    for (int i = 0; i < kSwitches; ++i) {
        const int to = from == ID_DISPLAY_DIALOG ? ID_SENS_DIALOG : ID_DISPLAY_DIALOG;
        const auto t0 = Clock::now();
        SendMessage(desktop, MSG_DESKTOP_CREATE_DIALOG, from, to);
        drain();
        v.push_back(ms(Clock::now() - t0));
        from = to;
    }
    for (auto& p : g_Pages) delete p.second;
    g_Pages.clear();
    return figures(v);
}

int BareProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return DefaultDialogProc(hWnd, message, wParam, lParam);
}

Figures bare_dialogs(HWND desktop) {
    CTRLDATA rows[6] = {};
    const int xs[6] = {0, 80, 160, 0, 160, 320}, ys[6] = {260, 260, 260, 0, 0, 0};
    const int ws[6] = {80, 80, 80, 160, 160, 160}, hs[6] = {60, 60, 60, 260, 260, 260};
    for (int i = 0; i < 6; ++i) rows[i] = {"button", 0x08010000, xs[i], ys[i], ws[i], hs[i], 2249 + i, "", 0, 0, nullptr, nullptr};
    DLGTEMPLATE tmpl = {0x08003000, 0, 0, 0, 480, 320, "Menu", 0, 0, 6, rows, 0};
    std::vector<double> v;
    for (int i = 0; i < kSwitches; ++i) {
        const auto t0 = Clock::now();
        HWND w = CreateMainWindowIndirectParamEx(&tmpl, desktop, BareProc, 0, nullptr, nullptr, nullptr, nullptr);
        drain();
        DestroyMainWindowIndirect(w);
        drain();
        v.push_back(ms(Clock::now() - t0));
    }
    return figures(v);
}

// Counts the date page's field paints on the way to its own field procedure.
long g_FieldPaints = 0;
int CountingFieldProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_PAINT) ++g_FieldPaints;
    return CTime::TimeButtonProc(hWnd, message, wParam, lParam);
}

struct TickFigures {
    int ticks;
    long fields;
    Figures tick, whole;
};

// The page prints a console line per field painted; those go to /dev/null while measuring.
TickFigures date_ticks(HWND desktop) {
    constexpr int kTicks = 3600;
    const struct timespec start = {1741604400, 0};   // 2025-03-10 11:00:00 UTC
    board_settime(&start);
    SendMessage(desktop, MSG_DESKTOP_CREATE_DIALOG, ID_SYSTEM_DIALOG, ID_TIME_DIALOG);
    drain();
    CMenuBase* page = g_Pages.count(ID_TIME_DIALOG) ? g_Pages[ID_TIME_DIALOG] : nullptr;
    if (!page) return {0, 0, {0, 0}, {0, 0}};
    HWND hWnd = page->GetHandle();
    KillTimer(hWnd, IDT_TIME_TIMER);   // the ticks come from here, one after another
    for (int id = IDC_TIME_YEAR; id <= IDC_TIME_UTC; ++id) SetWindowCallbackProc(GetDlgItem(hWnd, id), CountingFieldProc);
    fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<double> ticks, whole;
    g_FieldPaints = 0;
    for (int i = 0; i < kTicks; ++i) {
        const auto t0 = Clock::now();
        SendMessage(hWnd, MSG_TIMER, IDT_TIME_TIMER, 0);
        drain();
        ticks.push_back(ms(Clock::now() - t0));
    }
    const long fields = g_FieldPaints;
    for (int i = 0; i < kSwitches; ++i) {
        const auto t0 = Clock::now();
        InvalidateRect(hWnd, nullptr, TRUE);
        drain();
        whole.push_back(ms(Clock::now() - t0));
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    for (auto& p : g_Pages) delete p.second;
    g_Pages.clear();
    return {kTicks, fields, figures(ticks), figures(whole)};
}

long file_size(const char* path) {
    struct stat st{};
    return board_stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double one_save() {
    std::vector<double> v;
    for (int i = 0; i < kSaves; ++i) {
        getNandConfig()->lcdStatus = i % 4;
        getSysParam()->lcdStatus = i % 4;
        const auto t0 = Clock::now();
        saveSysConfigFile();
        saveNandConfig();
        v.push_back(ms(Clock::now() - t0));
    }
    return figures(v).median;
}
// The program under board-sim with touch-panel's panel, in a root of its own.
class Device {
public:
    explicit Device(const std::string& root) : m_Root(root) {}
    ~Device() {
        for (Program* p : {m_Prog.get(), m_Panel.get()}) {
            if (!p) continue;
            kill(p->pid(), SIGTERM);
            p->wait_exit(30000);
        }
    }
    bool start(const std::string& key_base) {
        m_Panel = std::make_unique<Program>(m_Root, std::vector<std::string>{BENCH_TOUCH_PANEL, "--root", m_Root, "--factory"});
        if (!m_Panel->wait_for_output("write lines to", 10000)) return false;
        const std::string script = m_Root + "/board.txt";
        if (FILE* f = fopen(script.c_str(), "w")) fclose(f);
        m_Prog = std::make_unique<Program>(
            m_Root, std::vector<std::string>{BENCH_BOARD_SIM, "--root", m_Root, "--key-base", key_base, "--script", script, "--",
                                             program_path()},
            std::vector<std::string>{"VEXMORA_IPC_KEY_BASE=" + key_base});
        return m_Prog->wait_for_output(": info: started", 30000);
    }
    // Host time at which text appears in the console after mark, or a time point of zero.
    Clock::time_point seen(const std::string& text, size_t mark, int timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            read_console(5);
            if (m_Prog->output().find(text, mark) != std::string::npos) return Clock::now();
        }
        return Clock::time_point{};
    }
    // Taps until the touch hook saw one; the host time it did.
    Clock::time_point tap(int x, int y) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const size_t mark = m_Prog->output().size();
            const std::string line = "tap " + std::to_string(x) + " " + std::to_string(y) + "\n";
            int fd = open((m_Root + "/run/touch").c_str(), O_WRONLY);
            if (fd < 0) return Clock::time_point{};
            const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            close(fd);
            if (!ok) return Clock::time_point{};
            const Clock::time_point at = seen("OnScreenUpdateTimer", mark, 1500);
            if (at != Clock::time_point{}) return at;
        }
        return Clock::time_point{};
    }
    // The first host time at which the UI layer and the composed screen satisfy done.
    Clock::time_point screen(const std::function<bool(const std::vector<uint16_t>&, const std::vector<uint16_t>&)>& done,
                             int timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        const std::string ui = m_Root + "/run/ui.png", shown = m_Root + "/run/screen.png", ask = m_Root + "/run/snapshot";
        while (Clock::now() < end) {
            read_console(1);
            unlink(ui.c_str());
            unlink(shown.c_str());
            if (FILE* f = fopen(ask.c_str(), "w")) fclose(f);
            while (Clock::now() < end && (access(ask.c_str(), F_OK) == 0 || access(shown.c_str(), F_OK) != 0))
                read_console(2);
            std::vector<uint16_t> a, b;
            int w = 0, h = 0;
            if (mg_png_read_rgb565(ui.c_str(), &a, &w, &h) != 0 || w != 480) continue;
            if (mg_png_read_rgb565(shown.c_str(), &b, &w, &h) != 0 || w != 480) continue;
            if (done(a, b)) return Clock::now();
        }
        return Clock::time_point{};
    }
    size_t mark() const { return m_Prog->output().size(); }
    // From now on, the host time at which text first shows after the current end of the console.
    void watch(const std::string& text) {
        m_Watch = text;
        m_WatchMark = mark();
        m_WatchSeen = Clock::time_point{};
    }
    Clock::time_point watched() const { return m_WatchSeen; }

private:
    void read_console(int ms) {
        m_Prog->wait_for_output(std::string(1, '\x01'), ms);
        if (!m_Watch.empty() && m_WatchSeen == Clock::time_point{} &&
            m_Prog->output().find(m_Watch, m_WatchMark) != std::string::npos)
            m_WatchSeen = Clock::now();
    }

    std::string m_Watch;
    size_t m_WatchMark = 0;
    Clock::time_point m_WatchSeen;
    std::string m_Root;
    std::unique_ptr<Program> m_Panel;
    std::unique_ptr<Program> m_Prog;
};

// The pixel of a generated picture of the resources.
uint16_t picture_at(const char* name, int x, int y) {
    BITMAP bmp{};
    if (LoadBitmapFromFile(HDC_INVALID, &bmp, (std::string("/vexmora/res/ko/") + name).c_str()) != 0) return 0;
    uint16_t v;
    memcpy(&v, bmp.bmBits + size_t(y) * bmp.bmPitch + size_t(x) * 2, 2);
    UnloadBitmap(&bmp);
    return v;
}

struct CalibrationFigures {
    double to_video_start = -1, to_front = -1, to_special = -1, live_return = -1;
};

double since(Clock::time_point from, Clock::time_point to) {
    return from == Clock::time_point{} || to == Clock::time_point{} ? -1 : ms(to - from);
}

CalibrationFigures calibration_run(const std::string& dir) {
    CalibrationFigures f;
    const std::string root = dir + "/device";
    if (run({"bash", std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh", root}) != 0) return f;
    Device dev(root);
    if (!dev.start(std::to_string(6000000 + getpid() % 100000 * 128))) return f;
    constexpr uint16_t kKey = 0x2926;
    const uint16_t bar = picture_at("desktop/quick_unfold.bmp", 10, 10), tile = picture_at("menu/adas.bmp", 10, 10);
    const uint16_t hub = picture_at("adas/title.bmp", 150, 5), special = picture_at("adas_s/title.bmp", 150, 5);
    const uint16_t calib = picture_at("calib/title.bmp", 180, 40);
    auto at = [](const std::vector<uint16_t>& px, int x, int y) { return px[size_t(y) * 480 + x]; };
    auto ui_at = [&](int x, int y, uint16_t want) {
        return [=](const std::vector<uint16_t>& ui, const std::vector<uint16_t>&) { return at(ui, x, y) == want; };
    };
    // Live view, quick bar, menu (its three-second gate), hub, special page.
    for (int i = 0; i < 40 && dev.screen(ui_at(37, 253, bar), 500) == Clock::time_point{}; ++i) dev.tap(240, 160);
    const std::vector<std::pair<POINT, std::function<bool(const std::vector<uint16_t>&, const std::vector<uint16_t>&)>>> steps = {
        {{134, 283}, ui_at(250, 170, tile)}, {{300, 240}, ui_at(390, 265, hub)}, {{240, 130}, ui_at(390, 265, special)}};
    for (const auto& step : steps) {
        bool there = false;
        for (int i = 0; i < 8 && !there; ++i) {
            dev.tap(step.first.x, step.first.y);
            there = dev.screen(step.second, 3000) != Clock::time_point{};
        }
        if (!there) return f;
    }
    // SENSSET: the calibration page with the front camera through the key around its pictures
    // (looked at left of the record-start notice, which stands over the middle for 3 s).
    dev.watch("info: MSG_VIDEO_START");
    const Clock::time_point sensset = dev.tap(300, 130);
    f.to_front = since(sensset, dev.screen([&](const std::vector<uint16_t>& ui, const std::vector<uint16_t>& shown) {
        return at(ui, 420, 300) == calib && at(ui, 40, 100) == kKey && at(shown, 40, 100) != kKey;
    }, 20000));
    f.to_video_start = since(sensset, dev.watched());
    // SAVE with the line unmoved: nothing stored, straight to the stop.
    const Clock::time_point save = dev.tap(200, 290);
    f.to_special = since(save, dev.screen(ui_at(390, 265, special), 20000));
    // The special page's MENU, then the menu's LIVE tile once its gate is open.
    bool menu = false;
    for (int i = 0; i < 8 && !menu; ++i) {
        dev.tap(40, 290);
        menu = dev.screen(ui_at(250, 170, tile), 3000) != Clock::time_point{};
    }
    if (!menu) return f;
    for (int i = 0; i < 8; ++i) {
        const size_t mark = dev.mark();
        const Clock::time_point live = dev.tap(60, 80);
        const Clock::time_point started = dev.seen("info: MSG_VIDEO_START", mark, 8000);
        if (started != Clock::time_point{}) {
            f.live_return = since(live, started);
            break;
        }
    }
    return f;
}
}  // namespace

int main() {
    setenv("VEXMORA_IPC_KEY_BASE", std::to_string(5000000 + getpid() % 100000 * 128).c_str(), 1);
    std::string tmpl = "/tmp/vexmora-bench-pages-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    const std::string root = tmpl + "/root";
    setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    if (run({"bash", std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh", root}) != 0 ||
        board_set_root(root.c_str()) != 0) {
        fprintf(stderr, "bench: could not prepare a root\n");
        return 1;
    }
    resetSysParam();
    resetNandDefaults();
    board_mkdir("/mnt/sdcard/Configs", 0755);
    board_set_power_recorder([](const char* kind) { fprintf(stderr, "bench: power cut (%s) ignored\n", kind); });
    // The kit's own in-memory engines, as the page tests run them, not the board's.
    unlink((root + "/vexmora/etc/MiniGUI.cfg").c_str());
    ReloadMgEtc();
    if (InitGUI(0, nullptr) != 0) {
        fprintf(stderr, "bench: the windowing kit did not start\n");
        run({"rm", "-rf", tmpl});
        return 1;
    }
    SetResPath("/vexmora/res/ko");
    RegisterCommonImages();

    HWND desktop = make_desktop();
    CMenuBase::SetDesktopHandle(desktop);
    const Figures pages = page_switches(desktop);
    const Figures bare = bare_dialogs(desktop);
    const double save = one_save();
    const TickFigures date = date_ticks(desktop);
    const long nand = file_size("/dev/vendor_storage.d/item6.bin"), card = file_size(kSysConfigFile);
    const CalibrationFigures calib = calibration_run(tmpl);
    DestroyMainWindow(desktop);
    TerminateGUI(0);
    run({"rm", "-rf", tmpl});

    fflush(stdout);
    printf("\n");
    printf("page switch through the page requests: median %.3f ms, p99 %.3f ms over %d "
           "(bare 480x320 dialog with six buttons, created and destroyed: median %.3f ms, p99 %.3f ms)\n",
           pages.median, pages.p99, kSwitches, bare.median, bare.p99);
    printf("one save of both stores: median %.3f ms of %d; bytes written: %ld to the NAND item, %ld to the card file\n",
           save, kSaves, nand, card);
    printf("calibration page in the running program (one run; -1: not reached): SENSSET to MSG_VIDEO_START "
           "%.0f ms, to the front picture shown %.0f ms; SAVE to the special page %.0f ms; the live view's own "
           "return to recording (LIVE to MSG_VIDEO_START) %.0f ms\n",
           calib.to_video_start, calib.to_front, calib.to_special, calib.live_return);
    printf("date page tick over %d ticks: %ld fields repainted (%.3f a tick), median %.4f ms, p99 %.4f ms a tick "
           "(whole page repainted: median %.3f ms, p99 %.3f ms over %d)\n",
           date.ticks, date.fields, date.ticks ? double(date.fields) / date.ticks : 0.0, date.tick.median, date.tick.p99,
           date.whole.median, date.whole.p99, kSwitches);
    return 0;
}
