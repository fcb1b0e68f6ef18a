#pragma once
// What the kit's tests share: a started kit in a fresh sandbox root, a loop that pumps the
// calling thread's queue until a condition holds (bounded by a kit timer, never a sleep), and
// small BMP files written by the test itself.

#include "board/clock.h"
#include "minigui/common.h"
#include "minigui/control.h"
#include "minigui/gdi.h"
#include "minigui/host.h"
#include "minigui/ial.h"
#include "minigui/minigui.h"
#include "minigui/window.h"
#include "support/test_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kit_test {

constexpr int kWatchdogTimer = 0x7FFF;
inline bool g_Expired = false;

inline BOOL OnWatchdog(HWND, int, DWORD) {
    g_Expired = true;
    PostMessage(HWND_DESKTOP, MSG_NULL, 0, 0);   // a timer callback alone does not end a wait
    return FALSE;
}

// Dispatches the calling thread's messages until done() holds or `ticks` of virtual time pass.
inline bool PumpUntil(const std::function<bool()>& done, unsigned ticks = 500) {
    g_Expired = false;
    KillTimer(HWND_DESKTOP, kWatchdogTimer);
    SetTimerEx(HWND_DESKTOP, kWatchdogTimer, ticks, OnWatchdog);
    bool ok = done();
    while (!ok && !g_Expired) {
        MSG msg;
        if (!PeekMessageEx(&msg, HWND_DESKTOP, 0, 0, TRUE, PM_REMOVE)) break;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        ok = done();
    }
    KillTimer(HWND_DESKTOP, kWatchdogTimer);
    return ok;
}

// Handles everything already queued for the calling thread (paints included).
inline void Drain() {
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessage(&msg, HWND_DESKTOP, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

// Taps (engine coordinates) and waits until the input thread has delivered them.
inline void Tap(int x, int y) {
    mg_dummy_input_tap(x, y);
    ASSERT_EQ(0, mg_input_wait_idle(5000));
}

// A 16-bit RGB565 BMP (bit fields, bottom-up) of the given pixels, row after row.
inline std::string Bmp565(int w, int h, const std::vector<uint16_t>& px) {
    auto u32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    int row = ((w * 16 + 31) / 32) * 4;
    std::string s = "BM";
    u32(s, 14 + 40 + 12 + row * h);
    u32(s, 0);
    u32(s, 14 + 40 + 12);
    u32(s, 40);
    u32(s, static_cast<uint32_t>(w));
    u32(s, static_cast<uint32_t>(h));
    u16(s, 1);
    u16(s, 16);
    u32(s, 3);
    u32(s, static_cast<uint32_t>(row * h));
    u32(s, 2835);
    u32(s, 2835);
    u32(s, 0);
    u32(s, 0);
    u32(s, 0xF800);
    u32(s, 0x07E0);
    u32(s, 0x001F);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) u16(s, px[static_cast<size_t>(y) * w + x]);
        for (int pad = w * 2; pad < row; ++pad) s.push_back('\0');
    }
    return s;
}

// The kit's tests run on its own in-memory engines: the board's configuration, which every
// prepared root holds, goes.
inline void UseKitDefaults(const TestRoot& root) {
    ::unlink(root.path("/vexmora/etc/MiniGUI.cfg").c_str());
    ReloadMgEtc();
}

// A started kit in a fresh sandbox root, with resources under /vexmora/res/ko.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseKitDefaults(m_Root);
        board_clock_reset(1.0);
        ASSERT_EQ(0, InitGUI(0, nullptr));
        SetResPath("/vexmora/res/ko");
    }
    void TearDown() override {
        TerminateGUI(0);
        board_clock_reset(1.0);
    }
    void WriteRes(const char* name, int w, int h, const std::vector<uint16_t>& px) {
        m_Root.write((std::string("/vexmora/res/ko/") + name).c_str(), Bmp565(w, h, px));
    }

    TestRoot m_Root;
};

// A main window of the given rectangle whose procedure is proc (DefaultMainWinProc for null).
inline HWND MakeMain(int x, int y, int w, int h, WNDPROC proc, gal_pixel bk = 0x0000,
                     DWORD style = WS_VISIBLE, DWORD ex = WS_EX_NONE) {
    MAINWINCREATE ci{};
    ci.dwStyle = style;
    ci.dwExStyle = ex;
    ci.spCaption = "test";
    ci.MainWindowProc = proc ? proc : DefaultMainWinProc;
    ci.lx = x;
    ci.ty = y;
    ci.rx = x + w;
    ci.by = y + h;
    ci.iBkColor = bk;
    ci.hHosting = HWND_DESKTOP;
    return CreateMainWindowEx(&ci, nullptr, nullptr, nullptr, nullptr);
}

inline uint16_t ScreenAt(const std::vector<uint16_t>& px, int x, int y) {
    return px[static_cast<size_t>(y) * mg_screen_width() + x];
}

}  // namespace kit_test
