#pragma once
// Buffer groups of the video coder library: a decoder takes its input and scratch buffers
// from a group of its own. Here a group only names the kind of memory its buffers are; a
// buffer taken with mpp_buffer_get from a group is library memory like one taken without,
// freed by its last put whether or not the group is still there.

#include "mpp/mpp_buffer.h"

typedef enum {
    MPP_BUFFER_INTERNAL = 0,   // the library allocates the group's buffers
    MPP_BUFFER_EXTERNAL = 1,   // the caller commits buffers of its own
} MppBufferMode;

MPP_RET mpp_buffer_group_get(MppBufferGroup* group, MppBufferType type, MppBufferMode mode,
                             const char* tag, const char* caller);
MPP_RET mpp_buffer_group_put(MppBufferGroup group);

#define mpp_buffer_group_get_internal(group, type) \
    mpp_buffer_group_get(group, type, MPP_BUFFER_INTERNAL, MODULE_TAG, __FUNCTION__)

// Groups alive in the process (for leak checks in tests).
int mpp_buffer_group_live_count();
