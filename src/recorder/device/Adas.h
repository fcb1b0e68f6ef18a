#pragma once
// The driver-assistance warning logic: turns the vehicles of each detection result into the
// forward-collision warning (a vehicle in the driving lane while the car moves at or above
// the configured speed) and the front-vehicle-departure warning (the car stopped behind a
// vehicle that then drives off), and keeps the per-frame result record the desktop draws.
// The driver-assistance unit owns one and calls Process from its worker thread only; the
// settings, the status record and the lane finder's records are read without a lock, and the
// desktop copies the result record without one.

#include "dpp/dpp_types.h"
#include "recorder/device/lanefind.h"

enum ADAS_STATUS {
    ADAS_READY = 0,
    ADAS_FCWS_APPEAR = 1,
    ADAS_FVDW_APPEAR = 2,
    ADAS_VANISH = 3,
};

// The controller that follows the apparent size of the vehicle ahead after a stop.
struct pids {
    bool valid;
    double dt;
    double Kp;
    double Kd;
    double Ki;
    double pre_error;
    double integral;
    double setpoint;
};

struct adas_img {
    int x;
    int y;
    int width;
    int height;
};

struct adas_fcw {
    int alert;        // always 0
    float distance;   // from the analysis; 0.0 for an object tested and found outside the lane
    adas_img img;     // the box in 480 x 320 screen coordinates
};

struct adas_process_output {
    int inside;       // 1 when an object lies in the lane area
    int idx_inside;
    int fcw_count;    // objects in the last result, 0 to 8
    adas_fcw fcw_out[8];
};

class CAdas {
public:
    CAdas();
    ~CAdas();
    CAdas(const CAdas&) = delete;
    CAdas& operator=(const CAdas&) = delete;

    // One evaluation of a detection result.
    void Process(adas_output* output);
    // The result record, shared by every instance.
    static adas_process_output* getOutput();

    void pid_init(double setpoint);
    void set_pid_valid(bool valid);
    double pid(double setpoint, double value);
    // Strictly inside the triangle of pts[1], pts[4] and pts[3]; a point on an edge is not.
    bool isInside(int x, int y, CvPoint* pts);

    // The state handlers; size is the apparent size of the object in the lane area.
    void OnReady(double size);
    void OnFcwsAppear(double size);
    void OnFvdwAppear(double size);
    void OnVanish(double size);

    ADAS_STATUS getStatus() const { return m_Status; }
    const pids& getPids() const { return m_Pids; }
    int getPrvGpsSpeed() const { return prvGpsSpeed; }

private:
    // The lane area: the four lane points and the apex on row 0.
    void laneArea(CvPoint pts[5]);

    ADAS_STATUS m_Status;
    pids m_Pids;
    int prvGpsSpeed;
    static adas_process_output m_output;
};

// The warning speed in km/h of the adasSpeed setting: 50, 60 or 70 (3 gives 50).
int adasSpeedThreshold(int setting);
// Tells the desktop of a warning of `kind` (ADAS_LDWS ... ADAS_LDWS_RIGHT), unless the
// screen is off for heat, and queues its prompt.
void adasWarn(int kind, const char* prompt);
