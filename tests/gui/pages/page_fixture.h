#pragma once
// What the page tests share: a desktop window whose page requests are handled as the live-view
// desktop's router handles them (one object per page id, made by the pages' factory, run with
// the asking page's id; a close deletes the object, and a close with 100 also returns to the
// live view), taps through the kit's input at a tile's centre, the real message box answered
// from a helper thread, the screen read back, and the two settings stores read as bytes.
// Include in one file per test binary.

#include "gui/gui_fixture.h"

#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "gui/MsgBox.h"
#include "gui/PageFactory.h"
#include "gui/pages/SettingsPage.h"
#include "platform/minigui/kit_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace page_test {

using gui_test::GuiTest;

constexpr POINT kBoxOk = {81 + 168 + 56, 58 + 147 + 30};
constexpr POINT kBoxCancel = {81 + 37 + 56, 58 + 147 + 30};
constexpr const char* kNandItem = "/dev/vendor_storage.d/item6.bin";

// The desktop's side of the page switch.
class Router {
public:
    static Router& Get() {
        static Router r;
        return r;
    }
    void Start() {
        m_Pages.clear();
        m_Requests.clear();
        m_Live = 0;
        m_Current = ID_DESKTOP_DIALOG;
        m_Desktop = kit_test::MakeMain(0, 0, 480, 320, Proc);
        CMenuBase::SetDesktopHandle(m_Desktop);
    }
    void Stop() {
        for (auto& p : m_Pages) delete p.second;
        m_Pages.clear();
        if (m_Desktop) DestroyMainWindow(m_Desktop);
        m_Desktop = 0;
        CMenuBase::SetDesktopHandle(HWND_INVALID);
    }
    // Opens a page as a request of asking would.
    void Open(int asking, int page) { SendMessage(m_Desktop, MSG_DESKTOP_CREATE_DIALOG, asking, page); }

    CMenuBase* Page(int id) const {
        auto it = m_Pages.find(id);
        return it == m_Pages.end() ? nullptr : it->second;
    }
    HWND Window(int id) const {
        CMenuBase* p = Page(id);
        return p ? p->GetHandle() : HWND_INVALID;
    }
    int Current() const { return m_Current; }
    int LiveReturns() const { return m_Live; }
    // Every (asking, page) request seen, in order.
    const std::vector<std::pair<int, int>>& Requests() const { return m_Requests; }
    std::vector<int> Open() const {
        std::vector<int> ids;
        for (auto& p : m_Pages) ids.push_back(p.first);
        return ids;
    }

private:
    static int Proc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
        Router& r = Get();
        if (message == MSG_DESKTOP_CREATE_DIALOG) {
            const int id = static_cast<int>(lParam);
            r.m_Requests.push_back({static_cast<int>(wParam), id});
            r.m_Current = id;
            if (r.m_Pages.count(id)) return 0;
            CMenuBase* page = NewSettingsPage(id, static_cast<int>(wParam));
            if (!page) return 0;
            r.m_Pages[id] = page;
            CMenuBase::SetActiveHandle(page->GetHandle());
            EnableWindow(hWnd, FALSE);
            return 0;
        }
        if (message == MSG_DESKTOP_CLOSE_DIALOG) {
            const int id = static_cast<int>(lParam);
            auto it = r.m_Pages.find(id);
            if (it != r.m_Pages.end()) {
                delete it->second;
                r.m_Pages.erase(it);
            }
            if (wParam == ID_DESKTOP_DIALOG) {
                ++r.m_Live;
                r.m_Current = ID_DESKTOP_DIALOG;
                EnableWindow(hWnd, TRUE);
            }
            return 0;
        }
        return DefaultMainWinProc(hWnd, message, wParam, lParam);
    }

    HWND m_Desktop = 0;
    std::map<int, CMenuBase*> m_Pages;
    std::vector<std::pair<int, int>> m_Requests;
    int m_Current = ID_DESKTOP_DIALOG;
    int m_Live = 0;
};

// Waits (host time, bounded) until cond holds, for helper threads.
template <class Cond>
bool WaitFor(Cond cond, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The pixel of a BMP of the resources (RGB565), for comparing screens with the generated
// pictures.
class Picture {
public:
    explicit Picture(const char* name) {
        std::string path = std::string("/vexmora/res/ko/") + name;
        m_Ok = LoadBitmapFromFile(HDC_INVALID, &m_Bmp, path.c_str()) == 0;
    }
    ~Picture() {
        if (m_Ok) UnloadBitmap(&m_Bmp);
    }
    bool ok() const { return m_Ok; }
    int width() const { return static_cast<int>(m_Bmp.bmWidth); }
    int height() const { return static_cast<int>(m_Bmp.bmHeight); }
    uint16_t at(int x, int y) const {
        uint16_t v;
        std::memcpy(&v, m_Bmp.bmBits + size_t(y) * m_Bmp.bmPitch + size_t(x) * 2, 2);
        return v;
    }

private:
    BITMAP m_Bmp{};
    bool m_Ok = false;
};

inline uint16_t ScreenAt(const std::vector<uint16_t>& screen, int x, int y) { return screen[size_t(y) * 480 + x]; }

// Whether the screen shows pic's part (px, py, w, h) at (x, y).
inline bool ShowsPart(const std::vector<uint16_t>& screen, const Picture& pic, int px, int py, int w, int h, int x,
                      int y) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (ScreenAt(screen, x + i, y + j) != pic.at(px + i, py + j)) return false;
    return true;
}

// Whether glyph (from 'A') of a page's strip, cells of cw x ch, shows in the rectangle rc of
// the screen: the cell's middle, centred in rc (a pixel either way for the rounding).
inline bool ShowsGlyph(const std::vector<uint16_t>& screen, const Picture& strip, int glyph, int cw, int ch, RECT rc) {
    const int w = std::min(cw, RECTW(rc)) / 2, h = std::min(ch, RECTH(rc)) / 2;
    const int px = (glyph - 'A') * cw + (cw - w) / 2, py = (ch - h) / 2;
    const int cx = rc.left + (RECTW(rc) - w) / 2, cy = rc.top + (RECTH(rc) - h) / 2;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (ShowsPart(screen, strip, px, py, w, h, cx + dx, cy + dy)) return true;
    return false;
}

inline std::string ReadFile(const std::string& root_path) {
    std::string out;
    if (FILE* f = board_fopen(root_path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

inline long MTimeNs(const std::string& root_path) {
    struct stat st{};
    if (board_stat(root_path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
}

class PageTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CMsgBox::get();
        RegisterCommonImages();
        saveNandConfig();
        saveSysConfigFile();
        Router::Get().Start();
    }
    void TearDown() override {
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        Router::Get().Stop();
        kit_test::Drain();
        GuiTest::TearDown();
    }

    Router& router() { return Router::Get(); }
    // Opens page from the live view's side (asking 0) and lets its show notification run.
    HWND Open(int page, int asking = 0) {
        router().Open(asking, page);
        kit_test::Drain();
        return router().Window(page);
    }
    static POINT Centre(HWND hWnd, int id) {
        RECT rc;
        HWND c = GetDlgItem(hWnd, id);
        GetWindowRect(c, &rc);
        return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }
    // A tap at the centre of control id of the page, and what follows it.
    void Tap(HWND page, int id) {
        POINT at = Centre(page, id);
        mg_dummy_input_tap(at.x, at.y);
        mg_input_wait_idle(2000);
        kit_test::Drain();
    }
    // A tap whose save question is answered by tapping at `answer`, or left to time out
    // (answer.x < 0) at the clock's scale.
    // The tap comes once the save question is on the screen.
    // True when the question showed (seen only when it is answered).
    bool TapAnswering(HWND page, int id, POINT answer) {
        std::atomic<bool> seen{false};
        std::thread helper([answer, &seen] {
            if (answer.x < 0) return;
            Picture question("msgbox/save_set.bmp");
            seen = WaitFor([&] {
                if (!CMsgBox::get()->isRunning()) return false;
                std::vector<uint16_t> s = mg_screen_pixels();
                return s.size() >= 480 * 320 && ScreenAt(s, 81 + 3, 58 + 3) == question.at(3, 3);
            });
            mg_dummy_input_tap(answer.x, answer.y);
        });
        Tap(page, id);
        helper.join();
        kit_test::PumpUntil([] { return !CMsgBox::get()->isRunning(); }, 100000);
        kit_test::Drain();
        return seen;
    }
    static int Index(HWND page, int id) {
        return static_cast<int>(GetWindowElementAttr(GetDlgItem(page, id), ATTR_OPTION_VALUE) & 0xFF);
    }
    static int Shown(HWND page, int id) {
        HWND c = GetDlgItem(page, id);
        DWORD glyphs = GetWindowElementAttr(c, ATTR_OPTION_GLYPHS);
        return static_cast<int>(((glyphs >> 8) & 0xFF) + (GetWindowElementAttr(c, ATTR_OPTION_VALUE) & 0xFF));
    }
    static int Label(HWND page, int id) {
        return static_cast<int>(GetWindowElementAttr(GetDlgItem(page, id), ATTR_OPTION_GLYPHS) & 0xFF);
    }
    std::string Nand() const { return ReadFile(kNandItem); }
    std::string Card() const { return ReadFile(kSysConfigFile); }
    // A field of the card file: SysParam offset k is file offset 4 + k.
    int CardInt(size_t offset) const {
        std::string c = Card();
        int32_t v = -1;
        if (c.size() >= 4 + offset + 4) std::memcpy(&v, c.data() + 4 + offset, 4);
        return v;
    }
    int NandBits(int byte, int bit, int width) const {
        std::string n = Nand();
        if (n.size() <= size_t(byte)) return -1;
        return (static_cast<uint8_t>(n[byte]) >> bit) & ((1 << width) - 1);
    }
};

}  // namespace page_test
