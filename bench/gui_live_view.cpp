// The live view's painting, printed as figures against the 100 ms period of the repaint timer
// with the driver-assistance monitor (1 s without):
// - one full desktop paint: the drive screen with the PIP frame and a warning picture, the
//   title bar with every icon and text, the status window with the speed, the quick bar and
//   its six buttons, median and p99 over 2,000;
// - one paint of the driver-assistance monitor overlay (lanes, tyre boxes, region of interest
//   and the vehicle inside with its distance), median and p99 over 2,000.
// Runs in a sandbox root of its own; the desktop's creation here starts no main task.

#include "board/power.h"
#include "board/root.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "gui/QDesktop.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "recorder/device/Adas.h"
#include "recorder/device/lanefind.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

int VexmoraMain() { return 0; }

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kPaints = 2000;
constexpr double kTimerPeriodMs = 100.0;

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

std::string fresh_root() {
    std::string tmpl = "/tmp/vexmora-bench-live-XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string();
    const std::string root = tmpl + "/root";
    setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    if (run({"bash", std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh", root}) != 0) return std::string();
    return root;
}

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Invalidates the whole desktop and its children and has the kit paint them all.
Figures paints(HWND desktop) {
    std::vector<double> v;
    MSG msg;
    for (int i = 0; i < kPaints; ++i) {
        const auto t0 = Clock::now();
        InvalidateRect(desktop, nullptr, TRUE);
        UpdateWindow(desktop, TRUE);
        while (PeekMessage(&msg, desktop, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        v.push_back(ms(Clock::now() - t0));
    }
    return figures(v);
}

void LiveView(CQDesktop& desktop) {
    SysStatus* status = getSysStatus();
    SysNandParam* nand = getNandConfig();
    status->bootComplete = 1;
    status->gpsStatus = 1;
    status->gpsSpeed = 88;
    status->systemVoltage = 12.6;
    status->dtStatus = QDESKTOP_STATUS_PIP_FRONT;
    nand->qel = 1;
    nand->adasSet = 0;
    nand->WifiOn = 1;
    nand->quickFold = 0;
    desktop.m_channel = 2;
    desktop.m_AdasCation = ADAS_CATION_FCWS;
    Environment::SetOper(SS_OPER_DRIVE);
    Environment::SetMode(ENV_MODE_NORMAL);
    // The LED update the paints would schedule is not part of the figure.
    Environment::m_sameModeCount = 1;
    desktop.BufferReady(0, 1);
    ShowWindow(GetDlgItem(desktop.GetHandle(), IDC_DESKTOP_QUICK_WIDEWND), SW_SHOW);
}
// Lanes found, the tyre points learned and eight vehicles, the second of them in the lane.
void AdasScene() {
    SysNandParam* nand = getNandConfig();
    nand->adasLdws = nand->adasFcws = nand->adasFvdw = 0;
    SharePoint* lane = getSharePoint();
    lane->TopHLineYPoint = 60;
    lane->BottomHLineYPoint = 180;
    lane->lTireXPoint = 100;
    lane->rTireXPoint = 300;
    lane->p[0] = {150, 120};
    lane->p[1] = {50, 225};
    lane->p[2] = {250, 120};
    lane->p[3] = {350, 225};
    getLaneWarning()->stable = 1;
    adas_process_output* out = CAdas::getOutput();
    out->fcw_count = 8;
    out->inside = 1;
    out->idx_inside = 1;
    for (int i = 0; i < 8; ++i) out->fcw_out[i] = {0, 10.0f + i, {40 * i, 100, 40, 30}};
}
}  // namespace

int main() {
    setenv("VEXMORA_IPC_KEY_BASE", std::to_string(5100000 + getpid() % 100000 * 128).c_str(), 1);
    const std::string root = fresh_root();
    if (root.empty() || board_set_root(root.c_str()) != 0) {
        fprintf(stderr, "bench: could not prepare a root\n");
        if (!root.empty()) run({"rm", "-rf", root.substr(0, root.rfind('/'))});
        return 1;
    }
    // The kit's own in-memory engines: the figure is the desktop's drawing, not the panel's.
    unlink((root + "/vexmora/etc/MiniGUI.cfg").c_str());
    ReloadMgEtc();
    resetSysParam();
    resetNandDefaults();
    board_set_power_recorder([](const char* kind) { fprintf(stderr, "bench: power cut (%s) ignored\n", kind); });
    if (InitGUI(0, nullptr) != 0) {
        run({"rm", "-rf", root.substr(0, root.rfind('/'))});
        return 1;
    }
    SetResPath("/vexmora/res/ko");

    Figures live{0, 0}, adas{0, 0};
    {
        CQDesktop desktop;
        if (desktop.Create() != 0) return 1;
        LiveView(desktop);
        live = paints(desktop.GetHandle());
        getSysStatus()->adasMonitor = 1;
        AdasScene();
        desktop.OnUpdateAdas();
        adas = paints(desktop.GetHandle());
        getSysStatus()->adasMonitor = 0;
        desktop.Destroy();
    }
    TerminateGUI(0);
    // The root's own folder (rm refuses a path ending in "..").
    run({"rm", "-rf", root.substr(0, root.rfind('/'))});

    fflush(stdout);
    printf("\n");
    printf("full desktop paint: median %.3f ms, p99 %.3f ms over %d (against the %.0f ms timer period)\n",
           live.median, live.p99, kPaints, kTimerPeriodMs);
    printf("ADAS monitor paint: median %.3f ms, p99 %.3f ms over %d (against the %.0f ms timer period)\n",
           adas.median, adas.p99, kPaints, kTimerPeriodMs);
    return 0;
}
