#include "camera/units/nv12_display.h"

#include "camera/units/unit_name.h"

NV12_Display::NV12_Display(Video* v) : StreamPUBase("NV12_Display", true, true), video(v) {
    mName = camera_unit_name(mStr, "NV12_Display", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
NV12_Display::~NV12_Display() { stop(); }
