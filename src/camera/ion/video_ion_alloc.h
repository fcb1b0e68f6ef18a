#pragma once
// ION frame buffers: physically contiguous memory shared with the scaler, the coders and
// the frame buffer by a descriptor, mapped into the process. A record is owned by one user
// at a time; it must hold client -1 and fd -1 before its first allocation (VIDEO_ION_INIT),
// and video_ion_free leaves it so again.

#include "ion/video_ion.h"

#include <cstddef>

// align16(width) x align16(height) x num / den bytes. 0, or -1 after a message; a record
// that still holds a buffer (client >= 0) is refused and left untouched.
int video_ion_alloc_rational(video_ion* ion, int width, int height, int num, int den);
// One NV12 picture (3 / 2).
int video_ion_alloc(video_ion* ion, int width, int height);
// 0, or the error of freeing the ION handle. Harmless on an empty record.
int video_ion_free(video_ion* ion);
// NV12 black for a w x h frame: w x h bytes of 16, then w x h / 2 of 128.
void video_ion_buffer_black(video_ion* ion, int w, int h);
void video_ion_buffer_black_ext(video_ion* ion);
// Maps a shared ION descriptor readable and writable, locked in memory, or unlocked when the
// host's lock limit refuses; MAP_FAILED as mmap gives it.
void* video_ion_map_shared(int fd, size_t size);
