#include "camera/units/nv12_ts.h"

#include "camera/units/unit_name.h"

NV12_TS::NV12_TS(Video* v) : StreamPUBase("NV12_TS", true, true), video(v) {
    mName = camera_unit_name(mStr, "NV12_TS", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
NV12_TS::~NV12_TS() { stop(); }
