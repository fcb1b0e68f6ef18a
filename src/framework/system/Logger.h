#pragma once
// The event log: one line per notable event of the device, appended to a text file on the
// card so that it outlives power cycles. Any thread may call the static Write; lines are
// written only while the card is mounted and are lost otherwise. The singleton thread of
// the class exists for the main task but does no logging work of its own.

#include "framework/base/Thread.h"

#include <memory>
#include <mutex>
#include <string>

class CClockTimer;

class logger : public CThread {
public:
    ~logger() override;
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    // Appends "STAMP [TAG         ] TEXT\n" (UTC stamp, tag padded to 12) under the log's
    // lock. Control characters of the tag and the text become '?', so that outside text
    // (a GPS sentence, a file name) can never end a line early and forge another one.
    static void Write(const std::string& tag, const std::string& text);
    // Appends a finished line as it is, with no lock of its own; callers go through the
    // form above.
    static void Write(const std::string& line);
    // The current time in UTC, "%Y/%m/%d %H:%M:%S".
    static std::string Timestamp();
    // The start line, "BOOTUP" "V:3.05.03 LOGGING START"; called once after the card mounts.
    static void On();
    // The singleton, constructed and started on the first call.
    static logger* get();

    // A constant, so that a line written during another module's static set-up already
    // knows where to go.
    static constexpr const char* logfile = "/mnt/sdcard/Configs/vexmora.log";

protected:
    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;

private:
    logger();

    std::unique_ptr<CClockTimer> m_pTimer;

    static std::mutex guard;
    static logger* m_pLogger;
};
