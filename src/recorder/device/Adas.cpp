/*
 * Turns each frame's detected objects into boxes for the display and decides when to sound a
 * driving warning. Process scales the objects, finds the first one inside the lane triangle and
 * passes its apparent size to the handler of the current state. From ready, one warning sounds at
 * or above a speed threshold, and a stop arms another for when the object ahead shrinks or leaves
 * the lane. Both paths end in the vanish state, which resets to ready on a later frame. The output
 * is static, so all instances share it.
 */
#include "recorder/device/Adas.h"

#include "framework/base/Task.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/TaskCommands.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
constexpr int kMaxObjects = 8;
constexpr double kFvdwSlowSpeed = 5.0;
constexpr double kFvdwGainTrigger = 10.0;

// Keeps the count within the eight-entry arrays: -1 gives 0 and 12 gives 8.
int boundedCount(int count) { return count < 0 ? 0 : (count > kMaxObjects ? kMaxObjects : count); }

// Scales from 640 x 360 to 480 x 320. Multiplying before dividing keeps the integer result exact
// to a pixel: x 320 gives 240.
adas_img toScreen(const odt_object& o) {
    return {o.x * 480 / 640, o.y * 320 / 360, o.width * 480 / 640, o.height * 320 / 360};
}

// The object's centre in the lane finder's 400 x 240 view.
CvPoint centreInLaneView(const odt_object& o) {
    // For example, x 320 and width 64 give 200 plus half of 40, so 220.
    return {o.x * 400 / 640 + (o.width * 400 / 640) / 2, o.y * 240 / 360 + (o.height * 240 / 360) / 2};
}

// The side of a square with 90% of the box's area, cut to a whole number: 100 x 100 gives 94.
double apparentSize(const adas_img& box) {
    const float area = static_cast<float>(box.width * box.height) * 0.9f;
    return static_cast<int>(std::sqrt(static_cast<double>(static_cast<int>(area))));
}

bool hasFix() { return getSysStatus()->gpsStatus != 0; }
double gpsSpeed() { return getSysStatus()->gpsSpeed; }
}  // namespace

adas_process_output CAdas::m_output;

int adasSpeedThreshold(int setting) {
    static const int kThresholds[] = {50, 60, 70, 50};
    // The mask keeps any setting inside the table: 5 reads entry 1, which is 60.
    return kThresholds[setting & 3];
}

void adasWarn(int kind, const char* prompt) {
    // The mode suppresses only the on-screen notice; the sound is sent either way.
    if (Environment::m_ThermalLCDMode == 0)
        CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_ADAS_CATION, TYPE_WIFI, kind, 0);
    CSound::get()->Send(prompt, SND_ADAS);
}

CAdas::CAdas() : m_Status(ADAS_READY), m_Pids{}, prvGpsSpeed(0) {
    memset(&m_output, 0, sizeof m_output);
    pid_init(0);
}

CAdas::~CAdas() = default;

adas_process_output* CAdas::getOutput() { return &m_output; }

// Clears valid as well, so set_pid_valid must be called after this, as OnReady does.
void CAdas::pid_init(double setpoint) {
    m_Pids.dt = 0.1f;
    m_Pids.Kp = 0.01f;
    m_Pids.Kd = 0.01f;
    m_Pids.Ki = 0.45f;
    m_Pids.pre_error = 0;
    m_Pids.integral = 0;
    m_Pids.setpoint = setpoint;
    m_Pids.valid = false;
}

void CAdas::set_pid_valid(bool valid) { m_Pids.valid = valid; }

// Each call counts as one fixed step of 0.1. After pid_init(94), a first value of 84 gives error
// 10, integral 1 and output 0.1 + 0.45 + 1 = 1.55. The error stays in pre_error, where
// OnFvdwAppear reads it.
double CAdas::pid(double setpoint, double value) {
    const double error = setpoint - value;
    m_Pids.integral += m_Pids.dt * error;
    const double output =
        m_Pids.Kp * error + m_Pids.Ki * m_Pids.integral + m_Pids.Kd * (error - m_Pids.pre_error) / m_Pids.dt;
    m_Pids.pre_error = error;
    return output;
}

// The point is inside when it lies on the same side of all three edges, whichever way round the
// corners run. A point on an edge gives a zero and counts as outside.
bool CAdas::isInside(int x, int y, CvPoint* pts) {
    const CvPoint A = pts[1], B = pts[4], C = pts[3];
    const long l = static_cast<long>(A.y - y) * (B.x - A.x) + static_cast<long>(B.y - A.y) * (x - A.x);
    const long m = static_cast<long>(C.y - y) * (A.x - C.x) + static_cast<long>(A.y - C.y) * (x - C.x);
    const long n = static_cast<long>(B.y - y) * (C.x - B.x) + static_cast<long>(C.y - B.y) * (x - B.x);
    return (l > 0 && m > 0 && n > 0) || (l < 0 && m < 0 && n < 0);
}

void CAdas::laneArea(CvPoint pts[5]) {
    memcpy(pts, getSharePoint()->p, 4 * sizeof(CvPoint));
    CvPoint& L = pts[1];
    CvPoint& R = pts[3];
    if (!getLaneWarning()->stable) {
        // Until the lanes are learned, the region of interest of the settings stands in.
        const SysParam* set = getSysParam();
        L.x = set->roiSx * 480 / 640;
        R.x = set->roiWidth * 480 / 640;
    }
    // The apex sits midway between the lower corners at the top of the view: x 100 and 300 give
    // 200.
    pts[4] = {L.x + ((R.x - L.x) >> 1), 0};
}

void CAdas::Process(adas_output* output) {
    if (!output || !getSysStatus()->bufferReady) return;
    // The desktop draws fcw_count entries of eight, whatever the analysis reported.
    m_output.fcw_count = boundedCount(output->odt.count);
    bool inside = false;
    double size = 0;
    if (output->odt.valid) {
        CvPoint pts[5];
        laneArea(pts);
        for (int i = 0; i < m_output.fcw_count; ++i) {
            const odt_object& o = output->odt.objects[i];
            adas_fcw& entry = m_output.fcw_out[i];
            entry.distance = o.distance;
            entry.img = toScreen(o);
            entry.alert = 0;
            if (inside) continue;   // later objects keep their distance untested
            const CvPoint c = centreInLaneView(o);
            if (isInside(c.x, c.y, pts)) {
                // Not reset when no object is inside, so it means something only while inside is
                // 1.
                m_output.idx_inside = i;
                size = apparentSize(entry.img);
                inside = true;
            } else {
                entry.distance = 0.0f;
            }
        }
    }
    // Set before the state handlers run, because they read inside and fcw_count from the output.
    m_output.inside = inside ? 1 : 0;
    switch (m_Status) {
    case ADAS_READY:
        if (inside) OnReady(size);
        break;
    case ADAS_FCWS_APPEAR: OnFcwsAppear(size); break;
    case ADAS_FVDW_APPEAR: OnFvdwAppear(size); break;
    case ADAS_VANISH: OnVanish(size); break;
    }
}

void CAdas::OnReady(double size) {
    const SysNandParam* nand = getNandConfig();
    if (!hasFix()) return;
    const double speed = gpsSpeed();
    if (speed >= adasSpeedThreshold(nand->adasSpeed)) {
        if (nand->adasFcws == 0 && getLaneWarning()->stable) {
            printf("SOUND_FCWS\n");
            adasWarn(ADAS_FCWS, "fcws.wav");
            m_Status = ADAS_FCWS_APPEAR;
        }
    } else if (speed == 0 && prvGpsSpeed != 0) {
        // The car has just stopped behind the object: its size now is the set point.
        if (nand->adasFvdw == 0) {
            printf("SOUND_FVWS: speed: %3.3f\n", speed);
            pid_init(size);
            set_pid_valid(true);
            m_Status = ADAS_FVDW_APPEAR;
        }
    } else {
        printf("error\n");
    }
    // Cut to a whole number, so 0.6 is kept as 0 and a following 0 does not count as a new stop.
    prvGpsSpeed = static_cast<int>(speed);
}

void CAdas::OnFcwsAppear(double) {
    // Waits until no object at all is reported, not just none in the lane, so the warning does not
    // repeat while traffic stays in view.
    if (m_output.fcw_count == 0) m_Status = ADAS_VANISH;
}

void CAdas::OnFvdwAppear(double size) {
    const double speed = gpsSpeed();
    if (!m_output.inside) {
        printf("fvdw disappear trigger\n");
        if (speed == 0) adasWarn(ADAS_FVDW, "fvdw.wav");
        m_Status = ADAS_VANISH;
        return;
    }
    if (speed >= kFvdwSlowSpeed) {
        if (m_output.fcw_count == 0) m_Status = ADAS_VANISH;
        return;
    }
    if (!m_Pids.valid) {
        m_Status = ADAS_VANISH;
        return;
    }
    const double out = pid(m_Pids.setpoint, size);
    // pre_error now holds the set point minus the current size: from 94 down to 84 is 10 and
    // triggers. The controller's output is only printed.
    if (m_Pids.pre_error >= kFvdwGainTrigger) {
        printf("fvdw gain trigger: %3.3f\n", out);
        if (speed == 0) adasWarn(ADAS_FVDW, "fvdw.wav");
        m_Status = ADAS_VANISH;
    }
}

// Drops the old set point, so the next warning starts from fresh values.
void CAdas::OnVanish(double) {
    pid_init(0);
    m_Status = ADAS_READY;
}
