#pragma once
// The G-sensor collision detector ("Gsensor"): samples the accelerometer (/dev/bma250) every
// 50 ms, publishes the raw axes in SysStatus for the recordings' sensor-data track, and finds
// collisions: per axis it keeps the absolute changes between successive samples over the last
// five, and when the spread of those (largest minus smallest) on any axis is above the
// threshold of the drive or park sensitivity, it asks the encoder-control task for a
// collision file, at most once per more than 5 seconds and only while a normal, parking or
// motion file is written. A very strong hit during another file asks the desktop for a
// dual save instead. The device task creates, starts and deletes it.

#include "framework/base/String.h"
#include "framework/base/Thread.h"

#include <atomic>
#include <memory>

struct _Axis {
    float x;
    float y;
    float z;
};

class CGsensor : public CThread {
public:
    CGsensor();
    ~CGsensor() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;

    // Stores one sample's change and runs the detection. lastCollision is the second of the
    // last queued collision (updated here); now receives the second of a hit. 0.
    int Analyze(_Axis* change, unsigned long& lastCollision, unsigned long& now);
    // The end of the 61-second lock on dual saves.
    void laterCall_LockHighCollisionGSensor(int);
    void Close();
    // The descriptor of the input device of that name under /dev/input, or -1.
    int Open(String name);

private:
    // One sample: x, y, z raw. false when the device does not answer.
    bool ReadSample(short raw[3]);
    // A hit of a spread above the threshold: the collision request or the dual save.
    void OnHit(float high, unsigned long& lastCollision, unsigned long& now);

    int m_fd = -1;
    // Shared with the unlock that runs 61 s later on a thread of its own, which may outlive
    // the detector.
    std::shared_ptr<std::atomic<bool>> m_bHighLock = std::make_shared<std::atomic<bool>>(false);
    bool m_bFull = false;
    int m_nIndex = 0;
    float m_RingX[5] = {};
    float m_RingY[5] = {};
    float m_RingZ[5] = {};
    _Axis m_Min{}, m_Max{}, m_Spread{};
};
