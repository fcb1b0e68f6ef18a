#pragma once
// Helpers of the camera tests: a camera record as the camera list makes it, and the
// process's threads and descriptors, so that tests see what a camera leaves behind.

#include "camera/video_record.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A zero-filled camera record with its hal record, running, freed with the object.
class TestCamera {
public:
    TestCamera(int type, int deviceid, int w = 0, int h = 0) : m_Video(new Video()) {
        m_Video->hal = new hal();
        m_Video->type = type;
        m_Video->deviceid = deviceid;
        m_Video->width = w;
        m_Video->height = h;
        m_Video->save_en = 1;
        m_Video->pthread_run = 1;
        m_Video->frmFmt.frmSize = {unsigned(w), unsigned(h)};
        m_Video->frmFmt.frmFmt = HAL_FRMAE_FMT_NV12;
        m_Video->frmFmt.fps = 30;
    }
    ~TestCamera() {
        delete m_Video->hal;
        delete m_Video;
    }
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;

    Video* get() const { return m_Video; }
    Video* operator->() const { return m_Video; }
    // A fresh hal record, as a camera's next opening gets.
    void renew_hal() {
        delete m_Video->hal;
        m_Video->hal = new hal();
    }

private:
    Video* m_Video;
};

inline int count_dir(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
inline int count_threads() { return count_dir("/proc/self/task"); }
inline int count_fds() { return count_dir("/proc/self/fd"); }

inline std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(f, name);
            names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// The scheduler state ('R', 'S', ...) of the first thread of that name, 0 when none.
inline char thread_state(const std::string& name) {
    char state = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
            std::string stat;
            std::getline(f, stat);
            size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
            if (stat.substr(open + 1, close - open - 1) == name) {
                state = stat[close + 2];
                break;
            }
        }
        closedir(d);
    }
    return state;
}

// Polls what another thread produces until it holds, within timeout_ms.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
