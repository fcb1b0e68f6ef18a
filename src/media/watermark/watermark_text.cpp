#include "media/watermark/watermark_text.h"

#include "board/clock.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 5;
constexpr int kVersionPatch = 3;

// Character to glyph code, -1 for none. Filled once, read-only afterwards.
std::array<int32_t, 256> s_FontMap;
std::atomic<bool> s_FontMapReady{false};
std::once_flag s_FontMapOnce;

void fill_font_map() {
    s_FontMap.fill(-1);
    for (int i = 0; i <= 9; ++i) s_FontMap['0' + i] = i;
    s_FontMap['-'] = 10;
    s_FontMap[':'] = 11;
    s_FontMap[' '] = 12;
    s_FontMap['/'] = 13;
    // Letters by alphabetical position; x and X have no glyph, and their places hold the
    // shapes of s and S, to which s and S are mapped.
    for (int i = 0; i < 26; ++i) {
        if (i == 'x' - 'a') continue;
        s_FontMap['a' + i] = 14 + i;
        s_FontMap['A' + i] = 40 + i;
    }
    s_FontMap['s'] = 37;
    s_FontMap['S'] = 63;
    s_FontMap['*'] = 66;
    s_FontMap['.'] = 67;
}

// The GPS speed as three digits; the value comes from the serial line, so anything outside
// 0..999 (or not a number) is held at the nearest bound before it is converted.
void speed_text(char* out, size_t size, const SysStatus* st) {
    if (st->gpsStatus == 0) {
        std::snprintf(out, size, "---");
        return;
    }
    double v = st->gpsSpeed;
    if (!(v > 0)) v = 0;   // also NaN
    if (v > 999) v = 999;
    std::snprintf(out, size, "%03d", int(v));
}
}  // namespace

void initWatermarkCharCode() {
    std::call_once(s_FontMapOnce, [] {
        fill_font_map();
        s_FontMapReady.store(true, std::memory_order_release);
    });
}

uint32_t getWatermarkChar(char c) {
    if (!s_FontMapReady.load(std::memory_order_acquire)) return uint32_t(-1);
    return uint32_t(s_FontMap[uint8_t(c)]);
}

int formatWatermarkString(char* out, int size) {
    const SysParam* param = getSysParam();
    const SysStatus* st = getSysStatus();
    time_t now = board_time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);

    char front[16];
    switch (param->camFBright) {
        case 1: std::snprintf(front, sizeof front, "F"); break;
        case 2: std::snprintf(front, sizeof front, "P"); break;
        case 3: std::snprintf(front, sizeof front, "N"); break;
        default: std::snprintf(front, sizeof front, "%d", param->camFBright + 1); break;
    }
    char supply[32];
    if (Environment::g_flagJackout.load())
        std::snprintf(supply, sizeof supply, "JOUT");
    else
        std::snprintf(supply, sizeof supply, "%2.1fV", st->systemVoltage);
    char tail[96];
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", tm_now.tm_year + 1900,
                  tm_now.tm_mon + 1, tm_now.tm_mday, tm_now.tm_hour, tm_now.tm_min,
                  tm_now.tm_sec);
    if (st->dbgOsdTmp != 0) {
        std::snprintf(tail, sizeof tail, "T:%d T:%d %s", st->dbgThermTop, st->systemThermal, date);
    } else {
        char speed[8];
        speed_text(speed, sizeof speed, st);
        std::snprintf(tail, sizeof tail, "MIC-%s %s %skm/h", param->micStatus == 1 ? "ON" : "OFF",
                      date, speed);
    }
    char line[256];
    std::snprintf(line, sizeof line, "V%d.%d.%d F:%s R:%d %s %s", kVersionMajor, kVersionMinor,
                  kVersionPatch, front, param->camRBright + 1, supply, tail);
    line[kWatermarkLineMax] = '\0';
    std::snprintf(out, size_t(size), "%s", line);
    return int(std::strlen(out));
}

uint32_t genWatermarkString(uint32_t* outstr) {
    char text[kWatermarkLineMax + 1];
    const int n = formatWatermarkString(text, sizeof text);
    for (int i = 0; i < n; ++i) outstr[i] = getWatermarkChar(text[i]);
    return uint32_t(n);
}
