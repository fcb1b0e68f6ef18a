#pragma once
// The handle of a decoded picture that stays in the hardware decoder's buffer: the buffer
// (CPU address, DMA descriptor, size, the decoder's frame behind it), the decoder context
// that made it and the function that gives it back. The caller allocates the record zeroed
// and frees it; a decoder only fills it. A picture is released by calling free_func once
// (vpu_image_release does that), on any thread, and always before its decoder is closed.
// Pointer-wide fields: nothing may rely on the record's size.

#include "media/cvr_ffmpeg_shared.h"

struct DataBuffer_VPU_t;
typedef void (*free_mpp_mem)(const void* ctx, DataBuffer_VPU_t* handle);

struct DataBuffer_VPU_t {
    DataBuffer_t image_buf;   // phy_fd > 0: the picture can be handed to the display
    void* rkdec_ctx;          // passed back to free_func
    free_mpp_mem free_func;
};

typedef DataBuffer_VPU_t* image_handle;

// Gives the picture back when the handle holds one, and clears the handle, so that a
// second call does nothing. The record itself stays the caller's.
inline void vpu_image_release(image_handle h) {
    if (!h) return;
    if (h->free_func) h->free_func(h->rkdec_ctx, h);
    *h = DataBuffer_VPU_t{};
}
