#pragma once
// Bitmaps registered by name. A relative name is found in the resource path; the names
// "./x", "x" and "<resource path>/x" are one resource. Registration is counted, and a bitmap
// lives until its last registration is dropped, at a fixed address (callers keep BITMAP*).

#include "minigui/minigui.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class CResourceStore {
public:
    static CResourceStore& Get();
    CResourceStore(const CResourceStore&) = delete;
    CResourceStore& operator=(const CResourceStore&) = delete;

    void SetPath(const std::string& path);
    std::string Path();
    // The name as the store keys it (leading "./" and the resource path removed).
    std::string Normalise(const std::string& name);
    // The device path a name is loaded from.
    std::string DevicePath(const std::string& name);

    bool Register(const char* name);
    bool Unregister(const char* name);
    BITMAP* Find(RES_KEY key);
    void Clear();

private:
    CResourceStore() = default;
    struct CEntry {
        std::string name;
        int count = 0;
        std::unique_ptr<BITMAP> bitmap;
    };
    std::mutex m_Lock;
    std::string m_Path = "/vexmora/res";
    std::map<RES_KEY, CEntry> m_Entries;
};
