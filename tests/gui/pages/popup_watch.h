#pragma once
// A watch over the pop-ups a page shows: a helper thread that looks at the screen while the
// message box runs and notes, in order, each of the named pictures it sees at the pop-up's
// place (318 x 230 at (81, 58), or the full screen). A test that needs the pop-up gone may
// have the watch act once a picture shows (post a report, tap an answer).

#include "page_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace page_test {

class PopupWatch {
public:
    struct Target {
        const char* image;
        bool full;   // a 480 x 320 pop-up at (0, 0)
    };
    // on_seen runs on the watch's thread the first time each picture shows.
    explicit PopupWatch(std::vector<Target> targets, std::function<void(const std::string&)> on_seen = nullptr)
        : m_Targets(std::move(targets)), m_OnSeen(std::move(on_seen)) {
        for (const Target& t : m_Targets) m_Pictures.emplace_back(new Picture(t.image));
        m_Thread = std::thread([this] { Run(); });
    }
    ~PopupWatch() { Stop(); }
    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    // The pictures seen, in the order they first showed.
    std::vector<std::string> Seen() const {
        std::lock_guard<std::mutex> held(m_Lock);
        return m_Seen;
    }
    bool Saw(const std::string& image) const {
        for (const std::string& s : Seen())
            if (s == image) return true;
        return false;
    }

private:
    void Run() {
        while (!m_Stop) {
            // A look at the screen holds the kit's lock: the page's thread gets its turn between.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!CMsgBox::get()->isRunning()) continue;
            std::vector<uint16_t> s = mg_screen_pixels();
            if (s.size() < 480 * 320) continue;
            for (size_t i = 0; i < m_Targets.size(); ++i) {
                const Picture& pic = *m_Pictures[i];
                const int x = m_Targets[i].full ? 0 : 81, y = m_Targets[i].full ? 0 : 58;
                if (!pic.ok() || !ShowsPart(s, pic, 2, 2, 8, 8, x + 2, y + 2)) continue;
                // The label in the middle tells pictures of one colour family apart.
                const int mx = pic.width() / 2 - 20, my = pic.height() / 2 - 4;
                if (!ShowsPart(s, pic, mx, my, 40, 8, x + mx, y + my)) continue;
                Note(m_Targets[i].image);
            }
        }
    }
    void Note(const std::string& image) {
        {
            std::lock_guard<std::mutex> held(m_Lock);
            for (const std::string& s : m_Seen)
                if (s == image) return;
            m_Seen.push_back(image);
        }
        if (m_OnSeen) m_OnSeen(image);
    }

    std::vector<Target> m_Targets;
    std::vector<std::unique_ptr<Picture>> m_Pictures;
    std::function<void(const std::string&)> m_OnSeen;
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Seen;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace page_test
