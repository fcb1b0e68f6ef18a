// The settings pages, printed as figures:
// - a page switch through the desktop's page requests (the new page made, run and shown, the
//   asking page deleted), median and p99 over 1,000 switches between the display and the
//   sensitivity pages, beside creating and destroying a bare 480x320 kit dialog with the same
//   six buttons in the same run;
// - one save (both records into both stores, without the notice's two seconds): its wall time
//   and the bytes written to the NAND item and the card file;
// - the date page's one-second tick over an hour of its clock: the fields repainted and the
//   time per tick, against a repaint of the whole page in the same run.
// Runs in a sandbox root of its own.
#include "board/files.h"
#include "board/power.h"
#include "board/root.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "gui/MenuBase.h"
#include "gui/PageFactory.h"
#include "gui/pages/Time.h"
#include "board/clock.h"
#include "minigui/minigui.h"
#include "minigui/window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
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
    printf("date page tick over %d ticks: %ld fields repainted (%.3f a tick), median %.4f ms, p99 %.4f ms a tick "
           "(whole page repainted: median %.3f ms, p99 %.3f ms over %d)\n",
           date.ticks, date.fields, date.ticks ? double(date.fields) / date.ticks : 0.0, date.tick.median, date.tick.p99,
           date.whole.median, date.whole.p99, kSwitches);
    return 0;
}
