#pragma once
// The table behind board_register_device and board_register_device_wait: handlers by device
// path, an exact path or a prefix (a path ending in '*'). An exact path wins over any prefix,
// so a stand-in that owns one node (the USB gadget's /dev/video<N>) keeps it whatever prefix
// another stand-in registers later (the camera HAL's /dev/video*); among equals the later
// registration wins, so a stand-in may take over a built-in device.

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

template <class Fn>
class DeviceTable {
public:
    DeviceTable() = default;
    DeviceTable(std::initializer_list<std::pair<const char*, Fn>> builtin) {
        for (const auto& b : builtin) add(b.first, b.second);
    }

    void add(const char* devpath, Fn fn) {
        std::string p = devpath ? devpath : "";
        bool prefix = !p.empty() && p.back() == '*';
        if (prefix) p.pop_back();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back({p, prefix, fn});
    }

    // The handler for a path, or null.
    Fn find(const char* devpath) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Fn by_prefix = nullptr;
        for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it) {
            if (!it->prefix && it->path == devpath) return it->fn;
            if (it->prefix && !by_prefix && strncmp(devpath, it->path.c_str(), it->path.size()) == 0)
                by_prefix = it->fn;
        }
        return by_prefix;
    }

private:
    struct Entry {
        std::string path;
        bool prefix;
        Fn fn;
    };
    mutable std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
};
