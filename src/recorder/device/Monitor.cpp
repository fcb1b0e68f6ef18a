/*
 * Watches the supply voltage, ignition and temperature on one thread and switches recording modes
 * or powers the recorder off accordingly. Run polls the input device; OnReceive collects ignition
 * and voltage values up to a sync record and hands them to UpdateACC and UpdateVoltage, while
 * UpdateThermal runs between polls every few seconds. Results go into the shared SysStatus record
 * and the Environment flags, and orders go to the other tasks as messages. OnInit comes before
 * Run, because it supplies the ignition state and first voltage that later readings are judged
 * against.
 */
#include "recorder/device/Monitor.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/input.h"
#include "framework/api/api.h"
#include "framework/base/Task.h"
#include "framework/board/board_services.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/tools/Tools.h"
#include "minigui/window.h"
#include "recorder/device/Sound.h"
#include "recorder/device/bounded_index.h"
#include "recorder/device/input_device.h"
#include "recorder/device/sensor_clock.h"
#include "recorder/recorder_hooks.h"
#include "recorder/system/Voltage.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/input.h>
#include <string>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/device/Monitor";
constexpr const char* kDriver = "/sys/bus/platform/drivers/vexmora/vexmora.21/";
constexpr const char* kTsadc = "/sys/devices/10370000.tsadc/temp0_input";
constexpr int kPollMs = 100;
constexpr int kReadSize = 64;                // up to four of the board's 16-byte records
constexpr int kAccWindowS = 5;               // a change must outlast this
constexpr int kThermalPeriodS = 5;           // the watch runs when more than this has passed
constexpr int kPowerKeyLockMs = 3000;
constexpr int kModeCheckMs = 12000;
constexpr int kParkLowS = 59;
constexpr double kJackLowVolts = 8.0;
constexpr double kJackDeadVolts = 7.0;
constexpr double k24VoltVehicle = 19.0;
constexpr double kParkCutOffVolts = 9.0;
constexpr double kHotCelsius = 100;
constexpr double kNormalCelsius = 95;
constexpr double kOverheatCelsius = 106;
constexpr int kDummyHotSteps = 64;
constexpr int kDummyOverheatSteps = 74;
constexpr double kDummyHot = 100;
constexpr double kDummyOverheat = 107;
// The desktop's message that ends its hot-screen state (a window message of the GUI).
constexpr int kDesktopDtStatus = 2353;
constexpr int EV_MSC_ACC = 1;
constexpr int EV_MSC_VOLTAGE = 2;

// Parking cut-off in volts by parkVoltage, for 12 V and 24 V vehicles, stored in single
// precision; the last column is "no cut-off".
constexpr int kNoCutOff = 6;
constexpr float kCutOff[2][kNoCutOff] = {
    {11.6f, 11.8f, 12.0f, 12.2f, 12.3f, 12.4f},
    {23.2f, 23.6f, 24.0f, 24.4f, 24.5f, 24.6f},
};

struct ThermistorRow {
    double celsius;
    double threshold;   // ADC counts; lower is hotter
};

// The board thermistor: -40 to 120 °C in steps of 1, thresholds strictly falling.
constexpr ThermistorRow thermistor_tbl[] = {
    {-40, 1020.29}, {-39, 1020.09}, {-38, 1019.88}, {-37, 1019.66}, {-36, 1019.43}, {-35, 1019.18},
    {-34, 1018.91}, {-33, 1018.63}, {-32, 1018.33}, {-31, 1018.02}, {-30, 1017.68}, {-29, 1017.33},
    {-28, 1016.96}, {-27, 1016.56}, {-26, 1016.14}, {-25, 1015.71}, {-24, 1015.24}, {-23, 1014.75},
    {-22, 1014.24}, {-21, 1013.70}, {-20, 1013.12}, {-19, 1012.52}, {-18, 1011.89}, {-17, 1011.23},
    {-16, 1010.53}, {-15, 1009.80}, {-14, 1009.03}, {-13, 1008.22}, {-12, 1007.38}, {-11, 1006.49},
    {-10, 1005.56}, {-9, 1004.59}, {-8, 1003.58}, {-7, 1002.51}, {-6, 1001.40}, {-5, 1000.24},
    {-4, 999.03}, {-3, 997.76}, {-2, 996.44}, {-1, 995.06}, {0, 993.62}, {1, 992.07},
    {2, 990.45}, {3, 988.76}, {4, 987.01}, {5, 985.17}, {6, 983.27}, {7, 981.28},
    {8, 979.22}, {9, 977.07}, {10, 974.84}, {11, 972.53}, {12, 970.13}, {13, 967.63},
    {14, 965.05}, {15, 962.37}, {16, 959.59}, {17, 956.72}, {18, 953.75}, {19, 950.67},
    {20, 947.50}, {21, 944.21}, {22, 940.82}, {23, 937.33}, {24, 933.72}, {25, 930.00},
    {26, 926.08}, {27, 922.03}, {28, 917.86}, {29, 913.57}, {30, 909.16}, {31, 904.63},
    {32, 899.96}, {33, 895.18}, {34, 890.26}, {35, 885.23}, {36, 880.06}, {37, 874.77},
    {38, 869.35}, {39, 863.80}, {40, 858.13}, {41, 852.34}, {42, 846.42}, {43, 840.38},
    {44, 834.22}, {45, 827.94}, {46, 821.55}, {47, 815.03}, {48, 808.41}, {49, 801.67},
    {50, 794.82}, {51, 787.87}, {52, 780.82}, {53, 773.66}, {54, 766.41}, {55, 759.06},
    {56, 751.63}, {57, 744.11}, {58, 736.50}, {59, 728.82}, {60, 721.06}, {61, 713.06},
    {62, 704.98}, {63, 696.84}, {64, 688.64}, {65, 680.39}, {66, 672.08}, {67, 663.73},
    {68, 655.34}, {69, 646.91}, {70, 638.46}, {71, 629.98}, {72, 621.47}, {73, 612.96},
    {74, 604.43}, {75, 595.91}, {76, 587.38}, {77, 578.86}, {78, 570.34}, {79, 561.85},
    {80, 553.37}, {81, 544.92}, {82, 536.50}, {83, 528.11}, {84, 519.76}, {85, 511.45},
    {86, 503.19}, {87, 494.98}, {88, 486.82}, {89, 478.72}, {90, 470.68}, {91, 462.71},
    {92, 454.80}, {93, 446.96}, {94, 439.20}, {95, 431.51}, {96, 423.82}, {97, 416.20},
    {98, 408.68}, {99, 401.23}, {100, 393.88}, {101, 386.60}, {102, 379.41}, {103, 372.31},
    {104, 365.31}, {105, 358.40}, {106, 351.59}, {107, 344.86}, {108, 338.21}, {109, 331.67},
    {110, 325.22}, {111, 318.88}, {112, 312.63}, {113, 306.49}, {114, 300.44}, {115, 294.50},
    {116, 288.66}, {117, 282.92}, {118, 277.28}, {119, 271.73}, {120, 266.29},
};
constexpr size_t kThermistorRows = sizeof thermistor_tbl / sizeof thermistor_tbl[0];
static_assert(kThermistorRows == 161, "-40 to 120 degrees");

// An attribute's number, as atoi reads it; false when the attribute cannot be read.
bool read_attribute(const std::string& path, int chars, int* value) {
    // The buffer holds 16 bytes, so chars may be at most 15.
    char buf[16] = {};
    if (sysfs_read(path.c_str(), buf, chars + 1) != 0) return false;
    *value = atoi(buf);
    return true;
}

// An unreadable attribute gives 0, which OnInit takes as ignition off or as a voltage count of 0.
int read_driver_attribute(const char* name) {
    int value = 0;
    read_attribute(std::string(kDriver) + name, 15, &value);
    return value;
}

std::string volts_text(double v, const char* format) {
    char text[64];
    snprintf(text, sizeof text, format, v);
    return text;
}

// The reason is stored before the broadcast, so a receiver of MSG_POWEROFF can already read it
// from SysStatus.
void broadcast_power_off(int reason) {
    getSysStatus()->powerOff = reason;
    api_send_msg(MSG_POWEROFF, TYPE_BROADCAST, 0, 0);
    api_poweroff_deinit();
}

bool desktop_exists(HWND hwnd) { return hwnd != HWND_INVALID && hwnd != 0; }
}  // namespace

// Returns the first row, from the cold end, whose threshold lies strictly below the reading. A
// reading of 395 passes 99 °C (401.23) and stops at 100 °C (393.88); a reading of exactly 930 is
// not above the 25 °C row and gives 26. Anything above 1020.29 gives -40. The search relies on the
// thresholds falling from row to row.
double thermistor_celsius(double reading) {
    for (const ThermistorRow& row : thermistor_tbl)
        if (row.threshold < reading) return row.celsius;
    // Hotter than the table: the hottest row, so that the overheat switch-off still acts.
    return thermistor_tbl[kThermistorRows - 1].celsius;
}

CMonitor::CMonitor() { OnCreate(); }

CMonitor::~CMonitor() {
    OnDestroy();
    Close();
}

int CMonitor::OnCreate() {
    CThread::OnCreate();
    SetClassname(kPath);
    m_fd = Open("vexmora");
    if (!m_pPoll) {
        m_pPoll = std::make_unique<struct pollfd>();
        // poll ignores an entry with a negative descriptor and simply times out, so without the
        // device the loop still reaches the thermal watch.
        m_pPoll->fd = m_fd;
        m_pPoll->events = POLLIN | POLLERR;
    }
    return 0;
}

void CMonitor::OnDestroy() { CThread::OnDestroy(); }

int CMonitor::OnExit() { return CThread::OnExit(); }

int CMonitor::Open(String name) {
    return input_device_find(name.c_str(), 255, [](const char* devname, const char* path, bool kept) {
        DBG_INFO(kPath, "input name: %s", devname);
        if (kept) DBG_INFO(kPath, "Found: %s", path);
    });
}

// Resetting m_fd to -1 makes a second call harmless, and Run checks m_pPoll before it polls.
void CMonitor::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_pPoll.reset();
}

int CMonitor::OnInit() {
    const int rc = CThread::OnInit();
    if (rc != 0) return rc;
    const int acc = read_driver_attribute("acc");
    const int count = read_driver_attribute("voltage");
    // The start state is taken as it is, without the time window of UpdateACC and without calling
    // OnAccOn or OnAccOff. In the special mode the ignition counts as on, here and in OnReceive.
    getSysStatus()->systemACC = Environment::m_boolAdasSpecialMode ? 1 : acc;
    UpdateVoltage(count);
    m_bMenuHold = 0;
    return 0;
}

void CMonitor::Run() {
    // While a card format is pending the monitor does nothing, in this run and later ones.
    if (m_bFormatSeen || Environment::m_FlagFormat) {
        m_bFormatSeen = true;
        m_bQuit = true;
        return;
    }
    // Starting from now puts the first thermal check more than 5 whole seconds after the start,
    // not on the first pass.
    int64_t thermal_at = sensor_mono_s();
    while (!m_bQuit) {
        const int64_t pass_start = sensor_mono_ms();
        // The time-out keeps the loop turning when the device is silent, so that a quit request
        // and the thermal period are still noticed.
        const int n = m_pPoll ? poll(m_pPoll.get(), 1, board_poll_ms(kPollMs)) : 0;
        if (n > 0) {
            const short revents = m_pPoll->revents;
            // Tested before the error bits, so data that arrives together with an error is still
            // read.
            if (revents & POLLIN) {
                OnReceive();
            } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                DBG_ERROR(kPath, "communication error");
                // A device in error answers every poll at once: wait out the period.
                const int64_t rest = kPollMs - (sensor_mono_ms() - pass_start);
                if (rest > 0) CThread::Sleep(static_cast<unsigned long>(rest));
            }
        }
        // Receiving may have led to a switch-off; once quitting is requested, no thermal check may
        // start another.
        if (m_bQuit) break;
        if (sensor_mono_s() - thermal_at > kThermalPeriodS) {
            UpdateThermal();
            thermal_at = sensor_mono_s();
        }
    }
}

// Works on one read at a time: the seen flags are local, so a sync record counts only if an
// ignition and a voltage record came before it in the same read. The usual group of three 16-byte
// records takes 48 of the 64 bytes. Returns 1 after a read with data, else 0.
int CMonitor::OnReceive() {
    unsigned char buf[kReadSize];
    const ssize_t n = read(m_fd, buf, sizeof buf);
    if (n <= 0) {
        DBG_INFO(kPath, "len: %d", static_cast<int>(n));
        return 0;
    }
    bool acc_seen = false, voltage_seen = false;
    int acc = 0, count = 0;
    // Only whole records are taken; leftover bytes at the end are dropped. The quit test stops the
    // remaining records from being applied once the monitor is told to end.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(board_input_event)) <= n && !m_bQuit;
         at += sizeof(board_input_event)) {
        board_input_event ev;
        // Copied out because the byte buffer need not be aligned for the record type.
        memcpy(&ev, buf + at, sizeof ev);
        if (ev.type == EV_MSC && ev.code == EV_MSC_ACC) {
            acc = ev.value;
            acc_seen = true;
        } else if (ev.type == EV_MSC && ev.code == EV_MSC_VOLTAGE) {
            count = ev.value;
            voltage_seen = true;
        } else if (ev.type == EV_SYN && acc_seen && voltage_seen) {
            // While the menu is open the ignition is not evaluated, but the voltage still is. The
            // hold flag is cleared only after the first UpdateACC that follows, because that call
            // must see it and restart the time window; otherwise the time spent in the menu would
            // count towards the change.
            if (isOperMenu()) {
                m_bMenuHold = 1;
            } else {
                UpdateACC(Environment::m_boolAdasSpecialMode ? 1 : acc);
                m_bMenuHold = 0;
            }
            UpdateVoltage(count);
        }
    }
    return 1;
}

// Accepts a new ignition value only after it has differed from the stored one for more than 5
// counted seconds. Each matching report moves m_StartTs on: with the last match at second 100, a
// differing report at 105 is ignored and one at 106 is accepted. A single matching report in
// between starts the wait again.
void CMonitor::UpdateACC(int acc) {
    SysStatus* status = getSysStatus();
    const int old = status->systemACC;
    const int64_t now = sensor_mono_s();
    if (acc == old || m_bMenuHold) {
        m_StartTs = now;
        return;
    }
    if (now - m_StartTs <= kAccWindowS) return;
    DBG_INFO(kPath, "acc: change ... from(%d) to(%d)", old, acc);
    // Stored before the handlers post the encoder restart, since AttachMDProcess uses systemACC to
    // decide whether to watch for motion.
    status->systemACC = acc;
    // A clean change between 0 and 1 also clears the mode flag that the delayed check tests 12
    // seconds later, so only a mode confirmed after this point prevents the reboot. The last two
    // branches cover a reported value other than 0 and 1, which OnAccOff then handles.
    if (old == 0 && acc == 1) {
        Environment::g_confirmAccOff = false;
        Environment::g_confirmAccOn = true;
        Environment::g_flagDriveMode = false;
    } else if (old == 1 && acc == 0) {
        Environment::g_confirmAccOn = false;
        Environment::g_confirmAccOff = true;
        Environment::g_flagParkMode = false;
    } else if (old == 0) {
        Environment::g_confirmAccOff = false;
    } else if (old == 1) {
        Environment::g_confirmAccOn = false;
    }
    if (acc == 1) OnAccOn();
    else OnAccOff();
}

void CMonitor::OnAccOff() {
    SysStatus* status = getSysStatus();
    const SysNandParam* nand = getNandConfig();
    const int64_t now = sensor_mono_s();
    logger::Write("ACC", "OFF");
    logger::Write("VOLTAGE", volts_text(status->systemVoltage, "%lf"));
    Environment::g_confirmAccOn = false;
    Environment::m_FlagStart = false;
    // Without parking recording, ignition off means power-off: the reason is broadcast, then the
    // main task gets the order. Nothing below runs, so no timers are left to reboot the unit.
    if (!nand->parkRecordOn) {
        broadcast_power_off(SYSTEM_QUIT_REASON_PARKOFF);
        logger::Write("POWER", "NPSOF");
        CTask::PostMessage(TASK_KEY_MAIN, CMD_POWEROFF, SYSTEM_QUIT_REASON_PARKOFF, 0, 0, 0);
        return;
    }
    // Chosen before CMD_ENCORD_RESTART is posted below, so the encoder task cannot handle the
    // restart with the previous value. parkRearOn 1 means the rear camera is not recorded while
    // parked.
    Environment::m_restartEncorderMode = nand->parkRearOn == 1 ? 0 : 2;
    Environment::g_flagAccPowerKeyLock = true;
    later(kPowerKeyLockMs, true, laterCall_accPowerKeyUnLock);
    later(kModeCheckMs, true, laterCall_checkMode_parkRecoding);
    CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_TOPARK_READY, 0, 0, 0);
    CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_RESTART, 0, 0, 0, 0);
    // Both low-voltage clocks start afresh. The battery gets a full new period before ParkTest may
    // act, and a low reading in this same second does not yet trip JackTest, which matters because
    // OnReceive evaluates the voltage right after the ignition.
    m_tParkOk = now;
    m_bParkOkSet = true;
    m_tJackOk = now;
}

void CMonitor::OnAccOn() {
    SysStatus* status = getSysStatus();
    logger::Write("ACC", "ON");
    logger::Write("VOLTAGE", volts_text(status->systemVoltage, "%lf"));
    Environment::g_confirmAccOff = false;
    status->gpsAlarm = 0;
    Environment::m_FlagStart = false;
    // True only after a 0 to 1 change in UpdateACC. Otherwise the key lock and the 12 second mode
    // check are left out, but the encoder is restarted all the same.
    if (Environment::g_confirmAccOn) {
        Environment::m_restartEncorderMode = getNandConfig()->parkRearOn == 1 ? 1 : 2;
        Environment::g_flagAccPowerKeyLock = true;
        later(kPowerKeyLockMs, true, laterCall_accPowerKeyUnLock);
        later(kModeCheckMs, true, laterCall_checkMode_driveRecoding);
    }
    CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_RESTART, 0, 0, 0, 0);
    m_tJackOk = sensor_mono_s();
}

void CMonitor::UpdateVoltage(int count) {
    SysStatus* status = getSysStatus();
    const double v = convVoltage(count);
    status->systemVoltage = v;
    // Decided anew from every reading: 24.5 V gives 2 and 12.6 V gives 1. ParkTest takes its
    // cut-off row from this value.
    status->voltageSystem = v > k24VoltVehicle ? 2 : 1;
    const int64_t now = sensor_mono_s();
    if (!m_bVoltageSeen) {
        // The first reading of the run never switches off.
        m_tJackOk = now;
        // Marks all three slots as good; empty slots would count as bad readings and switch off a
        // healthy supply in the next second.
        memset(m_bJackRing, 1, sizeof m_bJackRing);
        m_bVoltageSeen = true;
    } else if (!JackTest(v, now)) {
        // The switch-off has already been carried out, so ParkTest must not begin a second one.
        return;
    }
    ParkTest(v, now);
}

// The power cable: a reading below 8 V, or one at or below 7 V among the last three, in a
// later second than the last good one means the supply is gone. False once switched off.
bool CMonitor::JackTest(double v, int64_t now) {
    const bool ring_good = m_bJackRing[0] && m_bJackRing[1] && m_bJackRing[2];
    if (v < kJackLowVolts || !ring_good) {
        // The comparison is by whole seconds. With the last good second at 10, a reading of 6.9 V
        // in second 10 is only noted in the ring; a reading of 12.3 V in second 11 then switches
        // off, because the bad slot is still there. A dip to 7.5 V leaves no bad slot, so if it
        // falls within second 10, a normal reading in second 11 counts as good again.
        if (now != m_tJackOk) {
            SwitchOffLowVoltage("DCUP", v, true);
            return false;
        }
    } else {
        m_tJackOk = now;
    }
    // Stored after the test, so this reading's mark counts from the next call on. A bad mark is
    // gone once three further readings have overwritten the ring.
    m_bJackRing[m_nJackSlot] = v > kJackDeadVolts;
    m_nJackSlot = (m_nJackSlot + 1) % 3;
    return true;
}

// The parked car's battery: below the chosen cut-off for more than 59 seconds, and below
// 9 V now. A stored choice past the table's end means no cut-off. False once switched off.
bool CMonitor::ParkTest(double v, int64_t now) {
    if (Environment::GetOper() != SS_OPER_PARK) return true;
    const size_t choice = bounded_index(getSysParam()->parkVoltage, kNoCutOff + 1, kNoCutOff);
    if (choice == kNoCutOff) return true;
    // With parkVoltage 2 a reading of 12.6 V is held against 12.0 V, and one of 24.5 V against
    // 24.0 V.
    const int row = getSysStatus()->voltageSystem == 2 ? 1 : 0;
    const double cut = kCutOff[row][choice];
    const bool ring_good = m_bParkRing[0] && m_bParkRing[1] && m_bParkRing[2];
    if (v < cut || !ring_good) {
        // With a cut-off of 11.8 V and the last good reading at second 100, nothing happens up to
        // second 159. From 160 on, 11.5 V still keeps the recorder running, while 8.5 V switches
        // it off. m_bParkOkSet guards the subtraction until there is a time to measure from.
        if (m_bParkOkSet && now - m_tParkOk > kParkLowS && getSysStatus()->systemVoltage < kParkCutOffVolts) {
            SwitchOffLowVoltage("LPSOF", v, false);
            return false;
        }
    } else {
        m_tParkOk = now;
        m_bParkOkSet = true;
    }
    // A reading equal to the cut-off is not below it, yet it is marked bad. After a bad mark,
    // three readings above the cut-off must fill the ring before a fourth can move m_tParkOk.
    m_bParkRing[m_nParkSlot] = v > cut;
    m_nParkSlot = (m_nParkSlot + 1) % 3;
    return true;
}

// Shared by the cable and battery cases, which store the same reason; only jackout raises
// g_flagJackout, and the log text tells them apart. The reason and flag are set before the
// broadcast so that receivers find them. For a lost cable the voltage is logged only after the
// broadcast and api_poweroff_deinit.
void CMonitor::SwitchOffLowVoltage(const char* text, double v, bool jackout) {
    SysStatus* status = getSysStatus();
    const bool secret = status->dbgLogSecret != 0;
    if (!jackout && secret) logger::Write("VT", volts_text(v, "%lf "));
    status->powerOff = SYSTEM_QUIT_REASON_JACKOUT;
    if (jackout) Environment::g_flagJackout = true;
    api_send_msg(MSG_POWEROFF, TYPE_BROADCAST, 0, 0);
    api_poweroff_deinit();
    if (jackout && secret) logger::Write("VT", volts_text(v, "%lf "));
    logger::Write("POWER", text);
    Stop();
    CSound::get()->PlayAlone("03.wav");
    System("echo 1 > /sys/rk816/jack");
    System("echo 0 > /sys/rk816/tshutdown");
}

void CMonitor::UpdateThermal() {
    SysStatus* status = getSysStatus();
    double t = getThermal(THERMAL_THERMTOP);
    // Taken separately from t, which the test sequence may replace, so this field keeps showing
    // the measured temperature.
    status->dbgThermTop = static_cast<int>(getThermal(THERMAL_THERMTOP));
    bool trace = false;
    if (status->dbgDummyTemp) {
        // The test sequence: hot for 64 rounds, then overheated (a power-off unless only
        // checking), then the measured temperature with its transitions traced.
        const double measured = t;
        const int step = m_nDummyStep++;
        // Steps 0 to 63 use 100 °C, steps 64 to 73 use 107 °C, and from 74 on the measured value
        // counts. With more than 5 seconds between rounds, the hot phase lasts over five minutes.
        if (step < kDummyHotSteps) t = kDummyHot;
        else if (step < kDummyOverheatSteps) t = kDummyOverheat;
        else trace = true;
        printf("thermal test: measured %.2f step %d used %.2f\n", measured, step, t);
        fflush(stdout);
    }
    // Stands before the overheat test, so in checking mode the temperature is published but causes
    // no power-off, sound or screen change.
    if (status->dbgTempCheck) {
        status->systemThermal = static_cast<int>(t);
        return;
    }
    if (t >= kOverheatCelsius) {
        OverHeat();
        return;
    }
    if (trace && status->thermalStatus == 1 && t < kHotCelsius) DBG_INFO(kPath, "THERMAL_LCD ===================>\n%s", "");
    // The gap between the two limits prevents flicker: 100 °C enters the hot state, 97 °C keeps
    // it, and only a value below 95 °C leaves it. Testing thermalStatus as well makes the sound
    // and the message come once per change.
    if (t >= kHotCelsius && status->thermalStatus == 0) {
        status->thermalStatus = 1;
        CSound::get()->Send("11.wav", SND_HOT);
        Environment::m_ThermalLCDMode = 1;
        CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_THERMAL_LCD, 0, 0, 0);
    } else if (t < kNormalCelsius && status->thermalStatus == 1) {
        status->thermalStatus = 0;
        // The screen is restored only if the hot-screen mode set above is still in force. The
        // desktop is told first and synchronously by SendMessage, and the GUI task gets its
        // message afterwards.
        if (Environment::m_ThermalLCDMode == 1) {
            const HWND desktop = desktop_window_handle();
            if (desktop_exists(desktop)) SendMessage(desktop, kDesktopDtStatus, 0, 0);
            CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_LCD_NORMAL, 0, 0, 0);
        }
        if (trace) DBG_INFO(kPath, "THERMAL_NOR");
    }
    status->systemThermal = static_cast<int>(t);
}

void CMonitor::OverHeat() {
    broadcast_power_off(SYSTEM_QUIT_REASON_THREMAL);
    // With the value 2 neither the hot nor the cooled transition in UpdateThermal can match any
    // more.
    getSysStatus()->thermalStatus = 2;
    CTask::PostMessage(TASK_KEY_MAIN, CMD_POWEROFF, SYSTEM_QUIT_REASON_THREMAL, 0, 0, 0);
    Stop();
}

// THERMAL_TSADC returns the attribute's number unconverted, while the two board sensors deliver
// ADC counts that go through the thermistor table.
double CMonitor::getThermal(THERMAL_TYPE type) {
    int value = 0;
    switch (type) {
    case THERMAL_TSADC:
        read_attribute(kTsadc, 15, &value);
        return value;
    case THERMAL_THUM:
    case THERMAL_THERMTOP:
        // An unreadable attribute is no reading at all, not the hottest one.
        if (!read_attribute(std::string(kDriver) + (type == THERMAL_THUM ? "thum" : "thermtop"), 7, &value))
            return 0;
        return thermistor_celsius(value);
    }
    return 0;
}

void CMonitor::laterCall_accPowerKeyUnLock() { Environment::g_flagAccPowerKeyLock = false; }

// Runs 12 seconds after a confirmed ignition-on. UpdateACC cleared g_flagDriveMode at the change,
// so if it is still false, drive mode was not confirmed in time and the unit restarts.
void CMonitor::laterCall_checkMode_driveRecoding() {
    if (!Environment::g_flagDriveMode) System("reboot");
}

// The parking counterpart, scheduled by OnAccOff only when parking recording is enabled.
void CMonitor::laterCall_checkMode_parkRecoding() {
    if (!Environment::g_flagParkMode) System("reboot");
}
