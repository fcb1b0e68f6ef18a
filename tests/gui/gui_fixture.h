#pragma once
// What the GUI's tests share. The windowing kit starts once per test binary (the message box
// is a process-wide object whose images and font live as long as the kit); each test gets a
// fresh sandbox root with the generated resources, reset settings records and operating
// state, and a spy on the windows it watches. The main task never starts here: this binary's
// VexmoraMain (below) counts the calls the desktop's creation makes. Include in one file per
// test binary.

#include "board/clock.h"
#include "board/files.h"
#include "framework/base/MsgQueue.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "fb/rkfb.h"
#include "gui/GUIMessages.h"
#include "gui/MenuBase.h"
#include "gui/QDesktop.h"
#include "minigui/host.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "platform/minigui/kit_fixture.h"
#include "recorder/VexmoraMain.h"
#include "support/test_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gui_test {

inline std::atomic<int> g_MainTaskStarts{0};

// A window's procedure replaced by one that records what it receives (the watched messages)
// and then hands everything to the procedure it replaced.
class WindowSpy {
public:
    struct Seen {
        int message;
        WPARAM wParam;
        LPARAM lParam;
        std::thread::id thread;
    };

    static void Watch(HWND hWnd, std::vector<int> messages) {
        std::lock_guard<std::mutex> held(Lock());
        List().clear();
        Messages() = std::move(messages);
        WNDPROC previous = SetWindowCallbackProc(hWnd, Proc);
        if (previous != Proc) Old() = previous;   // watching again keeps the real procedure
    }
    static std::vector<Seen> Taken() {
        std::lock_guard<std::mutex> held(Lock());
        return List();
    }
    static bool Got(int message, WPARAM wParam, LPARAM lParam) {
        for (const auto& s : Taken())
            if (s.message == message && s.wParam == wParam && s.lParam == lParam) return true;
        return false;
    }
    static size_t Count(int message) {
        size_t n = 0;
        for (const auto& s : Taken()) n += s.message == message;
        return n;
    }

private:
    static int Proc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
        WNDPROC old;
        {
            std::lock_guard<std::mutex> held(Lock());
            for (int m : Messages())
                if (m == message) List().push_back({message, wParam, lParam, std::this_thread::get_id()});
            old = Old();
        }
        return old ? old(hWnd, message, wParam, lParam) : DefaultMainWinProc(hWnd, message, wParam, lParam);
    }
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<Seen>& List() {
        static std::vector<Seen> s;
        return s;
    }
    static std::vector<int>& Messages() {
        static std::vector<int> m;
        return m;
    }
    static WNDPROC& Old() {
        static WNDPROC p = nullptr;
        return p;
    }
};

class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_Root = new TestRoot();
        // The GUI's unit tests run on the kit's own in-memory engines, not the board's.
        unlink(m_Root->path("/vexmora/etc/MiniGUI.cfg").c_str());
        ReloadMgEtc();
        board_clock_reset(1.0);
        ASSERT_EQ(0, InitGUI(0, nullptr));
        SetResPath("/vexmora/res/ko");
    }
    void TearDown() override {
        TerminateGUI(0);
        delete m_Root;
    }

private:
    TestRoot* m_Root = nullptr;
};

inline ::testing::Environment* const g_Kit = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// Pumps the calling thread's loop until done() holds, looking at it every step ticks (a timer
// callback alone does not end the kit's wait), at most max_ticks of virtual time.
template <class Done>
bool PumpPolled(Done done, unsigned max_ticks, unsigned step = 20) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= max_ticks) return false;
        kit_test::PumpUntil(done, step);
    }
    return true;
}

// Every message of a task queue waiting now (a quick read: the queue is a local one).
inline std::vector<CMessage> ReadQueue(int key) {
    std::vector<CMessage> out;
    CMsgQueue queue(key);
    CMessage msg;
    while (queue.Peek(1) && queue.Read(&msg)) out.push_back(msg);
    return out;
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Root = std::make_unique<TestRoot>();
        // The card as the start-up leaves it: its settings folder exists.
        board_mkdir("/mnt/sdcard/Configs", 0755);
        board_clock_reset(1.0);
        resetSysStatus();
        resetSysParam();
        resetNandDefaults();
        ResetEnvironment();
        rk_fb_host_reset();
        mg_screen_set_color_key(0, 0, 0, FALSE);
        KillTimer(HWND_DESKTOP, 0);
        CMenuBase::SetActiveHandle(HWND_INVALID);
        CMenuBase::SetDesktopHandle(HWND_INVALID);
        kit_test::Drain();
        ReadQueue(10000);
        ReadQueue(10010);
        g_MainTaskStarts = 0;
        test_power_events();
    }
    void TearDown() override {
        kit_test::Drain();
        board_clock_reset(1.0);
    }

    static void ResetEnvironment() {
        Environment::SetOper(SS_OPER_NONE);
        Environment::SetMode(ENV_MODE_NONE);
        Environment::g_playerAlive = false;
        Environment::g_browserAlive = false;
        Environment::m_boolPlayer = false;
        Environment::m_ThermalLCDMode = 0;
        Environment::g_confirmAccOn = false;
        Environment::g_confirmAccOff = false;
        Environment::m_boolAdasSpecialMode = false;
        Environment::m_bool_desktop_sd_format = false;
        Environment::m_bool_desktop_sd_exformat = false;
        Environment::m_bool_gps_ctrl = false;
        Environment::m_bool_gps_time_correct = false;
        Environment::m_FlagFormat = false;
        Environment::m_FlagRecRestart = false;
        Environment::m_FlagStart = true;
        Environment::g_flagFirstParking = false;
        Environment::m_event_count = 0;
        Environment::m_motion_count = 0;
    }

    std::string Backlight() const { return m_Root->read("/sys/class/backlight/backlight.19/brightness"); }

    std::unique_ptr<TestRoot> m_Root;
};

// A live-view desktop made and destroyed by the test (its creation as the GUI task makes it).
class DesktopTest : public GuiTest {
protected:
    void TearDown() override {
        DestroyDesktop();
        GuiTest::TearDown();
    }
    void MakeDesktop() {
        m_Desktop = new CQDesktop();
        m_Desktop->Create();
    }
    void DestroyDesktop() {
        if (!m_Desktop) return;
        m_Desktop->Destroy();
        delete m_Desktop;
        m_Desktop = nullptr;
    }
    HWND Desktop() const { return CMenuBase::GetDesktopHandle(); }
    HWND Child(int id) const {
        if (id >= IDC_QUICK_QUICK && id <= IDC_QUICK_REC) return GetDlgItem(Child(IDC_DESKTOP_QUICK_WIDEWND), id);
        return GetDlgItem(Desktop(), id);
    }

    CQDesktop* m_Desktop = nullptr;
};

}  // namespace gui_test

// The desktop's creation ends by starting the main task; here it is only counted.
int VexmoraMain() {
    ++gui_test::g_MainTaskStarts;
    return 0;
}
