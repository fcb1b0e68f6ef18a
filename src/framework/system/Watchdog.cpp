/*
 * Opens the watchdog device, sets its time-out and refreshes it from the object's own thread until
 * m_bQuit is set. Run calls Open once, then alternates Kick and Sleep; these share m_fd with
 * Close, where -1 stands for no open device. The singleton is built once under a once_flag.
 */
#include "framework/system/Watchdog.h"

#include "board/devreq.h"
#include "board/files.h"
#include "framework/helper/Debug.h"

#include <linux/watchdog.h>
#include <mutex>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/system/Watchdog";
constexpr const char* kDevice = "/dev/watchdog";
constexpr int kOpenFlags = 4098;   // read-write with synchronous writes
// Against the 5-second time-out this leaves about 2 seconds for a late wake-up.
constexpr unsigned long kKickMs = 3000;
}  // namespace

bool CWatchdog::m_flag = false;
CWatchdog* CWatchdog::m_pWatchdog = nullptr;

CWatchdog* CWatchdog::get() {
    static std::once_flag once;
    std::call_once(once, [] {
        m_pWatchdog = new CWatchdog();
        m_flag = true;
    });
    return m_pWatchdog;
}

CWatchdog::CWatchdog() { OnCreate(); }

CWatchdog::~CWatchdog() { OnDestroy(); }

int CWatchdog::OnCreate() {
    CThread::OnCreate();
    SetClassname("vexmora/system/Watchdog");
    return 0;
}

void CWatchdog::OnDestroy() {
    // The base class joins the thread here, so Close below cannot take the descriptor away from a
    // Kick still in progress.
    CThread::OnDestroy();
    if (this == m_pWatchdog) m_flag = false;
    Close();
}

int CWatchdog::OnInit() { return CThread::OnInit(); }

int CWatchdog::OnExit() { return CThread::OnExit(); }

int CWatchdog::Open() {
    // Drops the descriptor of an earlier Open, which would otherwise leak when m_fd is
    // overwritten.
    Close();
    m_fd = board_open(kDevice, kOpenFlags);
    if (m_fd < 0) {
        DBG_INFO(kPath, "open %s failed", kDevice);
        return -1;
    }
    // On failure the descriptor stays in m_fd until Close or the next Open.
    if (board_ioctl(m_fd, WDIOC_SETTIMEOUT, &m_TimeOut) != 0) {
        DBG_INFO(kPath, "ioctl error");
        return -1;
    }
    return 0;
}

int CWatchdog::Kick() {
    if (board_ioctl(m_fd, WDIOC_KEEPALIVE, nullptr) != 0) {
        DBG_INFO(kPath, "ioctl error");
        return -1;
    }
    return 0;
}

void CWatchdog::Close() {
    // Only a descriptor this object opened: a watchdog never opened must not close
    // standard input (descriptor 0) on its way out.
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

void CWatchdog::Run() {
    Open();
    while (!m_bQuit) {
        Kick();
        Sleep(kKickMs);
    }
}
