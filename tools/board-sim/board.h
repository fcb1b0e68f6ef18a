#pragma once
// The simulated board: the ignition line and the supply count (reported once a second to the
// board input, and kept in the driver's attributes), the thermistor, the G-sensor's records,
// the GPS module, kernel uevents, the RTC and the card's presence. Steps come as words
// ("acc off", "gsensor spike z 400", ...) from a script and from standard input; Check says
// whether a step can be carried out, Run carries it out. Any thread may run a step.

#include "gps_feeder.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Words = std::vector<std::string>;

class Board {
public:
    Board() = default;
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Lays out the default board (unless bare) and starts the reports and the GPS module.
    bool Start(bool bare);
    void Stop();

    // "" when the step can be carried out, else why not.
    std::string Check(const Words& step) const;
    // Carries a checked step out. false when it failed. "end" calls on_end.
    bool Run(const Words& step);
    void OnEnd(std::function<void()> fn) { m_OnEnd = std::move(fn); }

private:
    void Reports();
    bool Report();
    bool WriteAttribute(const char* name, const std::string& value);
    bool AppendGsensor(int x, int y, int z);
    bool SendUevent(const std::string& datagram);
    time_t DefaultUtc() const;

    std::mutex m_Mutex;
    bool m_Reporting = false;
    int m_Acc = 1;
    int m_Count = 320;
    int m_Level[3] = {0, 0, 256};
    int m_Input = -1;
    GpsFeeder m_Gps;
    std::atomic<bool> m_Quit{false};
    std::thread m_Reporter;
    std::thread m_Ready;
    std::function<void()> m_OnEnd;
};
