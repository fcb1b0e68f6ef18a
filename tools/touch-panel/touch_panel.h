#pragma once
// A simulated touch panel: a pty whose slave stands at dev/input/ts0 of a sandbox root, and
// the panel's serial packets written to its master, five bytes each: {0x80 | touching,
// x >> 7, x & 0x7f, y >> 7, y & 0x7f}, as tslib's touchkit module reads them. The panel is
// mounted as on the device: a screen point (x, y) of the 480 x 320 user interface is the
// panel point (y, 479 - x), and the panel reads raw = 4 x panel + 64. Host paths throughout;
// one thread uses an object at a time.

#include <string>

// The calibration that maps this panel's raw readings back onto its points (tslib's
// pointercal order: a1 a2 a0 a4 a5 a3 a6).
constexpr int kTouchPanelCalibration[7] = {16384, 0, -1048576, 0, 16384, -1048576, 65536};

class CTouchPanel {
public:
    CTouchPanel() = default;
    ~CTouchPanel();
    CTouchPanel(const CTouchPanel&) = delete;
    CTouchPanel& operator=(const CTouchPanel&) = delete;

    // Opens a pty, puts its slave in raw mode and links it at <root>/dev/input/ts0 in place of
    // what stood there. false, with a message, when that fails.
    bool Attach(const std::string& root);
    // Removes the link and puts the regular file back (a panel not attached); closes the pty.
    void Detach();
    bool Attached() const { return m_Master >= 0; }
    const std::string& SlavePath() const { return m_Slave; }

    static void ScreenToRaw(int x, int y, int* rx, int* ry);

    bool Raw(int rx, int ry, int pressure);   // one packet; touching while pressure > 0
    bool Press(int x, int y);                 // one pressed sample at a screen point
    bool Release();                           // the release at the last point
    bool Tap(int x, int y);                   // five pressed samples 10 ms apart, the release

    // One line: "tap X Y", "press X Y", "release" or "raw X Y P". A malformed line writes
    // nothing and gives false with *error set.
    bool Command(const std::string& line, std::string* error);

private:
    bool Packet(bool touching, int rx, int ry);

    int m_Master = -1;
    int m_SlaveFd = -1;
    std::string m_Slave;
    std::string m_Link;
    int m_LastX = 0, m_LastY = 0;   // raw
};
