#include "camera/units/nv12_encode.h"

#include "camera/units/unit_name.h"

NV12_Encode::NV12_Encode(Video* v) : StreamPUBase("NV12_Encode", true, true), video(v) {
    mName = camera_unit_name(mStr, "NV12_Encode", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
NV12_Encode::~NV12_Encode() { stop(); }
