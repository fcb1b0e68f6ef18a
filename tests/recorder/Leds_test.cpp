// The status LEDs through their attribute files under the sandbox root: what each call
// writes for the settings, operating state, ignition and recording mode it finds, each write
// a background shell command of the runner.

#include "recorder/device/Leds.h"

#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
// The LED directories end in a slash so that state() can append an attribute name such as
// "trigger" directly.
const std::string kIndicator = "/sys/class/leds/vexmora,indicator/";
const std::string kAdas = "/sys/class/leds/vexmora,adas/";
const std::string kWifi = "/sys/class/leds/vexmora,wifi/";
// A single attribute rather than a directory: this LED has no trigger or delays here, just the
// word "on" or "off", so it is read with line() and not state().
const char* const kRear = "/sys/bus/i2c/drivers/tp2825/3-0044/led";

// Removes the one newline that echo puts after a value, so a file holding "timer\n" compares as
// "timer". An empty file stays empty, and the check before back() keeps that case defined.
std::string line(const TestRoot& root, const std::string& devpath) {
    std::string text = root.read(devpath.c_str());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// trigger/delay_on/delay_off of an LED; the driver-assistance LED has no delay_off.
std::string state(const TestRoot& root, const std::string& led) {
    // Joins the attributes into one string so a single comparison covers the whole LED: trigger
    // "timer" with both delays 1500 gives "timer/1500/1500", while the driver-assistance LED with
    // delay_on 300 gives "timer/300".
    std::string s = line(root, led + "trigger") + "/" + line(root, led + "delay_on");
    if (led != kAdas) s += "/" + line(root, led + "delay_off");
    return s;
}

// The settings, system status and Environment are process-wide and outlive a test, unlike the
// sandbox root each test creates for itself. They are put back after each test so that the next
// one does not inherit an ignition, operation or mode it never set.
struct LedsTest : ::testing::Test {
    void TearDown() override {
        getSysParam()->ledStatus = 1;
        getSysStatus()->systemACC = 1;
        Environment::SetOper(SS_OPER_NONE);
        Environment::SetMode(ENV_MODE_NONE);
    }
};
}  // namespace

// Runs one LED call per row on a fresh sandbox. The four inputs are set first because the call
// reads them from the global state, then the attribute files and the number of logged commands are
// compared with the row.
TEST_F(LedsTest, EachCallWritesItsLedForTheSettingsAndStateItFinds) {
    struct Case {
        int led_status, oper, acc, mode;
        std::function<void()> call;
        // Refers to one of the path constants above; state() compares it by value with kAdas to
        // choose the form without delay_off.
        const std::string& led;
        const char* want;   // trigger/delay_on[/delay_off] after the call
        // Separates an LED switched off from one left alone: both read "none/0/0", but switching
        // off costs one write and leaving it alone costs none. Blinking costs one write per
        // attribute, so three, or two for the driver-assistance LED.
        int writes;         // commands through the runner
    };
    const auto indicator = [] { CLeds().Indicator(true); };
    // In normal, parking and 0x1500 modes the indicator's period follows ledStatus, 1500 for 1 and
    // 1000 for 0. Event and motion modes, and the transitions to them, give 200 for both settings.
    // ledStatus 2 and the menu win over the mode and switch the LED off.
    const Case cases[] = {
        {1, SS_OPER_DRIVE, 1, ENV_MODE_NORMAL, indicator, kIndicator, "timer/1500/1500", 3},
        {0, SS_OPER_DRIVE, 1, ENV_MODE_NORMAL, indicator, kIndicator, "timer/1000/1000", 3},
        {1, SS_OPER_PARK, 0, ENV_MODE_PARK, indicator, kIndicator, "timer/1500/1500", 3},
        {1, SS_OPER_DRIVE, 1, 0x1500, indicator, kIndicator, "timer/1500/1500", 3},
        {1, SS_OPER_DRIVE, 1, ENV_MODE_EVENT, indicator, kIndicator, "timer/200/200", 3},
        {0, SS_OPER_PARK, 0, ENV_MODE_MOTION, indicator, kIndicator, "timer/200/200", 3},
        {1, SS_OPER_DRIVE, 1, ENV_MODE_TOEVT, indicator, kIndicator, "timer/200/200", 3},
        {1, SS_OPER_DRIVE, 1, ENV_MODE_TOMOT, indicator, kIndicator, "timer/200/200", 3},
        {2, SS_OPER_DRIVE, 1, ENV_MODE_EVENT, indicator, kIndicator, "none/0/0", 1},
        {1, SS_OPER_MENU, 1, ENV_MODE_NORMAL, indicator, kIndicator, "none/0/0", 1},
        {1, SS_OPER_DRIVE, 1, ENV_MODE_NORMAL, [] { CLeds().Indicator(false); }, kIndicator, "none/0/0", 1},
        {1, SS_OPER_DRIVE, 1, 0x600, indicator, kIndicator, "none/0/0", 0},   // left as it was
        {1, SS_OPER_DRIVE, 1, ENV_MODE_NORMAL, [] { CLeds().Adas(true); }, kAdas, "timer/0", 2},
        {1, SS_OPER_DRIVE, 1, ENV_MODE_NORMAL, [] { CLeds().Adas(true, 300); }, kAdas, "timer/300", 2},
        {1, SS_OPER_DRIVE, 1, ENV_MODE_NORMAL, [] { CLeds().Wifi(true); }, kWifi, "timer/200/200", 3},
        {1, SS_OPER_DRIVE, 0, ENV_MODE_NORMAL, [] { CLeds().Wifi(true); }, kWifi, "none/0/0", 1},
        {1, SS_OPER_MENU, 1, ENV_MODE_NORMAL, [] { CLeds().Wifi(true); }, kWifi, "none/0/0", 1},
    };
    for (const Case& c : cases) {
        // A new root for each row starts with the LEDs at "none/0/0" and no logged commands, so
        // the count below covers this row's call alone.
        TestRoot root;
        getSysParam()->ledStatus = c.led_status;
        getSysStatus()->systemACC = c.acc;
        Environment::SetOper(c.oper);
        Environment::SetMode(c.mode);
        c.call();
        const std::string log = root.read("/run/shell.log");
        EXPECT_EQ(state(root, c.led), c.want) << "ledStatus " << c.led_status << " oper " << c.oper << " acc "
                                              << c.acc << " mode 0x" << std::hex << c.mode << "\n" << log;
        // The log holds one line per command, so counting newlines counts the writes.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.writes) << log;
    }
}

// Fixes the exact text and order of the commands. The trigger has to be written before the delays,
// since under Linux it is the timer trigger that provides delay_on and delay_off.
TEST_F(LedsTest, WritesAreBackgroundEchoesInTheShellLog) {
    TestRoot root;
    getSysParam()->ledStatus = 1;
    Environment::SetOper(SS_OPER_DRIVE);
    Environment::SetMode(ENV_MODE_NORMAL);
    CLeds leds;
    leds.Indicator(true);
    leds.Wifi(false);
    leds.Rcamera(true);
    EXPECT_EQ(line(root, kRear), "on");
    leds.Rcamera(false);
    EXPECT_EQ(line(root, kRear), "off");
    // Reading does not empty the log, so it holds the whole test: three lines for the blinking
    // indicator, one for the Wi-Fi LED switched off and one for each rear camera call, six in all.
    EXPECT_EQ(root.read("/run/shell.log"),
              "(echo timer > /sys/class/leds/vexmora,indicator/trigger) &\n"
              "(echo 1500 > /sys/class/leds/vexmora,indicator/delay_on) &\n"
              "(echo 1500 > /sys/class/leds/vexmora,indicator/delay_off) &\n"
              "(echo none > /sys/class/leds/vexmora,wifi/trigger) &\n"
              "(echo on > /sys/bus/i2c/drivers/tp2825/3-0044/led) &\n"
              "(echo off > /sys/bus/i2c/drivers/tp2825/3-0044/led) &\n");
}
