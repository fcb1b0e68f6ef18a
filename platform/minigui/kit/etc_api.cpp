// The kit's configuration calls over MiniGUI.cfg, with built-in defaults when no file exists.

#include "kit/EtcFile.h"
#include "minigui/minigui.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Answers section and key lookups from one shared configuration object, guarded by a mutex. The
// first lookup loads it from the path in MG_CFG_PATH or one of two fixed paths, and parses the
// built-in text if none loads. A reload only clears the loaded flag, so the files are read again
// by the next lookup. Lookups in a file named by the caller use an object of their own.
std::mutex g_EtcLock;
bool g_Loaded = false;
bool g_FromFile = false;
CEtcFile* g_Etc = nullptr;

// What the kit runs with when no configuration file is installed: its own in-memory engines.
const char kDefaults[] =
    "[system]\n"
    "gal_engine=dummy\n"
    "defaultmode=480x320-16bpp\n"
    "ial_engine=dummy\n"
    "mdev=/dev/input/event0\n"
    "mtype=none\n"
    "[dummy]\n"
    "defaultmode=480x320-16bpp\n";

// The caller must hold g_EtcLock for as long as it uses the returned reference.
CEtcFile& Etc() {
    if (!g_Etc) g_Etc = new CEtcFile();
    if (!g_Loaded) {
        // Set before the search, so a search that finds no file isn't repeated on each lookup.
        g_Loaded = true;
        g_FromFile = false;
        const char* env = getenv("MG_CFG_PATH");
        const char* candidates[] = {env && *env ? env : nullptr, "/vexmora/etc/MiniGUI.cfg",
                                    "/etc/MiniGUI.cfg"};
        for (const char* path : candidates) {
            if (path && g_Etc->Load(path)) {
                g_FromFile = true;
                break;
            }
        }
        if (!g_FromFile) g_Etc->Parse(kDefaults);
    }
    return *g_Etc;
}

int CopyOut(const std::string& v, char* value, int len) {
    if (!value || len <= 0) return ETC_INVALIDOBJ;
    // Too long a value is cut and still reported as ETC_OK: "dummy" with len 4 becomes "dum".
    strncpy(value, v.c_str(), static_cast<size_t>(len) - 1);
    value[len - 1] = '\0';
    return ETC_OK;
}

}  // namespace

int GetMgEtcValue(const char* section, const char* key, char* value, int len) {
    if (!section || !key) return ETC_INVALIDOBJ;
    std::lock_guard<std::mutex> held(g_EtcLock);
    std::string v;
    int rc = Etc().Find(section, key, &v);
    if (rc != ETC_OK) return rc;
    return CopyOut(v, value, len);
}

int GetMgEtcIntValue(const char* section, const char* key, int* value) {
    char buf[64];
    int rc = GetMgEtcValue(section, key, buf, sizeof buf);
    if (rc != ETC_OK) return rc;
    char* end = nullptr;
    // Base 0 follows the prefix: "0x10" gives 16 and "010" gives 8.
    long v = strtol(buf, &end, 0);
    // Text without a leading number counts as a missing key and leaves the output untouched.
    if (end == buf) return ETC_KEYNOTFOUND;
    if (value) *value = static_cast<int>(v);
    return ETC_OK;
}

int GetValueFromEtcFile(const char* file, const char* section, const char* key, char* value,
                        int len) {
    if (!file || !section || !key) return ETC_INVALIDOBJ;
    CEtcFile etc;
    if (!etc.Load(file)) return ETC_FILENOTFOUND;
    std::string v;
    int rc = etc.Find(section, key, &v);
    if (rc != ETC_OK) return rc;
    return CopyOut(v, value, len);
}

void ReloadMgEtc(void) {
    std::lock_guard<std::mutex> held(g_EtcLock);
    g_Loaded = false;
}
