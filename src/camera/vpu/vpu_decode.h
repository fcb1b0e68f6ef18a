#pragma once
// The hardware JPEG decoder: one record decodes pictures of one size (a USB camera's
// MJPEG frames, the player's still pictures) into a caller's ION buffer, which must hold
// align16(width) x align16(height) x 2 bytes (room for 4:2:2). The picture is written
// semi-planar at those strides; fmt tells which layout the last picture got. A record is
// used by one thread at a time.

#include "mpp/mpp_api.h"
#include "mpp/mpp_buffer_group.h"

#include <cstdint>

struct vpu_decode {
    int in_width;          // the picture size
    int in_height;
    int32_t pkt_size;      // size of the last input
    MppCtx mpp_ctx;
    MppApi* mpi;
    MppBufferGroup memGroup;   // the decoder's own ION buffers
    MppFrameFormat fmt;    // of the last decoded picture
};

// 0, or the coder's error (-1 for a context that cannot be made, MPP_ERR_NOMEM without a
// frame description).
int vpu_decode_jpeg_init(vpu_decode* decode, int width, int height);
// Decodes in_size bytes at in_data into the ION buffer out_fd (at out_data); without a
// buffer (out_fd below 1) the picture is decoded and dropped. 0; -2 for an empty input, -3
// for no input; -1 for a picture that does not decode or whose size is not the decoder's
// (nothing is written then); or the coder's error. A picture in a layout other than 4:2:0
// or 4:2:2 still gives 0, after "No support USB JPEG decode format!".
int vpu_decode_jpeg_doing(vpu_decode* decode, void* in_data, int32_t in_size, int out_fd, void* out_data);
// Destroys the context and gives the buffer group back; the destroy result.
int vpu_decode_jpeg_done(vpu_decode* decode);
