#pragma once
// What the clock, parking, Wi-Fi, information and SD card page tests share beyond the page
// fixture: a watcher that sees which pop-ups the real message box shows, in order, and
// answers those it is told to by tapping, and a read of the main task's queue. Include after
// page_fixture.h, in one file per test binary.

#include "page_fixture.h"

#include "framework/base/Message.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace page_test {

constexpr POINT kNoAnswer = {-1, -1};

// The pop-ups of a tap, seen on the screen while it runs. Each known picture is recognised by
// a pixel of its own face colour; the answers are taps at OK or Cancel once it is shown.
class PopupScript {
public:
    explicit PopupScript(std::vector<std::pair<const char*, POINT>> popups) {
        for (auto& p : popups) {
            Known k{p.first, std::make_unique<Picture>(p.first), p.second};
            m_Known.push_back(std::move(k));
        }
        m_Thread = std::thread([this] { Watch(); });
    }
    ~PopupScript() { Stop(); }
    PopupScript(const PopupScript&) = delete;
    PopupScript& operator=(const PopupScript&) = delete;

    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    // The pictures seen, in the order they showed.
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> held(m_Lock);
        return m_Seen;
    }

private:
    struct Known {
        const char* name;
        std::unique_ptr<Picture> picture;
        POINT answer;
    };

    void Watch() {
        const Known* last = nullptr;
        while (!m_Stop) {
            if (!CMsgBox::get()->isRunning()) {
                last = nullptr;
                continue;
            }
            std::vector<uint16_t> s = mg_screen_pixels();
            if (s.size() < 480 * 320) continue;
            for (const Known& k : m_Known) {
                const bool full = k.picture->width() == 480;
                const int x = full ? 3 : 84, y = full ? 3 : 61;
                if (&k == last || ScreenAt(s, x, y) != k.picture->at(3, 3)) continue;
                last = &k;
                {
                    std::lock_guard<std::mutex> held(m_Lock);
                    m_Seen.push_back(k.name);
                }
                if (k.answer.x >= 0) mg_dummy_input_tap(k.answer.x, k.answer.y);
            }
        }
    }

    std::vector<Known> m_Known;
    std::mutex m_Lock;
    std::vector<std::string> m_Seen;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// The commands waiting on the main task's queue, with their first parameter.
inline std::vector<std::pair<int, intptr_t>> MainCommands() {
    std::vector<std::pair<int, intptr_t>> out;
    for (const CMessage& m : gui_test::ReadQueue(10000)) out.push_back({m.GetCommand(), m.GetParameter(0)});
    return out;
}

}  // namespace page_test
