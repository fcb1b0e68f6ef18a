/*
 * Carries out the last action for a quit reason: a reboot command, a write to the recovery
 * attribute, or a delayed write to the shutdown attribute. SystemQuit first takes over any pending
 * format request, then branches on the reason. Its log lines are written only while the debug
 * setting is on. The delayed write runs on a detached thread, so SystemQuit does not wait for it.
 */
#include "framework/system/SystemQuit.h"

#include "board/shell.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/tools/Tools.h"

#include <atomic>
#include <cstdio>

namespace {
constexpr const char* kPath = "vexmora/system/SystemQuit";
constexpr const char* kRecoveryAttr = "/sys/bus/platform/drivers/vexmora/vexmora.21/recovery";
constexpr const char* kShutdownAttr = "/sys/rk816/shutdown";
constexpr size_t kCmdSize = 128;
constexpr int kShutdownDelayMs = 2000;

// Null means the reason has no log name here. Reason 8 is such a case: its shutdown is still
// scheduled, but no log line is written.
const char* reason_name(int reason) {
    switch (reason) {
    case SYSTEM_QUIT_REASON_JACKOUT: return "SYSTEM_QUIT_REASON_JACKOUT";
    case SYSTEM_QUIT_REASON_SHUTDOWN: return "SYSTEM_QUIT_REASON_SHUTDOWN";
    case SYSTEM_QUIT_REASON_PARKOFF: return "SYSTEM_QUIT_REASON_PARKOFF";
    case SYSTEM_QUIT_REASON_THREMAL: return "SYSTEM_QUIT_REASON_THREMAL";
    default: return nullptr;
    }
}

bool debug_logging() { return getSysStatus()->dbgLogSecret != 0; }
}  // namespace

void later_shutdown() { board_system_fmt(kCmdSize, "echo 0 > %s", kShutdownAttr); }

void SystemQuit(int reason) {
    // A format request seen once keeps the recovery flag off for the rest of the run: the
    // card no longer holds the image the recovery would flash.
    static std::atomic<bool> bNoRecovery_formatMode{false};
    // The exchange reads and clears the request in one step, whatever the reason is, so the static
    // flag is what remembers it for later calls.
    if (Environment::m_FlagFormat.exchange(false)) bNoRecovery_formatMode = true;

    switch (reason) {
    case SYSTEM_QUIT_REASON_REBOOT:
    case SYSTEM_QUIT_USBJACKOUT_REBOOT:
        if (debug_logging()) logger::Write("CMD", "busybox reboot");
        board_system("busybox reboot");
        break;
    case SYSTEM_QUIT_REASON_UPDATE:
        if (bNoRecovery_formatMode) break;
        printf("echo recovery mode !!!!\r");
        fflush(stdout);
        board_system_fmt(kCmdSize, "echo recovery > %s", kRecoveryAttr);
        break;
    case SYSTEM_QUIT_REASON_JACKOUT:
    case SYSTEM_QUIT_REASON_SHUTDOWN:
    case SYSTEM_QUIT_REASON_PARKOFF:
    case SYSTEM_QUIT_REASON_THREMAL:
    case SYSTEM_QUIT_REASON_NOSDCARD:
        if (debug_logging() && reason_name(reason)) logger::Write("SystemQuit", reason_name(reason));
        // The detached thread ends with the process, so the process must still be running when the
        // delay is over or the attribute is never written.
        later(kShutdownDelayMs, true, later_shutdown);
        break;
    default:
        if (debug_logging()) logger::Write("SystemQuit", "power reason none!!!");
        DBG_ERROR(kPath, "power reason none");
        break;
    }
}
