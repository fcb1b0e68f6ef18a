// Turns H.264 packets into NV12 frames through libavcodec. PutPacket passes a packet through
// ToAnnexB and Decode, and Collect moves the finished pictures into the m_Pending queue; GetFrame
// later works from its front, where TakePicture copies a picture into a pool buffer. Extra data is
// only stored by SetExtraData and travels with the next packet. Open has to succeed before
// PutPacket accepts anything, and a new picture size holds the queue until Control receives
// MPP_DEC_SET_INFO_CHANGE_READY.
#define MODULE_TAG "mpp_h264d"

#include "mpp/h264_decoder.h"

#include "mpp/mpp_buffer.h"
#include "mpp/mpp_dec_faults.h"
#include "mpp/mpp_frame.h"
#include "mpp/mpp_packet.h"
#include "mpp/mpp_records.h"
#include "mpp/mpp_task.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

std::mutex g_MarkMutex;
uint32_t g_MarkDiscard = 0;
uint32_t g_MarkErrinfo = 0;

// Moves the pending mark into rec and clears it, so one mark reaches one picture. ORing keeps an
// errinfo that TakePicture has already set.
void take_mark(MppFrameRecord* rec) {
    std::lock_guard<std::mutex> lock(g_MarkMutex);
    rec->discard |= g_MarkDiscard;
    rec->errinfo |= g_MarkErrinfo;
    g_MarkDiscard = g_MarkErrinfo = 0;
}

// Rounds up to a multiple of 16: 1080 + 15 = 1095, and clearing the low four bits gives 1088.
uint32_t align16(int v) { return (static_cast<uint32_t>(v) + 15u) & ~15u; }

bool starts_with_start_code(const uint8_t* p, size_t n) {
    if (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return true;
    return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

void append_unit(std::vector<uint8_t>* out, const uint8_t* nal, size_t len) {
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), nal, nal + len);
}

// The picture's planes into an NV12 buffer of the given strides. False for a layout the
// hardware would not produce (the buffer is then left as it was).
bool copy_nv12(const AVFrame* pic, uint8_t* dst, uint32_t hor, uint32_t ver) {
    const int w = pic->width, h = pic->height;
    // The chroma starts after ver rows, not after the picture's own height: with strides 1920x1088
    // that is byte 2088960 for a 1080-row picture.
    uint8_t* uv = dst + size_t(hor) * ver;
    switch (pic->format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            for (int y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * hor, pic->data[0] + size_t(y) * pic->linesize[0], w);
            for (int y = 0; y < h / 2; ++y) {
                const uint8_t* u = pic->data[1] + size_t(y) * pic->linesize[1];
                const uint8_t* v = pic->data[2] + size_t(y) * pic->linesize[2];
                uint8_t* row = uv + size_t(y) * hor;
                for (int x = 0; x < w / 2; ++x) {
                    row[2 * x] = u[x];
                    row[2 * x + 1] = v[x];
                }
            }
            return true;
        case AV_PIX_FMT_NV12:
            for (int y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * hor, pic->data[0] + size_t(y) * pic->linesize[0], w);
            for (int y = 0; y < h / 2; ++y)
                std::memcpy(uv + size_t(y) * hor, pic->data[1] + size_t(y) * pic->linesize[1], w);
            return true;
        default:
            return false;
    }
}
}  // namespace

// A mark that no picture has taken yet is overwritten, not merged. Information-change and
// end-of-stream frames do not consume it.
void mpp_dec_mark_next_frame(uint32_t discard, uint32_t errinfo) {
    std::lock_guard<std::mutex> lock(g_MarkMutex);
    g_MarkDiscard = discard;
    g_MarkErrinfo = errinfo;
}

CH264Decoder::CH264Decoder() : m_Pool(std::make_shared<CFramePool>()) { m_Pkt = av_packet_alloc(); }

CH264Decoder::~CH264Decoder() {
    DropPending();
    avcodec_free_context(&m_Ctx);
    av_packet_free(&m_Pkt);
}

MPP_RET CH264Decoder::Open() {
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    if (!codec || !m_Pkt) {
        mpp_err("no H.264 decoder\n");
        return MPP_ERR_INIT;
    }
    m_Ctx = avcodec_alloc_context3(codec);
    if (!m_Ctx) return MPP_ERR_MALLOC;
    // One thread: a picture comes out of the packet that carries it, as the hardware gives it.
    m_Ctx->thread_count = 1;
    if (int err = avcodec_open2(m_Ctx, codec, nullptr); err < 0) {
        mpp_err("cannot open the H.264 decoder (%d)\n", err);
        // Freeing also nulls m_Ctx, which PutPacket tests, so packets put after a failed open get
        // MPP_ERR_INIT.
        avcodec_free_context(&m_Ctx);
        return MPP_ERR_INIT;
    }
    return MPP_OK;
}

MPP_RET CH264Decoder::Control(MpiCmd cmd, MppParam param) {
    switch (cmd) {
        case MPP_DEC_SET_PARSER_SPLIT_MODE: return MPP_OK;   // packets are whole units anyway
        case MPP_SET_OUTPUT_BLOCK:
            if (!param) return MPP_ERR_NULL_PTR;
            m_Block = *static_cast<const int*>(param) == MPP_POLL_BLOCK;
            return MPP_OK;
        case MPP_SET_OUTPUT_BLOCK_TIMEOUT:
            if (!param) return MPP_ERR_NULL_PTR;
            m_TimeoutMs = *static_cast<const int64_t*>(param);
            return MPP_OK;
        case MPP_DEC_SET_INFO_CHANGE_READY:
            if (!m_WaitAck) return MPP_OK;
            m_WaitAck = false;
            // The announced size becomes the current one, which lets GetFrame pass the waiting
            // picture. The pool is sized for the strides TakePicture will use: 1920x1080 needs
            // 1920 * 1088 * 3 / 2 = 3133440 bytes.
            m_Width = m_AnnouncedWidth;
            m_Height = m_AnnouncedHeight;
            m_Pool->SetSize(size_t(align16(m_Width)) * align16(m_Height) * 3 / 2);
            return MPP_OK;
        default:
            mpp_err("unsupported decoder command 0x%08x\n", unsigned(cmd));
            return MPP_ERR_VALUE;
    }
}

// Fills m_AnnexB with the packet in start-code form; false means a broken length or no unit with
// content. Until an avcC record sets m_NalLengthSize, a packet without a start code is read with
// 4-byte lengths.
bool CH264Decoder::ToAnnexB(const uint8_t* data, size_t size) {
    m_AnnexB.clear();
    if (m_NalLengthSize == 0 && starts_with_start_code(data, size)) {
        m_AnnexB.assign(data, data + size);
        return true;
    }
    const size_t n = m_NalLengthSize ? size_t(m_NalLengthSize) : 4;
    size_t off = 0;
    while (off < size) {
        if (size - off < n) return false;
        size_t len = 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | data[off + i];
        off += n;
        // Compared with what is left rather than as off + len, which could wrap where size_t has
        // 32 bits.
        if (len > size - off) return false;
        if (len) append_unit(&m_AnnexB, data + off, len);
        off += len;
    }
    return !m_AnnexB.empty();
}

// Keeps the parameter sets for Decode to send later. An avcC record is parsed into a local vector
// first, so an invalid one leaves m_ParamSets and m_NalLengthSize as they were.
MPP_RET CH264Decoder::SetExtraData(const uint8_t* data, size_t size) {
    if (size == 0) return MPP_OK;
    if (starts_with_start_code(data, size)) {
        m_ParamSets.assign(data, data + size);
        return MPP_OK;
    }
    // An avcC record: version, profile, compatibility, level, length size, then the SPS
    // and PPS lists, each unit with a 16-bit length.
    std::vector<uint8_t> sets;
    size_t off = 5;
    for (int list = 0; list < 2; ++list) {
        // The check on off also covers the fixed bytes before it, so data[4] can be read further
        // down.
        if (data[0] != 1 || off >= size) {
            mpp_err("invalid avcC extra data\n");
            return MPP_ERR_VALUE;
        }
        // The SPS count shares its byte with three reserved bits, so 0xE1 means one SPS; the PPS
        // count has the whole byte.
        int count = list == 0 ? (data[off] & 0x1F) : data[off];
        ++off;
        for (int i = 0; i < count; ++i) {
            const size_t len = size - off >= 2 ? (size_t(data[off]) << 8 | data[off + 1]) : 0;
            if (len == 0 || len > size - off - 2) {
                mpp_err("invalid avcC extra data\n");
                return MPP_ERR_VALUE;
            }
            append_unit(&sets, data + off + 2, len);
            off += 2 + len;
        }
    }
    // The low two bits hold the length size minus one: 0xFF gives 3 + 1 = 4 bytes.
    m_NalLengthSize = (data[4] & 3) + 1;
    m_ParamSets = std::move(sets);
    return MPP_OK;
}

MPP_RET CH264Decoder::Decode(const uint8_t* data, size_t size, int64_t pts) {
    if (m_Pending.size() >= kMaxPending) {
        mpp_err("decoder output is full, packet refused\n");
        return MPP_ERR_STATUS;
    }
    if (!ToAnnexB(data, size)) {
        mpp_err("malformed packet of %zu bytes refused\n", size);
        return MPP_ERR_VALUE;
    }
    // The parameter sets go in front of the next picture: alone they make no picture,
    // which libavcodec reports as an error.
    if (!m_ParamSets.empty()) {
        m_AnnexB.insert(m_AnnexB.begin(), m_ParamSets.begin(), m_ParamSets.end());
        m_ParamSets.clear();
    }
    // len is taken before the padding is added: libavcodec wants zeros behind the data, not
    // counted in its size. The data pointer is read after the last insert, which may move the
    // vector's storage.
    const int len = int(m_AnnexB.size());
    m_AnnexB.insert(m_AnnexB.end(), AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_Pkt->data = m_AnnexB.data();
    m_Pkt->size = len;
    m_Pkt->pts = pts;
    int err = avcodec_send_packet(m_Ctx, m_Pkt);
    // The packet only borrows m_AnnexB and holds no buffer reference, so unref resets its fields
    // and frees no data.
    av_packet_unref(m_Pkt);
    Collect();
    if (err < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, text, sizeof text);
        mpp_err("packet refused: %s\n", text);
        return MPP_NOK;
    }
    return MPP_OK;
}

// The null packet makes libavcodec release the pictures it held back for reordering, and they are
// queued ahead of the end marker. The flush has to follow Collect, as it would discard them.
MPP_RET CH264Decoder::Drain() {
    avcodec_send_packet(m_Ctx, nullptr);
    Collect();
    m_Pending.push_back(Pending{});
    // The decoder takes a new stream after its end, as the hardware does after a reset.
    avcodec_flush_buffers(m_Ctx);
    return MPP_OK;
}

void CH264Decoder::Collect() {
    for (;;) {
        AVFrame* f = av_frame_alloc();
        if (!f) return;
        if (avcodec_receive_frame(m_Ctx, f) != 0) {
            av_frame_free(&f);
            return;
        }
        m_Pending.push_back(Pending{f});
    }
}

MPP_RET CH264Decoder::PutPacket(MppPacket packet) {
    if (!packet) return MPP_ERR_NULL_PTR;
    if (!m_Ctx) return MPP_ERR_INIT;
    MppPacketRecord* rec = mpp_packet_record(packet);
    const uint8_t* data = rec->pos;
    const size_t size = data ? rec->length : 0;
    if (rec->flag & MPP_PACKET_FLAG_EXTRA_DATA) return SetExtraData(data, size);
    MPP_RET ret = MPP_OK;
    // Data that comes with the end-of-stream flag is decoded first. Draining follows even if that
    // failed, so the end marker still arrives while ret keeps the decoding result.
    if (size) ret = Decode(data, size, rec->pts);
    if (rec->flag & MPP_PACKET_FLAG_EOS) Drain();
    return ret;
}

MppFrame CH264Decoder::TakePicture(AVFrame* pic) {
    const uint32_t hor = align16(pic->width), ver = align16(pic->height);
    // Taken before the frame is made, so a null return leaves nothing to undo and pic stays in the
    // queue. Without blocking the wait is 0.
    MppBuffer buffer = m_Pool->Take(m_Block ? m_TimeoutMs : 0);
    if (!buffer) return nullptr;
    MppFrame frame = nullptr;
    mpp_frame_init(&frame);
    MppFrameRecord* rec = mpp_frame_record(frame);
    rec->width = uint32_t(pic->width);
    rec->height = uint32_t(pic->height);
    rec->hor_stride = hor;
    rec->ver_stride = ver;
    rec->fmt = MPP_FMT_YUV420SP;
    rec->buffer = buffer;
    rec->owns_buffer = true;
    rec->pts = pic->pts != AV_NOPTS_VALUE ? pic->pts : pic->best_effort_timestamp;
    if (!copy_nv12(pic, static_cast<uint8_t*>(mpp_buffer_get_ptr(buffer)), hor, ver)) rec->errinfo = 1;
    if (pic->decode_error_flags || (pic->flags & AV_FRAME_FLAG_CORRUPT)) rec->errinfo = 1;
    take_mark(rec);
    return frame;
}

// MPP_OK with a null frame means nothing can be given now: no entry is pending, an acknowledgement
// is awaited or no buffer was available.
MPP_RET CH264Decoder::GetFrame(MppFrame* frame) {
    if (!frame) return MPP_ERR_NULL_PTR;
    *frame = nullptr;
    if (m_Pending.empty()) return MPP_OK;
    AVFrame* pic = m_Pending.front().picture;
    if (!pic) {
        m_Pending.pop_front();
        mpp_frame_init(frame);
        mpp_frame_record(*frame)->eos = 1;
        return MPP_OK;
    }
    // The current size starts at 0x0, so the first picture comes this way too. It stays at the
    // front of the queue and is given after the acknowledgement.
    if (pic->width != m_Width || pic->height != m_Height) {
        if (m_WaitAck) return MPP_OK;
        m_WaitAck = true;
        m_AnnouncedWidth = pic->width;
        m_AnnouncedHeight = pic->height;
        mpp_frame_init(frame);
        MppFrameRecord* rec = mpp_frame_record(*frame);
        rec->width = uint32_t(pic->width);
        rec->height = uint32_t(pic->height);
        rec->hor_stride = align16(pic->width);
        rec->ver_stride = align16(pic->height);
        rec->info_change = 1;
        return MPP_OK;
    }
    *frame = TakePicture(pic);
    if (*frame) {
        m_Pending.pop_front();
        av_frame_free(&pic);
    }
    return MPP_OK;
}

void CH264Decoder::DropPending() {
    for (Pending& p : m_Pending) av_frame_free(&p.picture);
    m_Pending.clear();
}

// The acknowledged size is kept, so pictures of that size follow without a new announcement; a
// change not yet acknowledged is announced again.
MPP_RET CH264Decoder::Reset() {
    DropPending();
    m_WaitAck = false;
    if (m_Ctx) avcodec_flush_buffers(m_Ctx);
    return MPP_OK;
}
