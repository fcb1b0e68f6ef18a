/*
 * Drives the board's LEDs by writing their sysfs attributes through short shell commands. A
 * blinking LED gets the kernel's timer trigger and its times from blink, and a dark one gets the
 * trigger "none". The one-argument overloads turn the recorder's mode, menu or ignition state into
 * a decision and pass it to the overload that takes a time. Nothing is remembered between calls,
 * so an LED follows a changed mode or setting only when its method is called again.
 */
#include "recorder/device/Leds.h"

#include "board/shell.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"

namespace {
constexpr const char* kIndicatorTrigger = "/sys/class/leds/vexmora,indicator/trigger";
constexpr const char* kIndicatorOn = "/sys/class/leds/vexmora,indicator/delay_on";
constexpr const char* kIndicatorOff = "/sys/class/leds/vexmora,indicator/delay_off";
constexpr const char* kAdasTrigger = "/sys/class/leds/vexmora,adas/trigger";
constexpr const char* kAdasOn = "/sys/class/leds/vexmora,adas/delay_on";
constexpr const char* kWifiTrigger = "/sys/class/leds/vexmora,wifi/trigger";
constexpr const char* kWifiOn = "/sys/class/leds/vexmora,wifi/delay_on";
constexpr const char* kWifiOff = "/sys/class/leds/vexmora,wifi/delay_off";
constexpr const char* kRearCameraLed = "/sys/bus/i2c/drivers/tp2825/3-0044/led";

// The commands are formatted into a buffer of this size; one that would not fit is refused.
constexpr size_t kCommandSize = 128;
constexpr int kLedOff = 2;       // ledStatus: indicator always off
constexpr int kSlowBlinkSetting = 0;
constexpr int kSlowMs = 1000;
constexpr int kSlowerMs = 1500;
constexpr int kFastMs = 200;
constexpr int kWifiBlinkMs = 200;

void write_text(const char* value, const char* path) { board_system_fmt(kCommandSize, "(echo %s > %s) &", value, path); }

void write_ms(int ms, const char* path) { board_system_fmt(kCommandSize, "(echo %d > %s) &", ms, path); }

// The delay attributes belong to the timer trigger and exist only while it is selected. A null
// delay_off leaves the off time as the driver has it.
void blink(const char* trigger, const char* delay_on, const char* delay_off, int ms) {
    write_text("timer", trigger);
    write_ms(ms, delay_on);
    if (delay_off) write_ms(ms, delay_off);
}

enum class Blink { Slow, Fast, Keep };

Blink blink_of_mode(int mode) {
    switch (mode) {
    case ENV_MODE_NONE:
    case ENV_MODE_NORMAL:
    case ENV_MODE_MANUAL:
    case ENV_MODE_PARK:
    case 0x1100:   // a drive file requested
    case ENV_MODE_TOMANUAL:
    case 0x1500:   // a parking file requested
        return Blink::Slow;
    case ENV_MODE_EVENT:
    case ENV_MODE_MOTION:
    case ENV_MODE_TOEVT:
    case ENV_MODE_TOMOT:
        return Blink::Fast;
    default:
        return Blink::Keep;
    }
}
}  // namespace

int CLeds::Indicator(bool on, int ms) {
    // ledStatus 2 is tested here, so it also overrides a blink chosen by the mode overload; ms
    // then goes unused.
    if (getSysParam()->ledStatus != kLedOff && on) blink(kIndicatorTrigger, kIndicatorOn, kIndicatorOff, ms);
    else write_text("none", kIndicatorTrigger);
    return 0;
}

int CLeds::Indicator(bool on) {
    // Tested before the mode, so an open menu darkens the LED even in a mode that would otherwise
    // leave it alone.
    if (!on || Environment::GetOper() == SS_OPER_MENU) return Indicator(false, 0);
    switch (blink_of_mode(Environment::GetMode())) {
    case Blink::Slow:
        return Indicator(true, getSysParam()->ledStatus == kSlowBlinkSetting ? kSlowMs : kSlowerMs);
    case Blink::Fast:
        return Indicator(true, kFastMs);
    case Blink::Keep:
        break;
    }
    return 0;
}

int CLeds::Adas(bool on, int ms) {
    if (on) blink(kAdasTrigger, kAdasOn, nullptr, ms);
    else write_text("none", kAdasTrigger);
    return 0;
}

int CLeds::Adas(bool on) { return Adas(on, 0); }

int CLeds::Wifi(bool on, int ms) {
    if (on) blink(kWifiTrigger, kWifiOn, kWifiOff, ms);
    else write_text("none", kWifiTrigger);
    return 0;
}

int CLeds::Wifi(bool on) {
    const bool may_blink = getSysStatus()->systemACC != 0 && Environment::GetOper() != SS_OPER_MENU;
    // A refused blink is written as off, not skipped: Wifi(true) with systemACC 0 ends a blink
    // started earlier.
    return Wifi(on && may_blink, kWifiBlinkMs);
}

int CLeds::Rcamera(bool on) {
    write_text(on ? "on" : "off", kRearCameraLed);
    return 0;
}
