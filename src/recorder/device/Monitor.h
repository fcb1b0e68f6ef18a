#pragma once
// The vehicle monitor ("Monitor"): follows the ignition line and the supply voltage, which the
// board driver reports as events of the input device named "vexmora", and the board
// temperature, read every 6 seconds. It keeps the live values in SysStatus and decides: an
// ignition change that lasted more than 5 seconds restarts the pipeline for drive or park
// (or powers off when parking recording is off); a lost supply, or a parked battery below
// its cut-off, switches the device off at once; 100 °C turns the screen hot, 106 °C powers
// off. The device task creates, starts and deletes it; nothing else calls into it. Every
// interval is counted on the sensors' monotonic clock (sensor_clock.h).

#include "framework/base/String.h"
#include "framework/base/Thread.h"

#include <ctime>
#include <memory>
#include <poll.h>

enum THERMAL_TYPE {
    THERMAL_TSADC = 0,       // the SoC's sensor, its reading returned as it is
    THERMAL_THUM = 1,        // the board thermistor "thum"
    THERMAL_THERMTOP = 2,    // the board thermistor "thermtop"
};

class CMonitor : public CThread {
public:
    CMonitor();
    ~CMonitor() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;

    // The descriptor of the input device of that name under /dev/input, or -1.
    int Open(String name);
    void Close();
    // One read of the input device: 1 after a read, 0 after a failed or empty one.
    int OnReceive();
    void UpdateACC(int acc);
    void UpdateVoltage(int count);
    void UpdateThermal();
    // °C of a source; 0 for an unreadable attribute or another type.
    double getThermal(THERMAL_TYPE type);

    // The delayed checks of an ignition change (run by later, on threads of their own).
    static void laterCall_accPowerKeyUnLock();
    static void laterCall_checkMode_driveRecoding();
    static void laterCall_checkMode_parkRecoding();

private:
    // Before any report: so long ago that the first differing report is kept at once.
    static constexpr int64_t kLongAgo = -(int64_t(1) << 40);

    void OnAccOff();
    void OnAccOn();
    bool JackTest(double volts, int64_t now);
    bool ParkTest(double volts, int64_t now);
    // The two low-voltage switch-offs: the device cuts its own supply, without the main task.
    void SwitchOffLowVoltage(const char* text, double volts, bool jackout);
    void OverHeat();

    int m_fd = -1;
    std::unique_ptr<struct pollfd> m_pPoll;
    int64_t m_tJackOk = 0;        // second of the last reading that passed the cable test
    unsigned char m_bJackRing[3] = {};
    int64_t m_tParkOk = 0;        // second of the last reading that passed the parking test
    bool m_bParkOkSet = false;
    unsigned char m_bParkRing[3] = {};
    int m_nDummyStep = 0;
    int m_bMenuHold = 0;
    // Kept by the monitor (one exists): the second of the last report that agreed with the
    // kept ignition state, whether a supply reading was seen, the rings' next slots, and a
    // pending format seen by a run.
    int64_t m_StartTs = kLongAgo;
    bool m_bVoltageSeen = false;
    int m_nJackSlot = 0;
    int m_nParkSlot = 0;
    bool m_bFormatSeen = false;
};

// The thermistor's table lookup: the temperature of the first row, from -40 °C upward, whose
// threshold is below the reading; a reading at or below the hottest row's counts as 120 °C.
double thermistor_celsius(double reading);
