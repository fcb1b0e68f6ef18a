#include "camera/units/h264_encode.h"

#include "camera/units/unit_name.h"

#include <cstdlib>

H264_Encode::H264_Encode(Video* v) : StreamPUBase("H264_Encode", true, true), video(v) {
    mName = camera_unit_name(mStr, "H264_Encode", v->deviceid);
}

H264_Encode::~H264_Encode() {
    // The unit's thread may still be in processFrame until it is stopped.
    stop();
    std::free(spspps);
}
