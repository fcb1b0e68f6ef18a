#include "camera/units/yuyv_nv12_stream.h"

YUYV_NV12_Stream::YUYV_NV12_Stream(Video* v) : StreamPUBase("YUYV_NV12", true, false), video(v) {}

// The unit's thread may still be in processFrame until it is stopped.
YUYV_NV12_Stream::~YUYV_NV12_Stream() { stop(); }
