#pragma once
// A processing unit's name for one camera: its class name followed by the camera's device
// id, written into the unit's own buffer. The unit then goes by it, and so does its thread.

#include <cstddef>
#include <cstdio>

template <size_t N>
inline const char* camera_unit_name(char (&buf)[N], const char* base, int deviceid) {
    snprintf(buf, N, "%s%d", base, deviceid);
    return buf;
}
