#pragma once
// Buffers of the video coder library. An imported buffer wraps memory the caller owns (an
// ION frame buffer: its address, size and descriptor) without copying; putting the handle
// back never frees that memory. An import by descriptor alone (no address) maps the
// descriptor for the handle's life. A buffer the library allocates is freed by its last put.

#include "mpp/mpp_types.h"

typedef enum {
    MPP_BUFFER_TYPE_NORMAL = 0,
    MPP_BUFFER_TYPE_ION = 1,
    MPP_BUFFER_TYPE_DRM = 3,
} MppBufferType;

typedef struct MppBufferInfo_t {
    MppBufferType type;
    size_t size;
    void* ptr;
    void* hnd;
    int fd;
    int index;
} MppBufferInfo;

// group may be null (the only form the recorder uses).
MPP_RET mpp_buffer_import_with_tag(MppBufferGroup group, MppBufferInfo* info, MppBuffer* buffer,
                                   const char* tag, const char* caller);
MPP_RET mpp_buffer_get_with_tag(MppBufferGroup group, MppBuffer* buffer, size_t size,
                                const char* tag, const char* caller);
MPP_RET mpp_buffer_put_with_caller(MppBuffer buffer, const char* caller);
MPP_RET mpp_buffer_inc_ref_with_caller(MppBuffer buffer, const char* caller);
void* mpp_buffer_get_ptr_with_caller(MppBuffer buffer, const char* caller);
int mpp_buffer_get_fd_with_caller(MppBuffer buffer, const char* caller);
size_t mpp_buffer_get_size_with_caller(MppBuffer buffer, const char* caller);

#define mpp_buffer_import(buffer, info) \
    mpp_buffer_import_with_tag(nullptr, info, buffer, MODULE_TAG, __FUNCTION__)
#define mpp_buffer_get(group, buffer, size) \
    mpp_buffer_get_with_tag(group, buffer, size, MODULE_TAG, __FUNCTION__)
#define mpp_buffer_put(buffer) mpp_buffer_put_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_inc_ref(buffer) mpp_buffer_inc_ref_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_get_ptr(buffer) mpp_buffer_get_ptr_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_get_fd(buffer) mpp_buffer_get_fd_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_get_size(buffer) mpp_buffer_get_size_with_caller(buffer, __FUNCTION__)

// Handles alive in the process (imports and allocations not yet put back); tests check
// that every path puts back what it took.
int mpp_buffer_live_count();
