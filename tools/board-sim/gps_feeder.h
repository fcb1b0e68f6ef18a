#pragma once
// The GPS module of the simulated board: a pty held open for the whole run, its slave linked
// at /dev/ttyS1 under the root, and a thread that writes one epoch a second (an RMC and a
// GGA sentence, each ending in CR LF) for the mode set: no fix, off (silent), or a fix at a
// position and speed. Its UTC runs on from the time it was given.

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

class GpsFeeder {
public:
    GpsFeeder() = default;
    ~GpsFeeder();
    GpsFeeder(const GpsFeeder&) = delete;
    GpsFeeder& operator=(const GpsFeeder&) = delete;

    // Opens the pty and links its slave. false (with a line on stderr) when it cannot.
    bool Open();
    // Starts the epochs, silent until a mode is set.
    void Start();
    // Removes the link and closes the pty.
    void Close();

    void NoFix(time_t utc);
    void Off();
    void Fix(double lat, double lon, double knots, time_t utc, bool bad_checksum);

    // One epoch's sentences for the state at utc (for the checks of the sentences).
    static std::string Epoch(bool fix, double lat, double lon, double knots, time_t utc, bool bad_checksum);

private:
    enum class Mode { kOff, kNoFix, kFix };
    void Run();
    void SetUtc(time_t utc);
    time_t Utc() const;

    std::mutex m_Mutex;
    Mode m_Mode = Mode::kOff;
    double m_Lat = 0, m_Lon = 0, m_Knots = 0;
    bool m_BadChecksum = false;
    time_t m_Utc = 0;        // the module's time at m_UtcAtNs on the clock seam
    long long m_UtcAtNs = 0;
    int m_Master = -1;
    int m_Slave = -1;
    std::string m_Link;
    std::atomic<bool> m_Quit{false};
    std::thread m_Thread;
};
