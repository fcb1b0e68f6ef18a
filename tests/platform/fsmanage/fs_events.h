#pragma once
// The file events the manager reports, collected for a test: register on_event with the
// manager, then take_events() waits until the manager is idle and hands over what came.

#include "fsmanage/fs_manage.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace fs_events {
inline std::mutex g_EventMutex;
inline std::vector<std::pair<int, std::string>> g_Events;

inline void on_event(int code, void* path, void*) {
    std::lock_guard<std::mutex> lock(g_EventMutex);
    g_Events.emplace_back(code, path ? static_cast<const char*>(path) : "(null)");
}

inline std::vector<std::pair<int, std::string>> take_events() {
    EXPECT_TRUE(fs_event_wait_idle(5000));
    std::lock_guard<std::mutex> lock(g_EventMutex);
    std::vector<std::pair<int, std::string>> out;
    out.swap(g_Events);
    return out;
}
}  // namespace fs_events
