// The coder stand-in's H.264 decoder as the hardware decoder behaves: information change
// before the first picture of a size, NV12 pictures in pool buffers with 16-aligned
// strides, a bounded wait for a buffer when the pool is out, end of stream, marked frames,
// and refusal of malformed input.

#include "h264_stream_fixture.h"

#include "mpp/frame_pool.h"
#include "mpp/mpp_api.h"
#include "mpp/mpp_dec_faults.h"
#include "mpp/mpp_dec_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace {
// Feeds an H.264 decoder context packets and takes frames from it. After the first picture of a
// new size the caller must take the information change and acknowledge it before pictures follow.
class CDecoderHarness {
public:
    explicit CDecoderHarness(int64_t timeout_ms = 80) {
        mpp_create(&m_Ctx, &m_Mpi);
        int split = 1;
        m_Mpi->control(m_Ctx, MPP_DEC_SET_PARSER_SPLIT_MODE, &split);
        m_InitRet = mpp_init(m_Ctx, MPP_CTX_DEC, MPP_VIDEO_CodingAVC);
        int block = MPP_POLL_BLOCK;
        // Output waits, but no longer than the timeout, so a Get with nothing to deliver ends
        // after timeout_ms.
        m_Mpi->control(m_Ctx, MPP_SET_OUTPUT_BLOCK, &block);
        m_Mpi->control(m_Ctx, MPP_SET_OUTPUT_BLOCK_TIMEOUT, &timeout_ms);
    }
    ~CDecoderHarness() {
        // Destroy() sets the context to null, so it is not destroyed a second time here.
        if (m_Ctx) mpp_destroy(m_Ctx);
    }
    CDecoderHarness(const CDecoderHarness&) = delete;
    CDecoderHarness& operator=(const CDecoderHarness&) = delete;

    MPP_RET InitRet() const { return m_InitRet; }
    // The packet is released before this returns, and callers pass temporaries, so the decoder
    // must have taken what it needs from the bytes within the call. The const_cast is there
    // because the packet takes a plain pointer.
    MPP_RET Put(const std::vector<uint8_t>& bytes, bool extra = false, int64_t pts = 0, bool eos = false) {
        MppPacket p = nullptr;
        mpp_packet_init(&p, const_cast<uint8_t*>(bytes.data()), bytes.size());
        if (extra) mpp_packet_set_extra_data(p);
        if (eos) mpp_packet_set_eos(p);
        mpp_packet_set_pts(p, pts);
        MPP_RET ret = m_Mpi->decode_put_packet(m_Ctx, p);
        mpp_packet_deinit(&p);
        return ret;
    }
    // Running out of time is not an error: the call still returns MPP_OK, and the frame stays
    // null. The caller owns a frame it gets and must deinit it.
    MppFrame Get() {
        MppFrame f = nullptr;
        EXPECT_EQ(m_Mpi->decode_get_frame(m_Ctx, &f), MPP_OK);
        return f;
    }
    void Ack() { m_Mpi->control(m_Ctx, MPP_DEC_SET_INFO_CHANGE_READY, nullptr); }
    MPP_RET Reset() { return m_Mpi->reset(m_Ctx); }
    void Destroy() {
        mpp_destroy(m_Ctx);
        m_Ctx = nullptr;
    }

    // Gets the information change of a new size, checks it and acknowledges it.
    void ExpectInfoChange(int w, int h) {
        MppFrame f = Get();
        // ASSERT leaves only this function; the calling test goes on, and the change is then not
        // acknowledged.
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(mpp_frame_get_info_change(f));
        EXPECT_EQ(mpp_frame_get_buffer(f), nullptr);
        EXPECT_EQ(mpp_frame_get_width(f), uint32_t(w));
        EXPECT_EQ(mpp_frame_get_height(f), uint32_t(h));
        // Strides round up to 16: a 176 x 100 picture has strides 176 and 112.
        EXPECT_EQ(mpp_frame_get_hor_stride(f), uint32_t((w + 15) & ~15));
        EXPECT_EQ(mpp_frame_get_ver_stride(f), uint32_t((h + 15) & ~15));
        mpp_frame_deinit(&f);
        Ack();
    }

private:
    MppCtx m_Ctx = nullptr;
    MppApi* m_Mpi = nullptr;
    MPP_RET m_InitRet = MPP_NOK;
};

// The visible picture of a decoded frame.
std::vector<uint8_t> picture(MppFrame f) {
    // The frame must carry a buffer; an information change or an end frame has none.
    MppBuffer b = mpp_frame_get_buffer(f);
    return unpad_nv12(static_cast<const uint8_t*>(mpp_buffer_get_ptr(b)), int(mpp_frame_get_width(f)),
                      int(mpp_frame_get_height(f)), int(mpp_frame_get_hor_stride(f)),
                      int(mpp_frame_get_ver_stride(f)));
}

const H264Stream& small_stream() {
    // Encoded once, on first use, and shared by the tests. The height of 100 is no multiple of 16,
    // so a mix-up of height and stride shows.
    static const H264Stream s = make_h264_stream(176, 100, 6);
    return s;
}
}  // namespace

TEST(MppH264Decoder, InformationChangeComesFirstAndHoldsPicturesUntilAcknowledged) {
    const H264Stream& s = small_stream();
    const auto ref = reference_nv12(s);
    // One picture per packet is what lets the tests compare by index.
    ASSERT_EQ(ref.size(), s.packets.size());
    CDecoderHarness dec;
    ASSERT_EQ(dec.InitRet(), MPP_OK);
    ASSERT_EQ(dec.Put(s.extradata, true), MPP_OK);
    ASSERT_EQ(dec.Put(s.packets[0], false, 1000), MPP_OK);
    MppFrame info = dec.Get();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(mpp_frame_get_info_change(info));
    EXPECT_EQ(mpp_frame_get_ver_stride(info), 112u);
    mpp_frame_deinit(&info);
    // This Get waits the full 80 ms; the picture of the packet is ready but held back.
    EXPECT_EQ(dec.Get(), nullptr) << "no picture before the change is acknowledged";
    dec.Ack();
    MppFrame f = dec.Get();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(mpp_frame_get_info_change(f));
    EXPECT_EQ(mpp_frame_get_pts(f), 1000);
    MppBuffer b = mpp_frame_get_buffer(f);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(mpp_buffer_get_fd(b), 0);
    // The buffer covers the padded height: 176 * 112 * 3 / 2 = 29568 bytes.
    EXPECT_EQ(mpp_buffer_get_size(b), size_t(176) * 112 * 3 / 2);
    EXPECT_EQ(picture(f), ref[0]);
    mpp_frame_deinit(&f);
    EXPECT_EQ(dec.Get(), nullptr) << "one packet, one picture";
}

TEST(MppH264Decoder, DecodesEveryPacketLayout) {
    const H264Stream& s = small_stream();
    const auto ref = reference_nv12(s);
    // One unit that holds several: the first access unit (SEI and slice) as a single
    // length-prefixed unit, as a sample written from a multi-unit packet would be.
    auto joined = [](const std::vector<uint8_t>& annexb) {
        // The start codes stay inside the single unit, so the decoder has to split it again after
        // reading the length.
        const uint32_t n = uint32_t(annexb.size());
        std::vector<uint8_t> out = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), annexb.begin(), annexb.end());
        return out;
    };
    // The lambdas capture nothing, so they convert to the same plain function pointer as
    // length_prefixed.
    struct Case {
        const char* name;
        std::vector<uint8_t> extra;
        std::vector<uint8_t> (*packet)(const std::vector<uint8_t>&);
    } cases[] = {
        {"annex b", s.extradata, [](const std::vector<uint8_t>& p) { return p; }},
        {"avcC and lengths", avcc_record(s), length_prefixed},
        {"avcC and joined units", avcc_record(s), joined},
    };
    for (const Case& c : cases) {
        CDecoderHarness dec;
        ASSERT_EQ(dec.Put(c.extra, true), MPP_OK) << c.name;
        std::vector<std::vector<uint8_t>> got;
        for (size_t i = 0; i < s.packets.size(); ++i) {
            ASSERT_EQ(dec.Put(c.packet(s.packets[i]), false, int64_t(i)), MPP_OK) << c.name << " " << i;
            // The size is known with the first picture, so the change is expected once, between
            // the first packet and its frame.
            if (i == 0) dec.ExpectInfoChange(176, 100);
            MppFrame f = dec.Get();
            ASSERT_NE(f, nullptr) << c.name << " " << i;
            EXPECT_EQ(mpp_frame_get_errinfo(f), 0u) << c.name;
            got.push_back(picture(f));
            mpp_frame_deinit(&f);
        }
        // Exact equality holds because H.264 decoding is defined bit for bit.
        EXPECT_EQ(got, ref) << c.name;
    }
}

TEST(MppH264Decoder, SizeChangeMidStreamRaisesAnotherInformationChange) {
    // With no global header each stream carries its SPS and PPS in its first packet, so the second
    // size arrives within the data.
    const H264Stream a = make_h264_stream(176, 100, 2, false);
    const H264Stream b = make_h264_stream(320, 240, 2, false);
    CDecoderHarness dec;
    ASSERT_EQ(dec.Put(a.packets[0]), MPP_OK);
    dec.ExpectInfoChange(176, 100);
    MppFrame f = dec.Get();
    ASSERT_NE(f, nullptr);
    mpp_frame_deinit(&f);
    ASSERT_EQ(dec.Put(a.packets[1]), MPP_OK);
    ASSERT_EQ(dec.Put(b.packets[0]), MPP_OK);
    // The last picture of the old size must come before the new change is announced, although both
    // packets are already in.
    f = dec.Get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mpp_frame_get_width(f), 176u);
    mpp_frame_deinit(&f);
    dec.ExpectInfoChange(320, 240);
    f = dec.Get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mpp_frame_get_width(f), 320u);
    EXPECT_EQ(mpp_buffer_get_size(mpp_frame_get_buffer(f)), size_t(320) * 240 * 3 / 2);
    EXPECT_EQ(picture(f), reference_nv12(b)[0]);
    mpp_frame_deinit(&f);
}

TEST(MppH264Decoder, ExhaustedPoolGivesNoFrameUntilABufferComesBack) {
    const H264Stream s = make_h264_stream(64, 48, CFramePool::kSlots + 2);
    // A short timeout keeps the one Get that must fail from slowing the test.
    CDecoderHarness dec(20);
    ASSERT_EQ(dec.Put(s.extradata, true), MPP_OK);
    // The counter is shared by all decoders, so what earlier tests left has to be cleared.
    mpp_dec_host_reset_most_buffers_out();
    std::vector<MppFrame> held;
    for (int i = 0; i < CFramePool::kSlots; ++i) {
        ASSERT_EQ(dec.Put(s.packets[size_t(i)]), MPP_OK);
        if (i == 0) dec.ExpectInfoChange(64, 48);
        held.push_back(dec.Get());
        ASSERT_NE(held.back(), nullptr) << i;
        EXPECT_EQ(mpp_dec_host_most_buffers_out(), i + 1);
    }
    // The packet is accepted although no buffer is free; its picture waits and is delivered by the
    // Get after the release.
    ASSERT_EQ(dec.Put(s.packets[CFramePool::kSlots]), MPP_OK);
    EXPECT_EQ(dec.Get(), nullptr) << "every buffer is held";
    // Released on another thread, as the player's display releases shown pictures.
    std::thread release([&] { mpp_frame_deinit(&held[3]); });
    // Joined before the next Get, so the buffer is certainly back by then.
    release.join();
    MppFrame f = dec.Get();
    ASSERT_NE(f, nullptr);
    // Takes the released place again, so the loop below frees each frame once.
    held[3] = f;
    for (MppFrame& h : held) mpp_frame_deinit(&h);
    // One more picture than kSlots was delivered, yet no more than kSlots were held at the same
    // time.
    EXPECT_EQ(mpp_dec_host_most_buffers_out(), CFramePool::kSlots) << "the most out at once, not the total";
    mpp_dec_host_reset_most_buffers_out();
    EXPECT_EQ(mpp_dec_host_most_buffers_out(), 0);
}

TEST(MppH264Decoder, PictureOutlivesItsDecoder) {
    // Counts are compared with their value at the start, so whatever else is alive does not
    // matter.
    const int before = mpp_buffer_live_count();
    const int contexts = mpp_context_live_count();
    MppFrame f = nullptr;
    {
        CDecoderHarness dec;
        dec.Put(small_stream().extradata, true);
        dec.Put(small_stream().packets[0]);
        dec.ExpectInfoChange(176, 100);
        f = dec.Get();
        ASSERT_NE(f, nullptr);
    }
    EXPECT_EQ(mpp_context_live_count(), contexts);
    // Reads the pixels after the context has gone: the frame alone must keep its buffer alive.
    EXPECT_EQ(picture(f).size(), size_t(176) * 100 * 3 / 2);
    mpp_frame_deinit(&f);
    EXPECT_EQ(mpp_buffer_live_count(), before);
}

TEST(MppH264Decoder, EndOfStreamGivesHeldPicturesThenAnEndFrame) {
    const H264Stream& s = small_stream();
    CDecoderHarness dec;
    dec.Put(s.extradata, true);
    // All packets go in before any frame is taken, so the decoder has to queue the pictures behind
    // the change that is still unread.
    for (const auto& p : s.packets) ASSERT_EQ(dec.Put(p), MPP_OK);
    // An empty packet with the end mark carries no picture, only the end.
    ASSERT_EQ(dec.Put({}, false, 0, true), MPP_OK);
    dec.ExpectInfoChange(176, 100);
    for (size_t i = 0; i < s.packets.size(); ++i) {
        MppFrame f = dec.Get();
        ASSERT_NE(f, nullptr) << i;
        EXPECT_NE(mpp_frame_get_buffer(f), nullptr);
        mpp_frame_deinit(&f);
    }
    MppFrame eos = dec.Get();
    ASSERT_NE(eos, nullptr);
    EXPECT_TRUE(mpp_frame_get_eos(eos));
    EXPECT_EQ(mpp_frame_get_buffer(eos), nullptr);
    mpp_frame_deinit(&eos);
    EXPECT_EQ(dec.Get(), nullptr);
    // A new stream decodes after the end.
    dec.Put(s.packets[0]);
    // No information change comes here, since the size is the one already acknowledged.
    MppFrame again = dec.Get();
    ASSERT_NE(again, nullptr);
    mpp_frame_deinit(&again);
}

TEST(MppH264Decoder, ResetDropsPendingPicturesAndMarkedPicturesCarryTheirFlags) {
    const H264Stream& s = small_stream();
    CDecoderHarness dec;
    dec.Put(s.extradata, true);
    dec.Put(s.packets[0]);
    dec.Put(s.packets[1]);
    // The change was never fetched, so the reset drops it along with the pictures, and it must be
    // raised again for the next packet.
    EXPECT_EQ(dec.Reset(), MPP_OK);
    EXPECT_EQ(dec.Get(), nullptr);
    dec.Put(s.packets[0]);
    dec.ExpectInfoChange(176, 100);
    // Set after the change has been taken, so that the mark falls on a picture.
    mpp_dec_mark_next_frame(1, 0);
    MppFrame f = dec.Get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mpp_frame_get_discard(f), 1u);
    mpp_frame_deinit(&f);
    dec.Put(s.packets[1]);
    f = dec.Get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mpp_frame_get_discard(f), 0u) << "the mark holds for one picture";
    mpp_frame_deinit(&f);
}

TEST(MppH264Decoder, MalformedInputIsRefusedAndDecodingGoesOn) {
    const H264Stream& s = small_stream();
    std::vector<uint8_t> avcc = avcc_record(s);
    // Nine bytes hold the 6-byte header, the 16-bit length and a single byte of the SPS it
    // announces.
    std::vector<uint8_t> short_avcc(avcc.begin(), avcc.begin() + 9);
    std::vector<uint8_t> overrun = length_prefixed(s.packets[0]);
    overrun[3] = uint8_t(overrun[3] + 1);   // the unit's length runs one byte past the packet
    // One byte where a unit's 16-bit length should be.
    std::vector<uint8_t> lone_byte(avcc.begin(), avcc.begin() + 7);
    CDecoderHarness dec;
    EXPECT_NE(dec.Put(short_avcc, true), MPP_OK);
    EXPECT_NE(dec.Put(lone_byte, true), MPP_OK);
    // The refused records must not stick. From this one on, packets are read as length-prefixed,
    // which the cases below depend on.
    ASSERT_EQ(dec.Put(avcc, true), MPP_OK);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"length past the end", overrun},
        {"cut length", {0, 0, 7}},
    };
    for (const Case& c : cases) EXPECT_NE(dec.Put(c.bytes), MPP_OK) << c.name;
    // Refused packets must leave neither a change nor a picture behind.
    EXPECT_EQ(dec.Get(), nullptr);
    ASSERT_EQ(dec.Put(length_prefixed(s.packets[0])), MPP_OK);
    dec.ExpectInfoChange(176, 100);
    MppFrame f = dec.Get();
    EXPECT_NE(f, nullptr);
    mpp_frame_deinit(&f);
}

TEST(MppH264Decoder, OnlyH264DecodesByPacketAndFrame) {
    MppCtx ctx = nullptr;
    MppApi* mpi = nullptr;
    ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
    EXPECT_NE(mpp_init(ctx, MPP_CTX_DEC, MPP_VIDEO_CodingUnused), MPP_OK);
    mpp_destroy(ctx);
    // JPEG decodes by tasks only.
    ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
    EXPECT_EQ(mpp_init(ctx, MPP_CTX_DEC, MPP_VIDEO_CodingMJPEG), MPP_OK);
    MppFrame f = nullptr;
    // The init above succeeded, so the refusal comes from the call itself and not from a missing
    // coder.
    EXPECT_NE(mpi->decode_get_frame(ctx, &f), MPP_OK);
    mpp_destroy(ctx);
    ASSERT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
    ASSERT_EQ(mpp_init(ctx, MPP_CTX_ENC, MPP_VIDEO_CodingAVC), MPP_OK);
    MppPacket p = nullptr;
    uint8_t byte = 0;
    mpp_packet_init(&p, &byte, 1);
    EXPECT_NE(mpi->decode_put_packet(ctx, p), MPP_OK) << "an encoder context does not decode";
    mpp_packet_deinit(&p);
    mpp_destroy(ctx);
}
