/*
 * Keeps loaded bitmaps under a hash of their file name, with a count of registrations, and offers
 * them through the kit's C-style resource calls. Names are first normalised against the resource
 * path, so different spellings of one file meet in one entry. Registering loads the file on first
 * use and otherwise raises the count; the last unregistering frees the bitmap. One mutex guards
 * the path and the table and is not held while a file is read.
 */
#include "kit/ResourceStore.h"

#include "kit/BmpReader.h"

#include <cstdio>

namespace {

RES_KEY Hash(const std::string& s) {
    uint64_t h = 1469598103934665603ull;   // FNV-1a
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ? static_cast<RES_KEY>(h) : 1;
}

// Loops because removing one prefix can expose another: ".///a.bmp" becomes "//a.bmp" and then
// "/a.bmp". Just the start of the name is treated.
std::string Strip(std::string s) {
    for (;;) {
        if (s.compare(0, 2, "./") == 0) {
            s.erase(0, 2);
        } else if (!s.empty() && s[0] == '/' && s.size() > 1 && s[1] == '/') {
            s.erase(0, 1);
        } else {
            break;
        }
    }
    return s;
}

}  // namespace

CResourceStore& CResourceStore::Get() {
    static CResourceStore* store = new CResourceStore();
    return *store;
}

void CResourceStore::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> held(m_Lock);
    m_Path = path;
    while (m_Path.size() > 1 && m_Path.back() == '/') m_Path.pop_back();
}

std::string CResourceStore::Path() {
    std::lock_guard<std::mutex> held(m_Lock);
    return m_Path;
}

// With the path "/vexmora/res", both "/vexmora/res/a.bmp" and "./a.bmp" give "a.bmp". The test for
// '/' after the prefix keeps "/vexmora/resource/a.bmp" whole. Path takes m_Lock, so this must not
// be called with it held.
std::string CResourceStore::Normalise(const std::string& name) {
    std::string path = Path();
    std::string s = Strip(name);
    if (!path.empty() && s.size() > path.size() + 1 && s.compare(0, path.size(), path) == 0 &&
        s[path.size()] == '/')
        s = Strip(s.substr(path.size() + 1));
    return s;
}

std::string CResourceStore::DevicePath(const std::string& name) {
    std::string s = Normalise(name);
    if (!s.empty() && s[0] == '/') return s;
    return Path() + "/" + s;
}

bool CResourceStore::Register(const char* name) {
    if (!name || !*name) return false;
    std::string norm = Normalise(name);
    RES_KEY key = Hash(norm);
    {
        std::lock_guard<std::mutex> held(m_Lock);
        auto it = m_Entries.find(key);
        if (it != m_Entries.end()) {
            ++it->second.count;
            return true;
        }
    }
    std::unique_ptr<BITMAP> bmp(new BITMAP());
    std::string why;
    std::string dev = DevicePath(name);
    if (bmp_read_file(dev.c_str(), bmp.get(), &why) < 0) {
        fprintf(stderr, "minigui: cannot load %s: %s\n", dev.c_str(), why.c_str());
        return false;
    }
    // The lock was released while reading, so the entry is looked up again. If another thread has
    // filled it, this copy is freed and its registration is still counted.
    std::lock_guard<std::mutex> held(m_Lock);
    CEntry& e = m_Entries[key];
    if (e.bitmap) {   // another thread registered it meanwhile
        bmp_free(bmp.get());
    } else {
        e.name = norm;
        e.bitmap = std::move(bmp);
    }
    ++e.count;
    return true;
}

bool CResourceStore::Unregister(const char* name) {
    if (!name) return false;
    RES_KEY key = Hash(Normalise(name));
    std::lock_guard<std::mutex> held(m_Lock);
    auto it = m_Entries.find(key);
    if (it == m_Entries.end()) return false;
    // Each successful Register needs its own Unregister. At zero the bitmap is freed, and pointers
    // obtained from Find become invalid.
    if (--it->second.count <= 0) {
        bmp_free(it->second.bitmap.get());
        m_Entries.erase(it);
    }
    return true;
}

// The store keeps ownership: the caller must not free the bitmap, nor use it after its last
// Unregister or after Clear.
BITMAP* CResourceStore::Find(RES_KEY key) {
    std::lock_guard<std::mutex> held(m_Lock);
    auto it = m_Entries.find(key);
    return it == m_Entries.end() ? nullptr : it->second.bitmap.get();
}

// Frees the bitmaps whatever their counts are, and puts the default path back.
void CResourceStore::Clear() {
    std::lock_guard<std::mutex> held(m_Lock);
    for (auto& e : m_Entries) bmp_free(e.second.bitmap.get());
    m_Entries.clear();
    m_Path = "/vexmora/res";
}

// ---- the kit's resource calls ----------------------------------------------------------------

int SetResPath(const char* path) {
    if (!path || !*path) return -1;
    CResourceStore::Get().SetPath(path);
    return 0;
}

const char* GetResPath(void) {
    // Per thread, so the returned pointer holds until the same thread calls again, even if another
    // thread changes the path.
    static thread_local std::string path;
    path = CResourceStore::Get().Path();
    return path.c_str();
}

RES_KEY Str2Key(const char* name) {
    if (!name) return RES_KEY_INVALID;
    return Hash(CResourceStore::Get().Normalise(name));
}

BOOL RegisterResFromFile(HDC, const char* file) {
    return CResourceStore::Get().Register(file) ? TRUE : FALSE;
}

BOOL UnregisterRes(const char* file) {
    return CResourceStore::Get().Unregister(file) ? TRUE : FALSE;
}

void* GetResource(RES_KEY key) {
    return CResourceStore::Get().Find(key);
}

// Bypasses the store: the bitmap belongs to the caller, who releases it with UnloadBitmap. The
// text saying why a read failed is dropped; only the result code comes back.
int LoadBitmapFromFile(HDC, PBITMAP bmp, const char* file_name) {
    if (!bmp || !file_name) return -1;
    std::string why;
    return bmp_read_file(CResourceStore::Get().DevicePath(file_name).c_str(), bmp, &why);
}

void UnloadBitmap(PBITMAP bmp) { bmp_free(bmp); }
