/*
 * Steps cooling measures up and down through five bands, driven by the sensor's two alarm flags;
 * the temperature itself is only recorded and logged. Init must come first: it derives the alarm
 * tables from the target, arms the pair of band 0 and remembers the starting brightness and frame
 * rate, which later steps are counted from. UpdateState then asks GetState for the band and, if it
 * changed, runs the actions through Handle and writes the new alarm pair.
 */
#include "recorder/device/Thermal.h"

#include "board/files.h"
#include "board/unique_fd.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/device/Thermal";
constexpr const char* kVersion = "v0.0.2";
constexpr const char* kTarget = "/sys/dvfs/cpu_temp_target";
constexpr const char* kTemp = "/sys/devices/10370000.tsadc/temp0_input";
constexpr const char* kMinAlarmFlag = "/sys/devices/10370000.tsadc/temp0_min_alarm";
constexpr const char* kMaxAlarmFlag = "/sys/devices/10370000.tsadc/temp0_max_alarm";
constexpr const char* kMinAlarm = "/sys/devices/10370000.tsadc/temp0_min";
constexpr const char* kMaxAlarm = "/sys/devices/10370000.tsadc/temp0_max";
constexpr const char* kBacklight = "/sys/class/backlight/rk28_bl/brightness";
constexpr const char* kFps = "/sys/class/graphics/fb0/fps";
constexpr const char* kDdr = "/dev/video_state";
constexpr const char* kCpuMaxFreq = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
constexpr const char* kPolicy = "/sys/module/rockchip_pm/parameters/policy";
constexpr int kReadMax = 9;
constexpr int kTargetMax = 100;
// The drivers put a word of four characters before their number.
constexpr int kPrefix = 4;
constexpr int kBands = 5;
constexpr int kBacklightStep = 10;
constexpr int kFpsStep = 10;

// One read of at most 9 bytes, terminated: the bytes read (0 or less on a read error), or
// -1 with *fd -1 when the file cannot be opened.
int read_once(const char* path, char buf[kReadMax + 1], int* fd_out) {
    // The read takes at most 9 of the 10 bytes, so the last zero stays as the terminator for atoi.
    memset(buf, 0, kReadMax + 1);
    // The descriptor closes on return. The number handed out serves only to tell a failed open
    // (-1) from a failed read and to appear in the log; it must not be used for I/O.
    UniqueFd fd(board_open(path, O_RDONLY));
    *fd_out = fd.get();
    if (!fd.valid()) return -1;
    return static_cast<int>(read(fd.get(), buf, kReadMax));
}

// One write of the text: its result, or -1 when the file cannot be opened (logged). The
// attribute takes the text whole, as sysfs does.
int write_once(const char* path, const char* text, size_t len) {
    UniqueFd fd(board_open(path, O_WRONLY | O_TRUNC));
    if (!fd.valid()) {
        DBG_ERROR(kPath, "Can't Open: %s", path);
        return -1;
    }
    const int n = static_cast<int>(write(fd.get(), text, len));
    if (n <= 0) DBG_ERROR(kPath, "Write Error,result: %d,fd: %d", n, fd.get());
    return n;
}

int write_number(const char* path, int value) {
    char text[kReadMax + 1];
    const int len = snprintf(text, sizeof text, "%d", value);
    // snprintf reports the length the number would need, which can exceed the buffer; the cap
    // keeps the write within the 9 characters stored.
    return write_once(path, text, static_cast<size_t>(std::min(len, kReadMax)));
}

bool screen_off_timer_in_use() { return parameter_get_screenoff_time() != -1; }
bool temperature_debug() { return parameter_get_debug_temp() != 0; }
}  // namespace

int CThermal::Init() {
    if (ParseCfg() > 0) {
        if (!m_bStopPolicy || StopThermal() > 0) {
            DBG_INFO(kPath, "<Thermal Version: %s>", kVersion);
            return 0;
        }
        m_bStopPolicy = false;
    }
    DBG_ERROR(kPath, "Failure");
    return -1;
}

// The number after the driver's four-character word. 1, 0 for a read error (a text too
// short to hold the word is one), -1 when the file cannot be opened; each logged.
int CThermal::ReadNumberAfterPrefix(const char* path, int* value) {
    char buf[kReadMax + 1];
    int fd = -1;
    const int n = read_once(path, buf, &fd);
    if (n < 0 && fd < 0) {
        DBG_ERROR(kPath, "Can't Open %s", path);
        return -1;
    }
    // Catches a failed read and a text shorter than the word together, so the number is never
    // looked for in front of the buffer's valid part. Of the 9 bytes read, up to five remain for
    // the number.
    if (n < kPrefix) {
        DBG_ERROR(kPath, "Read Error, Result: %d, fd: %d", n, fd);
        return 0;
    }
    *value = atoi(buf + kPrefix);
    return 1;
}

int CThermal::ParseCfg() {
    *this = CThermal();
    int target = 0;
    if (ReadNumberAfterPrefix(kTarget, &target) <= 0) return -1;
    const int t = std::min(target, kTargetMax);
    // A target of 80 gives the lower levels 65, 75, 80, 90 and the upper levels 75, 80, 90, 95. A
    // target above 100 is taken as 100 first, so the highest upper level is 115.
    const int mins[4] = {t - 15, t - 5, t, t + 10};
    const int maxs[4] = {t - 5, t, t + 10, t + 15};
    memcpy(m_nMinTable, mins, sizeof mins);
    memcpy(m_nMaxTable, maxs, sizeof maxs);
    m_nState = m_nLastState = 0;
    m_nTemp = Read();
    m_nMinAlarm = m_nMinTable[0];
    m_nMaxAlarm = m_nMaxTable[0];
    m_bStopPolicy = false;
    m_b3dnrOff = false;
    // The result is not looked at: a refused alarm pair does not end the set-up, while an
    // unreadable brightness below does.
    SetAlarm(m_nMinAlarm, m_nMaxAlarm);

    char buf[kReadMax + 1];
    int fd = -1;
    const int n = read_once(kBacklight, buf, &fd);
    if (n < 0 && fd < 0) {
        m_nBacklight0 = -1;
        DBG_INFO(kPath, "Can't Open %s", kBacklight);
        return -1;
    }
    if (n <= 0) {
        DBG_INFO(kPath, "Read Error,result: %d,fd: %d", n, fd);
        return -1;
    }
    // Both values start equal, so SetBacklight writes nothing until a band asks for another
    // brightness.
    m_nBacklight0 = m_nBacklight = atoi(buf);
    m_nFps0 = GetFrameBufferFPS();
    return n;
}

int CThermal::Read() {
    char buf[kReadMax + 1];
    int fd = -1;
    const int n = read_once(kTemp, buf, &fd);
    if (n < 0 && fd < 0) {
        DBG_ERROR(kPath, "Can't Open %s", kTemp);
        return -1;
    }
    if (n <= 0) {
        DBG_ERROR(kPath, "Read Error,result: %d,fd: %d", n, fd);
        return -1;
    }
    return atoi(buf);
}

void CThermal::AlarmsOfBand(int band) {
    // The lower level comes from the row below the band and the upper one from its own row, which
    // gives hysteresis. With a target of 80, band 1 is armed with 65 and 80 and band 2 with 75 and
    // 90: band 2 is entered at 80 but left only at 75. The clamps give band 0 the pair 65 and 75,
    // and band 4 the pair 90 and 95.
    m_nMinAlarm = m_nMinTable[std::max(band - 1, 0)];
    m_nMaxAlarm = m_nMaxTable[std::min(band, 3)];
}

int CThermal::GetState() {
    m_nTemp = Read();
    char buf[kReadMax + 1];
    int fd = -1;
    int n = read_once(kMinAlarmFlag, buf, &fd);
    if (n < 0 && fd < 0) {
        DBG_ERROR(kPath, "%s can't open %s\n", __func__, kMinAlarmFlag);
        return -1;
    }
    if (n <= 0) {
        DBG_ERROR(kPath, "Read Error,result: %d,fd: %d", n, fd);
        // An unreadable flag counts as not raised, so on its own it does not move the band.
        buf[0] = '\0';
    }
    const bool lower = atoi(buf) != 0;
    n = read_once(kMaxAlarmFlag, buf, &fd);
    if (n < 0 && fd < 0) {
        DBG_ERROR(kPath, "Can't Open %s", kMaxAlarmFlag);
        return -1;
    }
    if (n <= 0) {
        DBG_ERROR(kPath, "Read Error,result: %d,fd: %d", n, fd);
        buf[0] = '\0';
    }
    const bool upper = atoi(buf) != 0;
    int band = m_nState;
    // A call moves by one band at most, and the lower alarm wins if both flags are set. At the
    // ends the band stays: an upper alarm in band 4 gives band 4 again.
    if (lower) {
        band = std::max(band - 1, 0);
        AlarmsOfBand(band);
    } else if (upper) {
        band = std::min(band + 1, kBands - 1);
        AlarmsOfBand(band);
    }
    return band;
}

void CThermal::UpdateState() {
    m_nState = GetState();
    if (m_nState < 0 || m_nState >= kBands) {
        DBG_ERROR(kPath, "Invalid State: %d", m_nState);
        return;
    }
    if (m_nState == m_nLastState) return;
    m_nLastState = m_nState;
    // With the debug flag set, Test drives the actions through GetStatus; here only the alarm pair
    // follows the sensor.
    if (!temperature_debug()) Handle(m_nState);
    SetAlarm(m_nMinAlarm, m_nMaxAlarm);
    DBG_INFO(kPath, "State: %d Temp: %d", m_nState, m_nTemp);
}

void CThermal::Handle(int band) {
    if (band < 0 || band >= kBands) {
        DBG_ERROR(kPath, "Invalid State: %d", band);
        return;
    }
    // Counted from the starting brightness, not the current one, so steps do not add up: from 100,
    // band 3 gives 70 whether it is reached from band 2 or band 4.
    SetBacklight(m_nBacklight0 - kBacklightStep * band);
    // Neighbouring bands undo each other, which relies on GetState moving one band at a time. Band
    // 1 takes back the DDR state of band 2, band 3 restores the frame rate lowered in band 4, and
    // band 0 turns noise reduction on again only if band 1 had turned it off.
    switch (band) {
    case 0:
        if (m_b3dnrOff) parameter_save_video_3dnr(1);
        break;
    case 1:
        SetDdrState(false);
        if (parameter_get_video_3dnr()) {
            m_b3dnrOff = true;
            parameter_save_video_3dnr(0);
        }
        break;
    case 2:
        SetDdrState(true);
        break;
    case 3:
        SetFrameBufferFPS(m_nFps0);
        break;
    case 4:
        SetFrameBufferFPS(m_nFps0 - kFpsStep);
        break;
    }
}

int CThermal::SetAlarm(int lower, int upper) {
    // Zero is refused as a level, so a target of 15, whose first lower level is 15 - 15 = 0, gets
    // no alarm pair in band 0. Equal levels pass.
    if (lower == 0 || upper == 0 || upper < lower) {
        DBG_ERROR(kPath, "The value of min_alarm: %d max_alarm: %d Invalid", lower, upper);
        return -1;
    }
    DBG_INFO(kPath, "Thermal Set Min Alarm: %d", lower);
    if (TemperatureSet(kMinAlarm, lower) <= 0) return -1;
    DBG_INFO(kPath, "Thermal Set Max Alarm: %d", upper);
    return TemperatureSet(kMaxAlarm, upper);
}

int CThermal::TemperatureSet(const char* path, int value) { return write_number(path, value); }

int CThermal::SetBacklight(int value) {
    // Here -1 means that nothing was written, not that a write failed. While the screen-off timer
    // is in use the remembered value stays as it was, so a later call can still write.
    if (value == m_nBacklight || screen_off_timer_in_use()) return -1;
    m_nBacklight = value;
    return write_number(kBacklight, value);
}

int CThermal::SetFrameBufferFPS(int value) {
    if (value == m_nFps || screen_off_timer_in_use()) return -1;
    m_nFps = value;
    return write_number(kFps, value);
}

int CThermal::GetFrameBufferFPS() {
    int fps = 0;
    char buf[kReadMax + 1];
    int fd = -1;
    const int n = read_once(kFps, buf, &fd);
    if (n < 0 && fd < 0) {
        DBG_ERROR(kPath, "Can't Open %s", kFps);
        return -1;
    }
    if (n < kPrefix) {
        DBG_INFO(kPath, "Read Error,result: %d,fd: %d", n, fd);
        return 0;
    }
    fps = atoi(buf + kPrefix);
    return fps;
}

int CThermal::SetDdrState(bool on) { return write_once(kDdr, on ? "l" : "L", 1); }

int CThermal::SetCpuMaxFreq(int value) { return write_number(kCpuMaxFreq, value); }

int CThermal::StopThermal() { return write_once(kPolicy, "0", 1); }

int CThermal::GetStatus() {
    if (temperature_debug()) Test();
    return m_nState;
}

void CThermal::Test() {
    struct Step {
        int count;
        int band;
    };
    // Each band is held for 30 calls: counting starts at 0, so the 30th call enters band 1, the
    // 120th band 4, and the 240th is back in band 0. Steps go to a neighbouring band, as Handle
    // needs.
    static constexpr Step kSteps[] = {{29, 1}, {59, 2}, {89, 3}, {119, 4}, {149, 3}, {179, 2}, {209, 1}, {239, 0}};
    // The count runs 0..239 and starts again: a cycle of 240 calls.
    const int count = m_nTestCount;
    m_nTestCount = count == 239 ? 0 : count + 1;
    for (const Step& s : kSteps) {
        if (count != s.count) continue;
        m_nState = s.band;
        Handle(s.band);
    }
}
