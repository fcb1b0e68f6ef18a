#pragma once
// The hardware JPEG encoder of NV12 pictures. One record is one encoder of a fixed picture
// size; it keeps its output ION buffer and packet between pictures, so the last picture
// stays readable at enc_out_data for enc_out_length bytes until the next encode on the same
// record. A record is used by one thread at a time; the photo path hands a record to its
// save thread only while the encoding side leaves it alone.

#include "camera/ion/video_ion_alloc.h"
#include "mpp/mpp_api.h"

#include <cstdint>

struct vpu_encode {
    MppCtx mpp_ctx;
    MppApi* mpi;
    int width;
    int height;
    video_ion jpeg_enc_out;   // receives the JPEG data: width x height x 3 / 2 bytes
    uint8_t* enc_out_data;    // the last picture (jpeg_enc_out's address), or null
    uint32_t enc_out_length;  // its length in bytes
    MppPacket packet;         // bound to the output buffer
};

// Sets an encoder up for width x height NV12 at quantiser quant (0 coarsest to 10 finest).
// 0 or -1; a failure leaves what was made in the record for vpu_nv12_encode_jpeg_done.
int vpu_nv12_encode_jpeg_init_ext(vpu_encode* encode, int width, int height, int quant);
// The same at quantiser 10.
int vpu_nv12_encode_jpeg_init(vpu_encode* encode, int width, int height);
// Encodes one picture of src_size bytes: the ION buffer src_fd when it is 1 or more
// (imported, not copied), else the memory at srcbuf (copied). 0, with the picture at
// enc_out_data (none when the coder handed out no task), -3 without either source, or the
// coder's error.
int vpu_nv12_encode_jpeg_doing(vpu_encode* encode, void* srcbuf, int src_fd, size_t src_size);
// Releases the packet, the coder context and the output buffer; null is ignored.
void vpu_nv12_encode_jpeg_done(vpu_encode* encode);
