/*
 * Watches the accelerometer for jolts. Run takes the absolute change from the previous sample and
 * gives it to Analyze, which keeps five per axis and compares their spread with the threshold in
 * force; OnHit then chooses between a collision request and a dual save. The time of the last
 * collision lives in Run and is passed by reference, so it starts from 0 with each run. The device
 * is opened in OnCreate and closed in OnExit, so sampling after an exit needs OnCreate again.
 */
#include "recorder/device/Gsensor.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/files.h"
#include "framework/base/Task.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/tools/Tools.h"
#include "recorder/device/bounded_index.h"
#include "recorder/device/input_device.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/MainTask.h"
#include "recorder/tasks/TaskCommands.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/device/Gsensor";
constexpr const char* kDevice = "/dev/bma250";
constexpr unsigned long kReadRequest = 0x80064201;   // read, 6 bytes: x, y, z
constexpr int kSamplePeriodMs = 50;
constexpr int kRing = 5;
constexpr unsigned long kCollisionGapS = 5;
constexpr int kDualSaveLockMs = 61000;
constexpr float kSpreadStartMin = 512;

// Thresholds of the change spread, by sensitivity: drive (0 is off) and park.
constexpr float kDriveThreshold[] = {0, 350, 300, 220, 140, 60};
constexpr float kParkThreshold[] = {60, 50, 40, 30, 20};
// Higher than each drive threshold, as kParkHigh is for park, so a very strong hit has also passed
// the ordinary test.
constexpr float kDriveHigh = 370;
constexpr float kParkHigh = 200;
constexpr size_t kDriveLevels = sizeof kDriveThreshold / sizeof kDriveThreshold[0];
constexpr size_t kParkLevels = sizeof kParkThreshold / sizeof kParkThreshold[0];

bool above(float limit, const _Axis& spread) {
    return limit < spread.x || limit < spread.y || limit < spread.z;
}

bool file_mode_takes_collisions(int mode) {
    return mode == ENV_MODE_NORMAL || mode == ENV_MODE_PARK || mode == ENV_MODE_MOTION;
}

// The raw axis as the data track keeps it: the remainder of a truncating division by 256.
double data_track_axis(short raw) { return static_cast<double>(raw % 256); }

void spread_of(const float ring[kRing], float* lo, float* hi) {
    *lo = kSpreadStartMin;
    *hi = 0;
    for (int i = 0; i < kRing; ++i) {
        if (ring[i] > *hi) *hi = ring[i];
        if (ring[i] < *lo) *lo = ring[i];
    }
}
}  // namespace

CGsensor::CGsensor() { OnCreate(); }

CGsensor::~CGsensor() {
    // The thread is ended first, as it reads through m_fd.
    OnDestroy();
    Close();
}

int CGsensor::OnCreate() {
    CThread::OnCreate();
    SetClassname(kPath);
    // Opened only when no descriptor is held, so a repeated call does not leak one. A failed open
    // is not reported here; ReadSample then returns false.
    if (m_fd < 0) m_fd = board_open(kDevice, O_RDONLY);
    m_bFull = false;
    m_nIndex = 0;
    memset(m_RingX, 0, sizeof m_RingX);
    memset(m_RingY, 0, sizeof m_RingY);
    memset(m_RingZ, 0, sizeof m_RingZ);
    return 0;
}

void CGsensor::OnDestroy() { CThread::OnDestroy(); }

int CGsensor::OnInit() { return CThread::OnInit(); }

int CGsensor::OnExit() {
    Close();
    return CThread::OnExit();
}

void CGsensor::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

int CGsensor::Open(String name) { return input_device_find(name.c_str(), 255); }

bool CGsensor::ReadSample(short raw[3]) {
    return m_fd >= 0 && board_ioctl(m_fd, kReadRequest, raw) == 0;
}

void CGsensor::Run() {
    short previous[3] = {};
    // Gives the first change a real sample to be measured from instead of zero.
    ReadSample(previous);
    CThread::Sleep(kSamplePeriodMs);
    unsigned long lastCollision = 0, now = 0;
    SysStatus* status = getSysStatus();
    while (!m_bQuit) {
        short raw[3];
        if (!ReadSample(raw)) {
            // No device (or none answering): wait a period rather than spin.
            CThread::Sleep(kSamplePeriodMs);
            continue;
        }
        // The remainder keeps the sign: 300 is published as 44 and -300 as -44. The detection
        // below works on the full raw values.
        status->accX = data_track_axis(raw[0]);
        status->accY = data_track_axis(raw[1]);
        status->accZ = data_track_axis(raw[2]);
        _Axis change = {std::fabs(static_cast<float>(previous[0] - raw[0])),
                        std::fabs(static_cast<float>(previous[1] - raw[1])),
                        std::fabs(static_cast<float>(previous[2] - raw[2]))};
        Analyze(&change, lastCollision, now);
        memcpy(previous, raw, sizeof previous);
        CThread::Sleep(kSamplePeriodMs);
    }
}

int CGsensor::Analyze(_Axis* change, unsigned long& lastCollision, unsigned long& now) {
    const SysParam* param = getSysParam();
    float thr, high;
    if (isOperDrive()) {
        // A setting past the table acts as its last entry; drive's first entry is "off".
        const size_t level = bounded_index(param->sensDrive, kDriveLevels, 0);
        if (level == 0) return 0;
        thr = kDriveThreshold[level];
        high = kDriveHigh;
    } else {
        thr = kParkThreshold[bounded_index(param->sensPark, kParkLevels, 0)];
        high = kParkHigh;
    }
    m_RingX[m_nIndex] = change->x;
    m_RingY[m_nIndex] = change->y;
    m_RingZ[m_nIndex] = change->z;
    // The first five samples only fill the rings; the spread is judged from the sixth on, so the
    // initial zeros do not count as samples.
    if (!m_bFull) {
        if (m_nIndex == kRing - 1) m_bFull = true;
    } else {
        // The spread answers to a sudden jolt, not to even shaking: changes of 5, 8, 400, 12, 6
        // give 395, while 300, 310, 305, 300, 302 give 10.
        spread_of(m_RingX, &m_Min.x, &m_Max.x);
        spread_of(m_RingY, &m_Min.y, &m_Max.y);
        spread_of(m_RingZ, &m_Min.z, &m_Max.z);
        m_Spread = {m_Max.x - m_Min.x, m_Max.y - m_Min.y, m_Max.z - m_Min.z};
        if (thr != 0 && getSysStatus()->bufferReady && above(thr, m_Spread)) OnHit(high, lastCollision, now);
    }
    m_nIndex = (m_nIndex + 1) % kRing;
    return 0;
}

void CGsensor::OnHit(float high, unsigned long& lastCollision, unsigned long& now) {
    now = static_cast<unsigned long>(board_time(nullptr));
    // Whole seconds: after a collision at 10, a hit at 15 is ignored and one at 16 is taken. If
    // the clock is set back, the unsigned difference wraps to a large value and the hit is taken.
    if (now - lastCollision <= kCollisionGapS || Environment::g_confirmAccOn || Environment::g_confirmAccOff) return;
    const bool is_high = above(high, m_Spread);
    if (file_mode_takes_collisions(Environment::GetMode())) {
        CEndecoder* encoder = CMainTask::GetEncoder();
        // lastCollision is not updated here, so the next hit can try again.
        if (!encoder) return;
        DBG_INFO(kPath, "Collision: GX=%3.3f GY=%3.3f GZ=%3.3f", m_Spread.x, m_Spread.y, m_Spread.z);
        *m_bHighLock = is_high;
        // Set before the request is queued, so the strength is already there when the command is
        // handled.
        Environment::m_FlagHighColli = is_high;
        encoder->QMessage(CMD_ENCORD_COLLISION, 0);
        lastCollision = static_cast<unsigned long>(board_time(nullptr));
        return;
    }
    // An event file is being written (or none): a very strong hit keeps it twice, once per
    // 61 seconds, unless the file itself came from a strong hit.
    if (Environment::m_FlagHighColli || *m_bHighLock || !is_high) return;
    DBG_INFO(kPath, "m_fmagDualSaveLock == false!!!");
    *m_bHighLock = true;
    Environment::g_FlagHighSecondColli = true;
    CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_DUALSAVE, 0, 0, 0);
    // The unlock captures this copy instead of the detector: the flag lives until its last owner
    // is gone, so it can still be written after the detector is deleted.
    std::shared_ptr<std::atomic<bool>> lock = m_bHighLock;
    later(kDualSaveLockMs, true, [lock] { *lock = false; });
}

void CGsensor::laterCall_LockHighCollisionGSensor(int) { *m_bHighLock = false; }
