#include "camera/units/mjpg_nv12.h"

#include "camera/units/unit_name.h"

MJPG_NV12::MJPG_NV12(Video* v) : StreamPUBase("MJPG_NV12", true, false), video(v) {
    mName = camera_unit_name(mStr, "MJPG_NV12", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
MJPG_NV12::~MJPG_NV12() { stop(); }
