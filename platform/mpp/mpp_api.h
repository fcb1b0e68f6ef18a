#pragma once
// Stands in for the board's hardware video coder library (create a context, configure it by
// control commands, encode by tasks). Backed here by libavcodec: libx264 for H.264 (one
// slice, one packet per frame inside the same call, each packet exactly one NAL unit, the
// SPS/PPS only as extra data), mjpeg for JPEG. The on-screen-display regions are blended
// into a private copy of each frame, never into the caller's buffer, and the motion records
// are computed from the frames themselves. The H.264 decoder is libavcodec's own
// h264 decoder writing NV12 pictures into a fixed pool of shared-memory buffers; see
// h264_decoder.h. A context is used by one thread at a time; a decoded frame may be
// deinited on any thread. The JPEG decoder runs by tasks; see jpeg_decoder.h.

#include "mpp/mpp_buffer.h"
#include "mpp/mpp_enc_cfg.h"
#include "mpp/mpp_frame.h"
#include "mpp/mpp_packet.h"
#include "mpp/mpp_task.h"
#include "mpp/mpp_types.h"

typedef struct MppApi_t {
    uint32_t size;
    uint32_t version;
    MPP_RET (*decode_put_packet)(MppCtx ctx, MppPacket packet);
    MPP_RET (*decode_get_frame)(MppCtx ctx, MppFrame* frame);
    MPP_RET (*poll)(MppCtx ctx, MppPortType type, MppPollType timeout);
    MPP_RET (*dequeue)(MppCtx ctx, MppPortType type, MppTask* task);
    MPP_RET (*enqueue)(MppCtx ctx, MppPortType type, MppTask task);
    MPP_RET (*reset)(MppCtx ctx);
    MPP_RET (*control)(MppCtx ctx, MpiCmd cmd, MppParam param);
} MppApi;

MPP_RET mpp_create(MppCtx* ctx, MppApi** mpi);
MPP_RET mpp_init(MppCtx ctx, MppCtxType type, MppCodingType coding);
MPP_RET mpp_destroy(MppCtx ctx);

// Contexts created and not yet destroyed (for leak checks in tests).
int mpp_context_live_count();
