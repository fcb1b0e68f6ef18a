/*
 * Drives an MPP encoder context in lockstep, one frame in and one packet out, and hands tests the
 * return code, flag and coded bytes. The harness constructor creates and initialises the context
 * and sends the picture geometry; rate control and codec settings go through the same control call
 * before the first frame. Encode wraps memory of the caller and of its own in imported buffers,
 * copies the coded bytes out and releases every wrapper before it returns, so a result points into
 * none of them. The free functions make moving input pictures and read unit types back from the
 * coded bytes.
 */
#pragma once
// Helpers of the coder tests: an encoder context driven through its task ports as the
// recorder drives it, with caller-owned frames and output areas.

#include "mpp/mpp_api.h"
#include "support/run_text.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct EncodeResult {
    // Holds the code of the last input-port call made. A failure there skips the output side and
    // leaves data empty.
    MPP_RET ret = MPP_NOK;
    std::vector<uint8_t> data;
    uint32_t flag = 0;
    bool same_packet = false;   // the output task carried the caller's packet
};

class CCoderHarness {
public:
    CCoderHarness(MppCodingType coding, int w, int h, MppFrameFormat fmt = MPP_FMT_YUV420SP)
        : m_W(w), m_H(h) {
        mpp_create(&m_Ctx, &m_Mpi);
        // Kept for InitRet(), because a constructor has no return value to report it with.
        m_InitRet = mpp_init(m_Ctx, MPP_CTX_ENC, coding);
        MppEncPrepCfg prep = {};
        prep.change = MPP_ENC_PREP_CFG_CHANGE_INPUT | MPP_ENC_PREP_CFG_CHANGE_FORMAT;
        prep.width = w;
        prep.height = h;
        // The strides start out equal to the picture size; Encode can give other ones per frame.
        prep.hor_stride = w;
        prep.ver_stride = h;
        prep.format = fmt;
        m_Mpi->control(m_Ctx, MPP_ENC_SET_PREP_CFG, &prep);
    }
    ~CCoderHarness() { mpp_destroy(m_Ctx); }
    // A copy would destroy the same context a second time.
    CCoderHarness(const CCoderHarness&) = delete;
    CCoderHarness& operator=(const CCoderHarness&) = delete;

    MPP_RET Control(MpiCmd cmd, void* param) { return m_Mpi->control(m_Ctx, cmd, param); }
    MPP_RET InitRet() const { return m_InitRet; }

    // H.264 rate control and codec settings as the recorder gives them.
    void ConfigureH264(int bps, int fps, int gop, int profile = 100, int mode = 0) {
        MppEncRcCfg rc = {};
        rc.change = MPP_ENC_RC_CFG_CHANGE_ALL;
        rc.rc_mode = mode;
        rc.bps_target = bps;
        // A non-zero mode allows 1/16 either side of the target, mode 0 half. For 800000 that is
        // 750000 to 850000, against 400000 to 1200000.
        rc.bps_max = mode ? bps * 17 / 16 : bps * 3 / 2;
        rc.bps_min = mode ? bps * 15 / 16 : bps / 2;
        rc.fps_in_num = rc.fps_out_num = fps;
        rc.fps_in_denorm = rc.fps_out_denorm = 1;
        rc.gop = gop;
        Control(MPP_ENC_SET_RC_CFG, &rc);
        MppEncCodecCfg codec = {};
        codec.coding = MPP_VIDEO_CodingAVC;
        codec.h264.change = 0x10006;
        codec.h264.profile = profile;
        codec.h264.level = 40;
        // Gives 1 (CABAC) for profile 100 and 0 (CAVLC) for any other, since Baseline streams may
        // not use CABAC.
        codec.h264.entropy_coding_mode = profile == 100;
        codec.h264.qp_init = 26;
        codec.h264.qp_min = 10;
        codec.h264.qp_max = 48;
        codec.h264.qp_max_step = 8;
        Control(MPP_ENC_SET_CODEC_CFG, &codec);
    }

    // One frame through the ports. out_size 0: no packet of the caller's own.
    EncodeResult Encode(std::vector<uint8_t>& frame, size_t out_size, std::vector<uint8_t>* mv = nullptr,
                        int hor = 0, int ver = 0) {
        EncodeResult r;
        MppBufferInfo in = {};
        in.type = MPP_BUFFER_TYPE_ION;
        in.size = frame.size();
        in.ptr = frame.data();
        // The memory comes from a vector, so there is no descriptor behind it.
        in.fd = -1;
        MppBuffer in_buf = nullptr, out_buf = nullptr, mv_buf = nullptr;
        mpp_buffer_import(&in_buf, &in);
        // At least one byte long even when no packet is wanted. It must outlive the packet and
        // buffer laid over it, which are released below.
        std::vector<uint8_t> out(out_size ? out_size : 1);
        MppPacket packet = nullptr;
        if (out_size) {
            MppBufferInfo o = {};
            o.type = MPP_BUFFER_TYPE_ION;
            o.size = out_size;
            o.ptr = out.data();
            o.fd = -1;
            mpp_buffer_import(&out_buf, &o);
            mpp_packet_init_with_buffer(&packet, out_buf);
        }
        if (mv) {
            MppBufferInfo m = {};
            m.type = MPP_BUFFER_TYPE_ION;
            m.size = mv->size();
            m.ptr = mv->data();
            m.fd = -1;
            mpp_buffer_import(&mv_buf, &m);
        }
        MppFrame f = nullptr;
        mpp_frame_init(&f);
        mpp_frame_set_width(f, m_W);
        mpp_frame_set_height(f, m_H);
        // Zero stands for "no stride given" and falls back to the picture size.
        mpp_frame_set_hor_stride(f, hor ? hor : m_W);
        mpp_frame_set_ver_stride(f, ver ? ver : m_H);
        mpp_frame_set_buffer(f, in_buf);
        MppTask task = nullptr;
        r.ret = m_Mpi->poll(m_Ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK);
        if (r.ret == MPP_OK) r.ret = m_Mpi->dequeue(m_Ctx, MPP_PORT_INPUT, &task);
        if (r.ret == MPP_OK) {
            mpp_task_meta_set_frame(task, KEY_INPUT_FRAME, f);
            // packet and mv_buf are null when the caller asked for neither; both keys are set all
            // the same.
            mpp_task_meta_set_packet(task, KEY_OUTPUT_PACKET, packet);
            mpp_task_meta_set_buffer(task, KEY_MOTION_INFO, mv_buf);
            r.ret = m_Mpi->enqueue(m_Ctx, MPP_PORT_INPUT, task);
        }
        // The output port is waited on only once an input task has been accepted; the same task
        // variable then receives the output task.
        if (r.ret == MPP_OK) {
            m_Mpi->poll(m_Ctx, MPP_PORT_OUTPUT, MPP_POLL_BLOCK);
            m_Mpi->dequeue(m_Ctx, MPP_PORT_OUTPUT, &task);
            MppPacket got = nullptr;
            mpp_task_meta_get_packet(task, KEY_OUTPUT_PACKET, &got);
            // The task goes back to its port before the packet is read; from here on got is the
            // only handle used.
            m_Mpi->enqueue(m_Ctx, MPP_PORT_OUTPUT, task);
            r.same_packet = got == packet;
            const uint8_t* p = static_cast<const uint8_t*>(mpp_packet_get_pos(got));
            r.data.assign(p, p + mpp_packet_get_length(got));
            r.flag = mpp_packet_get_flag(got);
            // A packet the coder made is released here and the caller's own once below, so neither
            // is released twice.
            if (got != packet) mpp_packet_deinit(&got);
        }
        if (packet) mpp_packet_deinit(&packet);
        mpp_frame_deinit(&f);
        for (MppBuffer b : {in_buf, out_buf, mv_buf})
            if (b) mpp_buffer_put(b);
        return r;
    }

    MppCtx Ctx() const { return m_Ctx; }
    MppApi* Mpi() const { return m_Mpi; }

private:
    MppCtx m_Ctx = nullptr;
    MppApi* m_Mpi = nullptr;
    MPP_RET m_InitRet = MPP_NOK;
    int m_W;
    int m_H;
};

// A textured NV12 picture that moves by `shift` pixels per frame index.
inline std::vector<uint8_t> textured_nv12(int w, int h, int index, int shift = 4) {
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps, which is wanted here. Only x + index * shift enters the
            // hash, so with shift 4 pixel 4 of frame 0 equals pixel 0 of frame 1. The result lies
            // in 64 to 191.
            const unsigned v = unsigned(x + index * shift) * 2654435761u ^ unsigned(y) * 40503u;
            f[size_t(y) * w + x] = uint8_t(64 + ((v >> 13) & 127));
        }
    // Chroma does not depend on index: values 128 to 135, changing every 16 bytes.
    for (size_t i = size_t(w) * h; i < f.size(); ++i) f[i] = uint8_t(128 + ((i >> 4) & 7));
    return f;
}

// NAL unit types of an Annex B buffer, in order.
inline std::vector<int> nal_types(const std::vector<uint8_t>& b) {
    std::vector<int> types;
    // The bound keeps the type byte inside the buffer. A four-byte start code matches once, on its
    // last three bytes: 0 0 0 1 0x65 matches at i = 1 and gives 0x65 & 0x1F = 5.
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) types.push_back(b[i + 3] & 0x1F);
    return types;
}
