/*
 * Decodes H.264 or MJPEG packets into NV12 pictures with Rockchip's MPP, giving at most one
 * picture per call. A packet goes in with its time stamp in microseconds, and its original stamps
 * wait in a short list until a picture with the same value comes out. The picture is either copied
 * into the caller's planes or handed over without a copy through a handle whose holder must
 * release it. The codec context given at initialisation is kept by pointer and must stay valid
 * until the decoder is closed.
 */
#include "media/decoder/mpp_decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace {
// av_log expects a pointer to an object whose first field points to an AVClass, and it takes the
// name printed with each message from there.
AVClass decoder_class() {
    AVClass c = {};
    c.class_name = MppDecoder::kName;
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

const AVClass kDecoderClass = decoder_class();

// Packets whose pictures may still come out; older ones belong to pictures the decoder
// dropped.
constexpr size_t kMaxProps = 32;
}  // namespace

// Releases the picture that ReceivePicture handed over. Clearing the field makes a second call
// harmless, but the address and descriptor in the handle are stale from then on. A null ctx
// releases nothing.
void free_mem_from_mpp(const void* ctx, DataBuffer_VPU_t* handle) {
    if (!ctx || !handle || !handle->image_buf.handle) return;
    MppFrame frame = handle->image_buf.handle;
    mpp_frame_deinit(&frame);
    handle->image_buf.handle = nullptr;
}

MppDecoder::MppDecoder() : m_Log{&kDecoderClass} {}

MppDecoder::~MppDecoder() { Deinit(); }

int MppDecoder::Init(AVCodecContext* avctx) {
    // Overwrites the previous context, so an open decoder has to be closed with Deinit first.
    m_Dec = RkMppDecContext{};
    m_Props.clear();
    if (avctx->codec_id == AV_CODEC_ID_H264) {
        m_Dec.video_type = MPP_VIDEO_CodingAVC;
    } else if (avctx->codec_id == AV_CODEC_ID_MJPEG) {
        m_Dec.video_type = MPP_VIDEO_CodingMJPEG;
    } else {
        av_log(&m_Log, AV_LOG_ERROR, "codec id %d is not supported\n", int(avctx->codec_id));
        return -1;
    }
    avctx->pix_fmt = AV_PIX_FMT_NV12;
    if (mpp_create(&m_Dec.ctx, &m_Dec.mpi) != MPP_OK) {
        av_log(&m_Log, AV_LOG_ERROR, "mpp create failed\n");
        m_Dec = RkMppDecContext{};
        return -1;
    }
    // Split mode lets MPP find the picture boundaries in the data itself; it has to be set before
    // mpp_init.
    uint32_t split = 1;
    if (m_Dec.mpi->control(m_Dec.ctx, MPP_DEC_SET_PARSER_SPLIT_MODE, &split) != MPP_OK) {
        av_log(&m_Log, AV_LOG_ERROR, "mpp control %d failed\n", int(MPP_DEC_SET_PARSER_SPLIT_MODE));
        mpp_destroy(m_Dec.ctx);
        m_Dec = RkMppDecContext{};
        return -1;
    }
    if (mpp_init(m_Dec.ctx, MPP_CTX_DEC, m_Dec.video_type) != MPP_OK) {
        av_log(&m_Log, AV_LOG_ERROR, "mpp init failed\n");
        mpp_destroy(m_Dec.ctx);
        m_Dec = RkMppDecContext{};
        return -1;
    }
    // decode_get_frame then waits for a picture, but no longer than kOutputTimeoutMs.
    int block = MPP_POLL_BLOCK;
    int64_t timeout = kOutputTimeoutMs;
    m_Dec.mpi->control(m_Dec.ctx, MPP_SET_OUTPUT_BLOCK, &block);
    m_Dec.mpi->control(m_Dec.ctx, MPP_SET_OUTPUT_BLOCK_TIMEOUT, &timeout);
    // The extradata carries the stream headers, for H.264 the parameter sets, so it goes in ahead
    // of the first packet and is marked as yielding no picture.
    if (avctx->extradata && avctx->extradata_size > 0) {
        if (mpp_packet_init(&m_Dec.packet, avctx->extradata, size_t(avctx->extradata_size)) == MPP_OK) {
            mpp_packet_set_extra_data(m_Dec.packet);
            m_Dec.mpi->decode_put_packet(m_Dec.ctx, m_Dec.packet);
            mpp_packet_deinit(&m_Dec.packet);
        }
    }
    m_Avctx = avctx;
    return 0;
}

// Rounds toward zero: with a 1/90000 time base, 9000 becomes 100,000 and 1 becomes 11.
// AV_NOPTS_VALUE is kept as it is, since scaling would turn it into an ordinary time. Without a
// usable time base the value passes unchanged.
int64_t MppDecoder::ToMicroseconds(int64_t ts) const {
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    AVRational tb = m_Avctx->pkt_timebase;
    if (tb.num <= 0 || tb.den <= 0) tb = m_Avctx->time_base;
    if (tb.num <= 0 || tb.den <= 0) return ts;
    return av_rescale_q_rnd(ts, tb, AVRational{1, 1000000}, AV_ROUND_ZERO);
}

int MppDecoder::SendPacket(const AVPacket* pkt) {
    MPP_RET ret = mpp_packet_init(&m_Dec.packet, pkt->data, size_t(pkt->size));
    if (ret != MPP_OK) {
        av_log(&m_Log, AV_LOG_ERROR, "mpp packet init failed!\n");
        m_Dec.packet = nullptr;
        return ret;
    }
    // The dts stands in for a missing pts, and the same key goes to the decoder and into the list,
    // which is how FillProps finds the entry again.
    const int64_t key = ToMicroseconds(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts);
    mpp_packet_set_pts(m_Dec.packet, key);
    ret = m_Dec.mpi->decode_put_packet(m_Dec.ctx, m_Dec.packet);
    mpp_packet_deinit(&m_Dec.packet);
    if (ret != MPP_OK) return ret;
    // Recorded only after the decoder has accepted the packet, so a refused one leaves no entry
    // behind.
    m_Props.push_back(PacketProps{key, pkt->pts, pkt->dts, pkt->pos, pkt->duration});
    if (m_Props.size() > kMaxProps) m_Props.pop_front();
    return 0;
}

void MppDecoder::ReleaseFrame() {
    if (m_Dec.frame) mpp_frame_deinit(&m_Dec.frame);
    m_Dec.frame = nullptr;
}

// The picture's own time stamps: the decoder hands pictures out a call after their packet
// (the first call of a stream meets the information change), so the packet of this call
// belongs to a later picture, and a drain call has none.
void MppDecoder::FillProps(AVFrame* frame, int64_t mpp_pts) {
    // The match is erased with everything sent before it: with keys 0, 40000 and 80000, a picture
    // at 40000 leaves only 80000.
    auto it = std::find_if(m_Props.begin(), m_Props.end(), [&](const PacketProps& p) { return p.key_us == mpp_pts; });
    if (it != m_Props.end()) {
        frame->pts = it->pts;
        frame->pkt_dts = it->dts;
        frame->pkt_pos = it->pos;
        frame->pkt_duration = it->duration;
        m_Props.erase(m_Props.begin(), it + 1);
    } else {
        // Without an entry the stamp is scaled back from microseconds to the stream's time base.
        // Here the rounding is to nearest, so the 11 from a 1/90000 tick gives 0.99 and becomes 1
        // again.
        AVRational tb = m_Avctx->pkt_timebase.num > 0 ? m_Avctx->pkt_timebase : m_Avctx->time_base;
        frame->pts = (mpp_pts == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0)
                         ? mpp_pts
                         : av_rescale_q(mpp_pts, AVRational{1, 1000000}, tb);
        frame->pkt_dts = AV_NOPTS_VALUE;
        frame->pkt_pos = -1;
        frame->pkt_duration = 0;
    }
    frame->best_effort_timestamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->pkt_dts;
    frame->sample_aspect_ratio = m_Avctx->sample_aspect_ratio;
}

// NV12 keeps the luma plane of hor * ver bytes first, then half as many lines of interleaved
// chroma. For strides 1920 and 1088, chroma starts at byte 2,088,960 and the buffer must hold
// 3,133,440; a smaller one is not copied at all.
void MppDecoder::CopyPlanes(AVFrame* frame, MppFrame picture) {
    MppBuffer buffer = mpp_frame_get_buffer(picture);
    const uint8_t* src = static_cast<const uint8_t*>(mpp_buffer_get_ptr(buffer));
    if (!src) return;
    const size_t hor = mpp_frame_get_hor_stride(picture), ver = mpp_frame_get_ver_stride(picture);
    const size_t size = mpp_buffer_get_size(buffer);
    const size_t h = std::min<size_t>(size_t(frame->height), ver);
    if (hor * ver * 3 / 2 > size) return;
    // Line by line: the caller's lines need not be the decoder's strides.
    const size_t y_len = std::min<size_t>(size_t(std::max(frame->linesize[0], 0)), hor);
    // Each line copies the narrower of the two strides. A negative linesize was clamped to 0, so
    // it copies nothing instead of wrapping to a huge length.
    for (size_t y = 0; y < h; ++y) std::memcpy(frame->data[0] + y * size_t(frame->linesize[0]), src + y * hor, y_len);
    if (!frame->data[1]) return;
    const uint8_t* uv = src + hor * ver;
    // U and V alternate within a line, so a chroma line is as wide in bytes as a luma line.
    const size_t uv_len = std::min<size_t>(size_t(std::max(frame->linesize[1], 0)), hor);
    for (size_t y = 0; y < h / 2; ++y)
        std::memcpy(frame->data[1] + y * size_t(frame->linesize[1]), uv + y * hor, uv_len);
}

// Each way out releases m_Dec.frame or gives it to the handle. A return of consumed with
// *got_frame still 0 means that this packet gave no picture and the caller should send the next
// one.
int MppDecoder::ReceivePicture(AVFrame* frame, int* got_frame, int consumed, bool draining, image_handle handle) {
    for (;;) {
        MPP_RET ret = m_Dec.mpi->decode_get_frame(m_Dec.ctx, &m_Dec.frame);
        if (ret != MPP_OK) {
            av_log(&m_Log, AV_LOG_WARNING, "decode get frame failed!\n");
            ReleaseFrame();
            return ret;
        }
        if (!m_Dec.frame) {
            av_log(&m_Log, AV_LOG_WARNING, "empty frame\n");
            return AVERROR_UNKNOWN;
        }
        MppFrame picture = m_Dec.frame;
        // This frame carries only the new geometry. The decoder waits for the ready call before it
        // goes on to output pictures.
        if (mpp_frame_get_info_change(picture)) {
            av_log(&m_Log, AV_LOG_INFO, "decode_get_frame get info changed found\n");
            m_Dec.mpi->control(m_Dec.ctx, MPP_DEC_SET_INFO_CHANGE_READY, nullptr);
            m_Avctx->coded_width = int(mpp_frame_get_hor_stride(picture));
            m_Avctx->coded_height = int(mpp_frame_get_ver_stride(picture));
            // A size that the caller or the container has already set is kept.
            if (m_Avctx->width == 0 || m_Avctx->height == 0) {
                m_Avctx->width = int(mpp_frame_get_width(picture));
                m_Avctx->height = int(mpp_frame_get_height(picture));
            }
            ReleaseFrame();
            // A drain call ends with a picture or an error: a caller that took "no
            // picture" for the end would lose the pictures still held.
            if (draining) continue;
            return consumed;
        }
        // Neither an information change nor a picture buffer: taken as the end of the stream.
        if (!mpp_frame_get_buffer(picture)) {
            ReleaseFrame();
            return AVERROR_EOF;
        }
        if (mpp_frame_get_discard(picture) || mpp_frame_get_errinfo(picture)) {
            av_log(&m_Log, AV_LOG_WARNING, "fault in the frame, drop\n");
            ReleaseFrame();
            if (draining) continue;
            return consumed;
        }
        // The caller has to set the format to NV12 before the call, even when it wants only the
        // handle.
        if (frame->format != AV_PIX_FMT_NV12) {
            av_log(&m_Log, AV_LOG_ERROR, "frame format %d is not support!\n", frame->format);
            ReleaseFrame();
            return AVERROR(EINVAL);
        }
        FillProps(frame, mpp_frame_get_pts(picture));
        frame->width = int(mpp_frame_get_width(picture));
        frame->height = int(mpp_frame_get_height(picture));
        // The handle must be empty, as a picture still in it would be overwritten without being
        // released. Its address and descriptor hold until free_func runs, and rkdec_ctx points
        // into this object.
        if (handle) {
            MppBuffer buffer = mpp_frame_get_buffer(picture);
            handle->image_buf.phy_fd = mpp_buffer_get_fd(buffer);
            handle->image_buf.handle = picture;
            handle->image_buf.vir_addr = static_cast<uint8_t*>(mpp_buffer_get_ptr(buffer));
            handle->image_buf.buf_size = mpp_buffer_get_size(buffer);
            handle->rkdec_ctx = &m_Dec;
            handle->free_func = free_mem_from_mpp;
            m_Dec.frame = nullptr;   // the handle's now
        } else {
            // Without planes in the frame, only the size and time stamps are delivered.
            if (frame->data[0]) CopyPlanes(frame, picture);
            ReleaseFrame();
        }
        *got_frame = 1;
        return consumed;
    }
}

int MppDecoder::DecodeFrame(AVFrame* frame, int* got_frame, const AVPacket* pkt, image_handle handle) {
    *got_frame = 0;
    m_Dec.frame = nullptr;
    if (!IsOpen()) return AVERROR(EINVAL);
    // A null or empty packet asks for pictures still held in the decoder; such a call reports 0
    // bytes consumed.
    const bool draining = !pkt || !pkt->data || pkt->size <= 0;
    if (!draining) {
        if (int ret = SendPacket(pkt); ret != 0) return ret;
    }
    return ReceivePicture(frame, got_frame, draining ? 0 : pkt->size, draining, handle);
}

void MppDecoder::Flush() {
    if (IsOpen()) m_Dec.mpi->reset(m_Dec.ctx);
    // Pictures of earlier packets no longer come out after the reset, so their entries go too.
    m_Props.clear();
}

int MppDecoder::Deinit() {
    if (!IsOpen()) return 0;
    // The frame is returned before its context is destroyed. Pictures handed out through a handle
    // are not released here; that stays with their holder.
    ReleaseFrame();
    m_Dec.mpi->reset(m_Dec.ctx);
    mpp_destroy(m_Dec.ctx);
    m_Dec = RkMppDecContext{};
    m_Props.clear();
    m_Avctx = nullptr;
    return 0;
}
