#pragma once
// The GPS receiver ("CGps"): owns the module's serial port (/dev/ttyS1, 9600 8N1, raw), reads
// NMEA sentences byte by byte, has each one parsed into its fix record and publishes speed
// (whole km/h), position and UTC date and time in SysStatus. In drive, with the GPS control
// on, it runs the fix state machine: a fix counts after more than 5 s of fix reports, is
// dropped after more than 5 s without one, the first of a power-on is announced, and at each
// new fix the RTC is compared with GPS time; more than a minute apart in drive, the
// encoder-control task is asked to stop recording so that the clock can be set.
// A sentence whose checksum is present and wrong still counts for the fix and its position
// and speed are published, but its time is never used: not for the date, nor for the clock.
// The device task creates, starts and deletes the one receiver; holds and losses are counted
// on the sensors' monotonic clock (sensor_clock.h).

#include "framework/base/Serial.h"
#include "framework/base/Thread.h"
#include "recorder/device/nmea_parse.h"

#include <linux/rtc.h>
#include <memory>
#include <poll.h>

class CGps : public CThread, public CSerial {
public:
    CGps();
    CGps(const char* port, _tagSerialBaudrateType baud, _tagSerialDatabitsType bits, bool line);
    ~CGps() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;

    // Assembles at most one sentence from the port: 1 when one was parsed (its change mask in
    // *mask), else 0 (a partial sentence stays for the next call).
    int OnReceive(unsigned* mask);
    // Publishes the fix record into SysStatus by the mask. 0.
    int OnParse(unsigned mask);
    // The fix state machine, for one pass (mask 1: a time-out or nothing changed).
    void Monitor(unsigned mask);
    // Compares the RTC with the fix's time: 1 when the comparison ran to its end.
    int TimeAdapted();
    void OnSpeedCamera(unsigned) {}
    // Milliseconds of the sensors' clock, in 32 bits (compare differences only).
    static unsigned getClock();
    // 1 with the RTC's time in t, 0 when it cannot be read (t left as it was).
    static int rtcRead(struct rtc_time& t);

    // Position helpers: metres and degrees from the published position.
    int getDistance(double lat, double lon);
    int getBearing(double lat, double lon);
    int isBearing(int a, int b);
    int getCourse(int heading);

    void SetClassname(const char* name);
    const char* GetClassname() const { return CThread::GetClassname(); }

private:
    void Construct();
    // One sentence into the fix record: its change mask.
    unsigned Parse(const char* line);
    void AcceptFix(unsigned now, unsigned mask);
    void LoseFix();
    // Waits out what is left of a pass of 1000 ms that began at start_ms.
    void WaitOutPass(int64_t start_ms);

    std::unique_ptr<struct pollfd> m_pPoll;
    std::unique_ptr<char[]> m_pLine;
    gps_fix_record m_Nmea{};
    bool m_bTimeAdapted = false;
    // The sentence just parsed carried a wrong checksum: its time is not to be used.
    bool m_bUntrusted = false;
    // The last read ended the port's input (end of file or an error, not "no data yet").
    bool m_bPortEnded = false;
    // Kept by the receiver (one exists): the sentence's write position, the fix hold and its
    // start, and a pending format seen by a run.
    int m_nOffset = 0;
    int m_nTrigger = 0;
    unsigned m_nTriggerStart = 0;
    bool m_bFormatSeen = false;
};
