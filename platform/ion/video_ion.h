#pragma once
// The record of one ION frame buffer, shared by the program's allocator (camera/ion) and the
// platform libraries that hand out such buffers (the frame buffer's layers). It holds
// client -1 and fd -1 while it holds no buffer.

#include "ion/ion.h"

#include <cstddef>

struct video_ion {
    int client;                 // ION client; -1 when the record holds no buffer
    int width;                  // the frame size asked for
    int height;
    void* buffer;               // process mapping; null when unmapped
    int fd;                     // shared descriptor; -1 when none
    ion_user_handle_t handle;   // 0 when none
    size_t size;                // bytes allocated
    unsigned long phys;
};

#define VIDEO_ION_INIT {-1, 0, 0, nullptr, -1, 0, 0, 0}
