// Implements the coder context behind the MppApi table: its creation, the choice of backend, and
// the single task that passes between caller and coder. mpp_create fills the table, mpp_init sets
// either a task-driven coder or the packet-and-frame H.264 decoder, and the api_ functions route
// calls to the one that is set. A task goes from Idle through InputHeld, Ready, OutputHeld and
// Finished, then back to Idle by a second input dequeue and enqueue that return its frame. Coding
// runs inside the input enqueue, so the ports have nothing to wait for.
#define MODULE_TAG "mpp"

#include "mpp/mpp_api.h"

#include "mpp/h264_coder.h"
#include "mpp/h264_decoder.h"
#include "mpp/jpeg_coder.h"
#include "mpp/mpp_enc_trace.h"
#include "mpp/jpeg_decoder.h"
#include "mpp/mpp_packet.h"
#include "mpp/mpp_records.h"
#include "mpp/mpp_task_faults.h"

#include <atomic>
#include <memory>


namespace {
// At most one of coder and decoder is set, and neither before mpp_init. The task record is part of
// the context, so an MppTask handle points into it and dies with it.
struct MppContext {
    MppApi api;
    MppCtxType type = MPP_CTX_BUTT;
    MppCodingType coding = MPP_VIDEO_CodingUnused;
    std::unique_ptr<CCoderBackend> coder;
    std::unique_ptr<CH264Decoder> decoder;
    MppTaskRecord task;
    bool split_mode = false;   // asked for the packet parser before init
};

std::atomic<int> g_LiveContexts{0};

MppContext* context(MppCtx ctx) { return static_cast<MppContext*>(ctx); }

// A packet the library made for a task that nobody took out; the caller's own packets are
// the caller's to free.
void drop_library_packet(MppTaskRecord& t) {
    // api_enqueue notes the caller's packet in given just before Encode, so a different packet
    // here was put there by the coder.
    if (t.packet && t.packet != t.given) mpp_packet_deinit(&t.packet);
}

// A task whose frame was encoded: it keeps only the frame, for the caller to read back.
MppTaskRecord finished_task(MppFrame frame, MppTaskState state) {
    // Starting from a fresh record puts every other field, the packet included, back to its
    // default without freeing anything.
    MppTaskRecord t;
    t.state = state;
    t.frame = frame;
    t.finished = true;
    return t;
}

MPP_RET api_control(MppCtx ctx, MpiCmd cmd, MppParam param) {
    MppContext* c = context(ctx);
    if (!c) return MPP_ERR_NULL_PTR;
    // A decoder context answers every command itself, the blocking modes included.
    if (c->decoder) return c->decoder->Control(cmd, param);
    // The decoder's stream splitting is chosen before its init.
    if (!c->coder && cmd == MPP_DEC_SET_PARSER_SPLIT_MODE) {
        if (!param) return MPP_ERR_NULL_PTR;
        c->split_mode = true;
        return MPP_OK;
    }
    // Blocking modes belong to the context and may be set before it is initialised; the
    // ports never wait here, so they are taken and change nothing.
    if (cmd == MPP_SET_INPUT_BLOCK || cmd == MPP_SET_OUTPUT_BLOCK ||
        cmd == MPP_SET_OUTPUT_BLOCK_TIMEOUT)
        return param ? MPP_OK : MPP_ERR_NULL_PTR;
    if (!c->coder) {
        mpp_err("control 0x%08x on a context that is not initialised\n", unsigned(cmd));
        return MPP_ERR_INIT;
    }
    mpp_enc_trace_note(cmd, param);
    return c->coder->Control(cmd, param);
}

MPP_RET api_poll(MppCtx ctx, MppPortType port, MppPollType) {
    MppContext* c = context(ctx);
    if (!c || !c->coder) return MPP_ERR_INIT;
    // Encoding is synchronous, so a port is either ready now or never would be: waiting
    // would block for ever, which is reported instead.
    const MppTaskState s = c->task.state;
    // Input is ready when no task is out or when a finished one waits to be read back; output is
    // ready only while a result has not been taken.
    const bool ready = port == MPP_PORT_INPUT ? s == MppTaskState::Idle || s == MppTaskState::Finished
                                              : s == MppTaskState::Ready;
    return ready ? MPP_OK : MPP_ERR_STATUS;
}

MPP_RET api_dequeue(MppCtx ctx, MppPortType port, MppTask* task) {
    MppContext* c = context(ctx);
    if (!c || !c->coder || !task) return MPP_ERR_NULL_PTR;
    *task = nullptr;
    // Returns MPP_OK with a null task and leaves the state alone, so callers must check the task
    // as well as the result.
    if (mpp_task_take_empty_dequeue(port)) return MPP_OK;
    MppTaskRecord& t = c->task;
    if (port == MPP_PORT_INPUT && t.state == MppTaskState::Idle) {
        t = MppTaskRecord{};
        t.state = MppTaskState::InputHeld;
    } else if (port == MPP_PORT_INPUT && t.state == MppTaskState::Finished) {
        // The caller gets its frame back here. The finished flag set by finished_task makes the
        // next input enqueue close the task instead of coding the frame again.
        t = finished_task(t.frame, MppTaskState::InputHeld);
    } else if (port == MPP_PORT_OUTPUT && t.state == MppTaskState::Ready) {
        t.state = MppTaskState::OutputHeld;
    } else {
        return MPP_ERR_STATUS;
    }
    *task = &t;
    return MPP_OK;
}

MPP_RET api_enqueue(MppCtx ctx, MppPortType port, MppTask task) {
    MppContext* c = context(ctx);
    // The one valid handle is the address of this context's own task, so a null handle or one from
    // another context is refused.
    if (!c || !c->coder || task != &c->task) return MPP_ERR_VALUE;
    MppTaskRecord& t = c->task;
    if (port == MPP_PORT_OUTPUT) {
        if (t.state != MppTaskState::OutputHeld) return MPP_ERR_STATUS;
        t = finished_task(t.frame, MppTaskState::Finished);
        return MPP_OK;
    }
    if (t.state != MppTaskState::InputHeld) return MPP_ERR_STATUS;
    // Closes a task that was handed out only for its frame. The record is Idle again, so the
    // caller must dequeue once more before it can submit a picture.
    if (t.finished) {
        t = MppTaskRecord{};
        return MPP_OK;
    }
    // Has to come before Encode, which receives the address of t.packet and may replace it.
    t.given = t.packet;
    MPP_RET ret = c->coder->Encode(t.frame, &t.packet, t.motion);
    // A failed task is discarded whole: nothing becomes ready on the output port, and the input
    // port can be dequeued again at once.
    if (ret != MPP_OK) {
        drop_library_packet(t);
        t = MppTaskRecord{};
        return ret;
    }
    t.state = MppTaskState::Ready;
    return MPP_OK;
}

MPP_RET api_reset(MppCtx ctx) {
    MppContext* c = context(ctx);
    if (c && c->decoder) return c->decoder->Reset();
    if (!c || !c->coder) return MPP_ERR_INIT;
    // Once the output side holds the task the caller may have taken the packet, so it is freed
    // only while still in Ready.
    if (c->task.state == MppTaskState::Ready) drop_library_packet(c->task);
    c->task = MppTaskRecord{};
    return c->coder->Reset();
}

MPP_RET api_decode_put_packet(MppCtx ctx, MppPacket packet) {
    MppContext* c = context(ctx);
    if (!c || !c->decoder) {
        mpp_err("decoding on a context that is not a decoder\n");
        return MPP_ERR_INIT;
    }
    return c->decoder->PutPacket(packet);
}

MPP_RET api_decode_get_frame(MppCtx ctx, MppFrame* frame) {
    // Cleared before the context is checked, so a refused call leaves no stale handle with the
    // caller.
    if (frame) *frame = nullptr;
    MppContext* c = context(ctx);
    if (!c || !c->decoder) {
        mpp_err("decoding on a context that is not a decoder\n");
        return MPP_ERR_INIT;
    }
    return c->decoder->GetFrame(frame);
}
}  // namespace

MPP_RET mpp_create(MppCtx* ctx, MppApi** mpi) {
    if (!ctx || !mpi) return MPP_ERR_NULL_PTR;
    auto* c = new MppContext;
    // The table is a member of the context, so the pointer given out through mpi is valid until
    // mpp_destroy and must not be freed by itself.
    c->api.size = sizeof(MppApi);
    c->api.version = 1;
    c->api.decode_put_packet = api_decode_put_packet;
    c->api.decode_get_frame = api_decode_get_frame;
    c->api.poll = api_poll;
    c->api.dequeue = api_dequeue;
    c->api.enqueue = api_enqueue;
    c->api.reset = api_reset;
    c->api.control = api_control;
    *ctx = c;
    *mpi = &c->api;
    g_LiveContexts++;
    return MPP_OK;
}

MPP_RET mpp_init(MppCtx ctx, MppCtxType type, MppCodingType coding) {
    MppContext* c = context(ctx);
    if (!c) return MPP_ERR_NULL_PTR;
    if (c->coder || c->decoder) {
        mpp_err("context initialised twice\n");
        return MPP_ERR_STATUS;
    }
    if (type == MPP_CTX_DEC && coding == MPP_VIDEO_CodingMJPEG) {
        // JPEG pictures are decoded by tasks, one picture in, one frame out; a context set
        // up for the packet parser wants the packet-and-frame decoder, which is H.264 only.
        if (c->split_mode) {
            mpp_err("JPEG is decoded by tasks, not by packets\n");
            return MPP_ERR_UNSUPPORT;
        }
        // Stored as a coder so that the task functions drive it. Its libavcodec context opens with
        // the first picture, so a missing mjpeg decoder shows up as an error from enqueue, not
        // from here.
        c->coder = std::make_unique<CJpegDecoder>();
        c->type = type;
        c->coding = coding;
        return MPP_OK;
    }
    if (type == MPP_CTX_DEC) {
        if (coding != MPP_VIDEO_CodingAVC) {
            mpp_err("unsupported decoding %d\n", int(coding));
            return MPP_ERR_UNSUPPORT;
        }
        auto decoder = std::make_unique<CH264Decoder>();
        // Opened before it is stored, so after a failure the context is still uninitialised and
        // mpp_init may be called again.
        if (MPP_RET ret = decoder->Open(); ret != MPP_OK) return ret;
        c->decoder = std::move(decoder);
        c->type = type;
        c->coding = coding;
        return MPP_OK;
    }
    if (type != MPP_CTX_ENC) {
        mpp_err("unsupported context type %d\n", int(type));
        return MPP_ERR_UNSUPPORT;
    }
    if (coding == MPP_VIDEO_CodingAVC)
        c->coder = std::make_unique<CH264Coder>();
    else if (coding == MPP_VIDEO_CodingMJPEG)
        c->coder = std::make_unique<CJpegCoder>();
    else {
        mpp_err("unsupported coding %d\n", int(coding));
        return MPP_ERR_UNSUPPORT;
    }
    c->type = type;
    c->coding = coding;
    return MPP_OK;
}

MPP_RET mpp_destroy(MppCtx ctx) {
    MppContext* c = context(ctx);
    if (!c) return MPP_ERR_NULL_PTR;
    // Same rule as in api_reset, and it must run before the delete because the task record goes
    // with the context.
    if (c->task.state == MppTaskState::Ready) drop_library_packet(c->task);
    delete c;
    g_LiveContexts--;
    return MPP_OK;
}

int mpp_context_live_count() { return g_LiveContexts.load(); }
