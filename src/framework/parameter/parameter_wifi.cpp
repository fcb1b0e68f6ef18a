// The access-point and station names and passphrases of the parameter store, and the
// name-suffix file on the card. Passphrases are never printed.

#include "board/clock.h"
#include "board/files.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/AtomicFile.h"
#include "framework/settings/SysConfigFile.h"
#include "fsmanage/fs_card.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>

#ifndef VEXMORA_AP_PASSPHRASE
#define VEXMORA_AP_PASSPHRASE "802917364"
#endif

namespace {
constexpr const char* kPath = "parameter/parameter";
constexpr const char* kApFile = "/mnt/sdcard/Configs/wifiAp.cfg";
constexpr const char* kPassSetting = "/vexmora/etc/ap_passphrase";
// Size of the file record and of the suffix buffers in this module: 19 characters and the
// terminator, though a valid suffix needs no more than 4.
constexpr size_t kApFileSize = 20;

std::atomic<unsigned (*)()> g_Random{nullptr};
std::mutex g_SuffixMutex;
// An empty first byte means that no suffix has been made yet; g_SuffixMutex guards the buffer.
char g_RunSuffix[kApFileSize];   // the suffix of a run without a card

bool cardMounted() { return fs_sdcard_get_mount() == 1; }

unsigned systemRandom() {
    unsigned r = 0;
    // A failed or short read falls through to the microseconds of the clock, so the caller gets a
    // number either way.
    if (getrandom(&r, sizeof r, 0) == static_cast<ssize_t>(sizeof r)) return r;
    struct timeval tv;
    board_gettimeofday(&tv);
    return static_cast<unsigned>(tv.tv_usec);
}

void newSuffix(char* out, size_t size) {
    // Loaded once, so that the null test and the call use the same pointer even when another
    // thread changes the source in between.
    unsigned (*source)() = g_Random.load();
    unsigned r = source ? source() : systemRandom();
    // The remainder keeps the number within 0 to FFFF, the 1 to 4 digits suffixValid accepts.
    // There is no zero padding: 0 gives "1000", 61440 gives "0" and 65535 gives "FFF".
    snprintf(out, size, "%X", (r + 4096) % 65536);
}

// The suffix goes into the access point's name and configuration: only what this module
// writes is taken, 1 to 4 upper-case hex digits.
bool suffixValid(const char* s) {
    size_t n = strlen(s);
    if (n < 1 || n > 4) return false;
    for (size_t i = 0; i < n; ++i)
        if (!isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'A' || s[i] > 'F')) return false;
    return true;
}

bool printable(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] < 0x20 || s[i] > 0x7E) return false;
    return true;
}

// WPA's rule: 8 to 63 printable characters, or 64 hex digits.
bool passValid(const char* s) {
    // The count stops at 65, so a longer string gives 65 and fails both length tests below without
    // being read to its end.
    size_t n = strnlen(s, 65);
    if (n >= 8 && n <= 63) return printable(s, n);
    if (n != 64) return false;
    for (size_t i = 0; i < n; ++i)
        if (!isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool ssidValid(const char* s) {
    size_t n = strnlen(s, 33);
    return n >= 1 && n <= 32 && printable(s, n);
}

void ensureConfigDir() {
    struct stat st;
    if (board_stat(kSysConfigDir, &st) == 0) return;
    board_mkdir(kSysConfigDir, 0755);
}
}  // namespace

void parameter_set_random_source(unsigned (*source)()) { g_Random.store(source); }

int parameter_write_wifiConfigFile(const char* suffix) {
    if (!suffix || !cardMounted()) return 0;
    // Zeroed first, so the bytes after a short suffix are written to the card as zeros and not as
    // leftover stack content.
    char record[kApFileSize] = {};
    snprintf(record, sizeof record, "%s", suffix);
    return writeFileAtomic(kApFile, record, sizeof record, 0644) == 0 ? 1 : 0;
}

int parameter_read_wifiConfigFile(char* suffix) {
    if (!suffix || !cardMounted()) return 0;
    FILE* f = board_fopen(kApFile, "rb");
    if (!f) return 0;
    char record[kApFileSize] = {};
    // One byte is held back for the terminator, since the file may have been changed and need not
    // contain one.
    size_t n = fread(record, 1, sizeof record - 1, f);
    fclose(f);
    record[n] = '\0';
    snprintf(suffix, kApFileSize, "%s", record);
    return 1;
}

int parameter_ap_suffix(char* out, size_t size) {
    // Held from the check to the write, so two threads that find no suffix can't each make a
    // different one.
    std::lock_guard<std::mutex> lock(g_SuffixMutex);
    char suffix[kApFileSize] = {};
    if (!cardMounted()) {
        if (!g_RunSuffix[0]) newSuffix(g_RunSuffix, sizeof g_RunSuffix);
        snprintf(out, size, "%s", g_RunSuffix);
        return 0;
    }
    ensureConfigDir();
    // A missing file (-1) or an empty one (0) goes straight to a new suffix, without the error
    // message.
    if (getFileSize(kApFile) >= 1) {
        if (parameter_read_wifiConfigFile(suffix) && suffixValid(suffix)) {
            snprintf(out, size, "%s", suffix);
            return 0;
        }
        DBG_ERROR(kPath, "wifiAp.cfg holds no valid name suffix; making a new one");
    }
    newSuffix(suffix, sizeof suffix);
    parameter_write_wifiConfigFile(suffix);
    snprintf(out, size, "%s", suffix);
    return 0;
}

int parameter_default_wifi_pass(char* out, size_t size) {
    char text[80] = {};
    int n = board_read_file(kPassSetting, text, sizeof text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    // The strlen comparison refuses a file with a zero byte inside, where passValid would have
    // judged only the part before it.
    if (n > 0 && passValid(text) && strlen(text) == static_cast<size_t>(n)) {
        snprintf(out, size, "%s", text);
        return 0;
    }
    if (n > 0) DBG_ERROR(kPath, "%s holds no valid passphrase; using the built-in one", kPassSetting);
    snprintf(out, size, "%s", VEXMORA_AP_PASSPHRASE);
    return 0;
}

int parameter_savewifipass(const char* pass) {
    if (!pass || !passValid(pass)) {
        DBG_ERROR(kPath, "access-point passphrase refused: 8 to 63 printable characters or 64 hex digits");
        return -1;
    }
    sys_param* p = get_parameter();
    // The whole field is cleared so that no tail of a longer, older passphrase stays in the stored
    // record. As this runs before the copy, pass must not point into the record's own field.
    memset(p->WIFI_PASS, 0, sizeof p->WIFI_PASS);
    memcpy(p->WIFI_PASS, pass, strnlen(pass, sizeof p->WIFI_PASS - 1));
    return parameter_save();
}

int parameter_sav_staewifiinfo(const char* ssid, const char* pass) {
    if (!ssid || !pass) return -1;
    // Two empty strings erase the station entry. Otherwise a name is required, while the
    // passphrase may be empty, as for an open network; a passphrase without a name is refused.
    bool clear = ssid[0] == '\0' && pass[0] == '\0';
    if (!clear && (!ssidValid(ssid) || (pass[0] != '\0' && !passValid(pass)))) {
        DBG_ERROR(kPath, "station name or passphrase refused");
        return -1;
    }
    sys_param* p = get_parameter();
    memset(p->STA_WIFI_SSID, 0, sizeof p->STA_WIFI_SSID);
    memset(p->STA_WIFI_PASS, 0, sizeof p->STA_WIFI_PASS);
    memcpy(p->STA_WIFI_SSID, ssid, strnlen(ssid, sizeof p->STA_WIFI_SSID - 1));
    memcpy(p->STA_WIFI_PASS, pass, strnlen(pass, sizeof p->STA_WIFI_PASS - 1));
    return parameter_save();
}

int parameter_getwifiinfo(char* ssid, char* pass) {
    const sys_param* p = get_parameter();
    // The full field width is copied however short the text is, so a smaller buffer would be
    // overrun. Either pointer may be null to skip that value.
    if (ssid) memcpy(ssid, p->WIFI_SSID, sizeof p->WIFI_SSID);
    if (pass) memcpy(pass, p->WIFI_PASS, sizeof p->WIFI_PASS);
    return 0;
}

int parameter_getwifistainfo(char* ssid, char* pass) {
    const sys_param* p = get_parameter();
    if (ssid) memcpy(ssid, p->STA_WIFI_SSID, sizeof p->STA_WIFI_SSID);
    if (pass) memcpy(pass, p->STA_WIFI_PASS, sizeof p->STA_WIFI_PASS);
    return 0;
}

// The interface's address as the kernel lists it under /sys (mapped into the sandbox here).
int getWlanMacAddress(char* mac) {
    char text[64] = {};
    unsigned b[6];
    if (!mac || board_read_file("/sys/class/net/wlan0/address", text, sizeof text) <= 0 ||
        sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return 0;
    // The masks hold each part to two digits, so the text is 13 characters and fits the 14 bytes:
    // 0a:1b:2c:3d:4e:5f becomes 0A1B2C-3D4E5F.
    snprintf(mac, 14, "%02X%02X%02X-%02X%02X%02X", b[0] & 0xFF, b[1] & 0xFF, b[2] & 0xFF, b[3] & 0xFF,
             b[4] & 0xFF, b[5] & 0xFF);
    printf("mac = %s\n", mac);
    return 1;
}
