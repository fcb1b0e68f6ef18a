#pragma once
// A recording message box in place of the real one, for a test binary that includes this in
// one file (it defines CMsgBox's members, so the GUI library's own are not linked): each
// pop-up asked for is noted with its thread and answered as the test says (g_Answer for a
// blocking one, true for the rest).

#include "gui/MsgBox.h"

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
struct Shown {
    std::string image;
    bool blocking;
    int kind;
    int seconds;
    int buttons;
    std::thread::id thread;
    int p0 = 0;   // the parking alert's counters, not compared
    int p1 = 0;
    bool operator==(const Shown& o) const {
        return image == o.image && blocking == o.blocking && kind == o.kind && seconds == o.seconds && buttons == o.buttons;
    }
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.image << " " << s.blocking << " " << s.kind << " " << s.seconds << " " << s.buttons << "}";
}

std::mutex g_BoxLock;
std::vector<Shown> g_Shown;
bool g_Answer = false;

std::vector<Shown> TakeShown() {
    std::lock_guard<std::mutex> held(g_BoxLock);
    return std::exchange(g_Shown, {});
}

void Note(const char* image, bool blocking, int kind, int seconds, int buttons, int p0 = 0, int p1 = 0) {
    std::lock_guard<std::mutex> held(g_BoxLock);
    g_Shown.push_back({image ? image : "", blocking, kind, seconds, buttons, std::this_thread::get_id(), p0, p1});
}
}  // namespace

// ---- the recording message box -----------------------------------------------------------
std::mutex CMsgBox::s_Create;
bool CMsgBox::m_flag = false;
CMsgBox* CMsgBox::m_pMsgBox = nullptr;
CMsgBox::CMsgBox() {}
CMsgBox* CMsgBox::get() {
    static CMsgBox* box = new CMsgBox();
    return box;
}
bool CMsgBox::Box(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds, MSGBOX_BTN buttons, int p0, int p1) {
    Note(image, blocking, kind, seconds, buttons, p0, p1);
    std::lock_guard<std::mutex> held(g_BoxLock);
    return blocking ? g_Answer : true;
}
bool CMsgBox::Full(const char* image, bool blocking, MSGBOX_KINDS kind, int seconds) {
    Note(image, blocking, kind, seconds, MSGBOX_BTNNONE);
    return true;
}
bool CMsgBox::Save() { return true; }
void CMsgBox::Delete() { Note("delete", false, 0, 0, 0); }
void CMsgBox::MsgHandler() {}
MSGBOX_KINDS CMsgBox::getKinds() { return MSGBOX_NONE; }
bool CMsgBox::isRunning() { return false; }
int CMsgBox::DefDlgProc(HWND, int, WPARAM, LPARAM) { return 0; }
int CMsgBox::ButtonProc(HWND, int, WPARAM, LPARAM) { return 0; }
BOOL CMsgBox::OnInitDialog(HWND) { return TRUE; }
int CMsgBox::RegisterImages() { return 0; }
void CMsgBox::UnRegisterImages() {}
BOOL CMsgBox::OnCommand(HWND, int, int) { return TRUE; }
