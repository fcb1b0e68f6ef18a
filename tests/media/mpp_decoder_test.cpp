// The program's H.264 decoder over the hardware decoder: information change first, zero-copy
// handles that keep their buffers until released (from any thread), pictures with their
// own time stamps, draining that ends in an error, dropped faulty pictures, an exhausted
// buffer pool, and refusal of other codecs.

#include "media/decoder/mpp_decoder.h"

#include "mpp/frame_pool.h"
#include "mpp/mpp_dec_faults.h"
#include "playback_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
// The video packets of a recording and a codec context describing its stream.
class CVideoPackets {
public:
    // Opens the recording, picks its best video stream and keeps that stream's packets in memory,
    // so a test can feed them by index and compare their times later. The checks here are EXPECTs,
    // which record a failure but do not stop the constructor.
    explicit CVideoPackets(const std::string& path) {
        EXPECT_EQ(avformat_open_input(&m_Ic, path.c_str(), nullptr, nullptr), 0);
        avformat_find_stream_info(m_Ic, nullptr);
        int idx = av_find_best_stream(m_Ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        EXPECT_GE(idx, 0);
        m_Ctx = avcodec_alloc_context3(nullptr);
        avcodec_parameters_to_context(m_Ctx, m_Ic->streams[idx]->codecpar);
        // The codec parameters hold no time base, so it is set separately; packet times are
        // counted in this unit.
        m_Ctx->pkt_timebase = m_Ic->streams[idx]->time_base;
        AVPacket* p = av_packet_alloc();
        while (av_read_frame(m_Ic, p) >= 0) {
            // The clone holds its own reference to the data, so it outlives the unref of the
            // reused packet just below.
            if (p->stream_index == idx) m_Packets.push_back(av_packet_clone(p));
            av_packet_unref(p);
        }
        av_packet_free(&p);
    }
    ~CVideoPackets() {
        for (AVPacket*& p : m_Packets) av_packet_free(&p);
        avcodec_free_context(&m_Ctx);
        avformat_close_input(&m_Ic);
    }
    CVideoPackets(const CVideoPackets&) = delete;
    CVideoPackets& operator=(const CVideoPackets&) = delete;

    AVCodecContext* ctx() { return m_Ctx; }
    const std::vector<AVPacket*>& packets() const { return m_Packets; }

private:
    AVFormatContext* m_Ic = nullptr;
    AVCodecContext* m_Ctx = nullptr;
    std::vector<AVPacket*> m_Packets;
};

// The outcome of one decoding call. The defaults mean "no picture": no time stamp and a zeroed
// handle whose free function is null.
struct Decoded {
    int ret = 0;
    int got = 0;
    int64_t pts = AV_NOPTS_VALUE;
    DataBuffer_VPU_t handle = {};
};

// One decoding call as the file player makes it: an NV12 frame and a fresh handle.
Decoded decode(MppDecoder& dec, const AVPacket* pkt) {
    // A null packet is turned into an empty one, which asks the decoder to drain. The frame gets
    // no planes of its own, so just its time stamp is read from it. It is freed here while the
    // handle lives on, and whoever takes the result must release that handle.
    Decoded d;
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_NV12;
    AVPacket* empty = av_packet_alloc();
    d.ret = dec.DecodeFrame(f, &d.got, pkt ? pkt : empty, &d.handle);
    d.pts = f->pts;
    av_packet_free(&empty);
    av_frame_free(&f);
    return d;
}

struct MppDecoderTest : ::testing::Test {
    TestRoot root;
    std::string Recording(const char* name, play::Mp4Options o) {
        std::string path = root.path((std::string("/mnt/sdcard/") + name).c_str());
        EXPECT_TRUE(play::write_mp4(path, o));
        return path;
    }
};
}  // namespace

TEST_F(MppDecoderTest, FirstCallMeetsTheInformationChangeThenPicturesCarryTheirOwnTimes) {
    play::Mp4Options o;
    o.width = 1920;
    o.height = 1080;
    o.frames = 4;
    CVideoPackets rec(Recording("hd.mp4", o));
    const auto& pkts = rec.packets();
    ASSERT_EQ(pkts.size(), 4u);
    MppDecoder dec;
    ASSERT_EQ(dec.Init(rec.ctx()), 0);
    EXPECT_EQ(rec.ctx()->pix_fmt, AV_PIX_FMT_NV12);
    // The first packet is taken whole but gives no picture, so output runs one call behind input
    // from here on.
    Decoded first = decode(dec, pkts[0]);
    EXPECT_EQ(first.ret, pkts[0]->size);
    EXPECT_EQ(first.got, 0);
    EXPECT_EQ(rec.ctx()->coded_width, 1920);
    // The coded height is rounded up to whole 16-line blocks: 1080 / 16 = 67.5, so 68 * 16 = 1088.
    EXPECT_EQ(rec.ctx()->coded_height, 1088);
    std::vector<Decoded> pictures;
    for (size_t i = 1; i <= pkts.size(); ++i) {
        // Calls 1 to 3 send packets 1 to 3 and bring out pictures 0 to 2. Call 4 has no packet
        // left and drains picture 3.
        Decoded d = decode(dec, i < pkts.size() ? pkts[i] : nullptr);
        ASSERT_EQ(d.got, 1) << i;
        pictures.push_back(d);
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        const DataBuffer_VPU_t& h = pictures[i].handle;
        // Picture i came out of the call that was given packet i + 1, so a decoder that stamped
        // pictures with the current packet's time would fail here.
        EXPECT_EQ(pictures[i].pts, pkts[i]->pts) << "picture " << i << " has its own packet's time";
        EXPECT_GT(h.image_buf.phy_fd, 0);
        EXPECT_NE(h.image_buf.vir_addr, nullptr);
        // An NV12 buffer of the coded size, not the visible one: 1920 * 1088 * 3 / 2 = 3133440
        // bytes.
        EXPECT_EQ(h.image_buf.buf_size, size_t(1920) * 1088 * 3 / 2);
        EXPECT_NE(h.image_buf.handle, nullptr);
        EXPECT_EQ(h.free_func, &free_mem_from_mpp);
    }
    // The four handles are held together until here, so the checks above also read handles that
    // later decoding calls have passed by. They go back before the decoder is closed.
    for (Decoded& d : pictures) vpu_image_release(&d.handle);
    EXPECT_EQ(dec.Deinit(), 0);
}

TEST_F(MppDecoderTest, DrainingGivesHeldPicturesThenAnErrorNeverSuccessWithoutAPicture) {
    play::Mp4Options o;
    o.frames = 6;
    CVideoPackets rec(Recording("six.mp4", o));
    MppDecoder dec;
    ASSERT_EQ(dec.Init(rec.ctx()), 0);
    int pictures = 0;
    for (const AVPacket* p : rec.packets()) {
        Decoded d = decode(dec, p);
        pictures += d.got;
        // This runs after calls without a picture too, such as the first one, so the release has
        // to cope with a handle that no picture filled.
        vpu_image_release(&d.handle);
    }
    // The six packets give five pictures because of the one-call delay. Drain call 0 gives the
    // sixth, and calls 1 and 2 find nothing and must return the error.
    for (int i = 0; i < 3; ++i) {
        Decoded d = decode(dec, nullptr);
        // A caller that drains until it sees an error would loop forever on a success without a
        // picture.
        EXPECT_TRUE(d.got || d.ret < 0) << "drain call " << i << " returned " << d.ret << " without a picture";
        if (i > 0) {
            EXPECT_EQ(d.ret, AVERROR_UNKNOWN) << i;
        }
        pictures += d.got;
        vpu_image_release(&d.handle);
    }
    EXPECT_EQ(pictures, 6);
}

TEST_F(MppDecoderTest, OtherCodecsAreRefusedWithNoDecoderLeft) {
    const int contexts = mpp_context_live_count();
    struct Case {
        AVCodecID id;
        const char* why;
    } cases[] = {
        {AV_CODEC_ID_MPEG4, "not a hardware codec"},
        {AV_CODEC_ID_MJPEG, "the hardware decoder here takes H.264 only"},
    };
    for (const Case& c : cases) {
        AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
        ctx->codec_id = c.id;
        MppDecoder dec;
        EXPECT_EQ(dec.Init(ctx), -1) << c.why;
        EXPECT_FALSE(dec.IsOpen()) << c.why;
        // The decoder object is still alive here, so the failed Init itself must have given its
        // context back; the destructor cannot have done it. The count is compared with the one
        // taken at the start, not with zero.
        EXPECT_EQ(mpp_context_live_count(), contexts) << c.why;
        avcodec_free_context(&ctx);
    }
}

TEST_F(MppDecoderTest, FaultyPictureIsDroppedAndDecodingGoesOn) {
    CVideoPackets rec(Recording("fault.mp4", play::Mp4Options{}));
    const auto& pkts = rec.packets();
    MppDecoder dec;
    ASSERT_EQ(dec.Init(rec.ctx()), 0);
    // Gets the information change out of the way, so the mark set next falls on the first real
    // picture.
    decode(dec, pkts[0]);
    mpp_dec_mark_next_frame(0, 1);
    testing::internal::CaptureStderr();
    Decoded d = decode(dec, pkts[1]);
    std::string log = testing::internal::GetCapturedStderr();
    // A dropped picture is no error: the packet still counts as fully used, and the caller just
    // gets no picture from this call.
    EXPECT_EQ(d.ret, pkts[1]->size);
    EXPECT_EQ(d.got, 0);
    // No buffer was handed out, so there is nothing to release.
    EXPECT_EQ(d.handle.free_func, nullptr);
    EXPECT_NE(log.find("fault in the frame, drop"), std::string::npos) << log;
    Decoded next = decode(dec, pkts[2]);
    EXPECT_EQ(next.got, 1);
    // The lost picture was packet 0's. The next one out belongs to packet 1, although packet 2 was
    // sent to get it.
    EXPECT_EQ(next.pts, pkts[1]->pts);
    vpu_image_release(&next.handle);
}

TEST_F(MppDecoderTest, ExhaustedBufferPoolGivesEmptyFrameUntilAHandleIsReleased) {
    play::Mp4Options o;
    // Four packets more than the pool has slots. Call 0 gives no picture, calls 1 to kSlots fill
    // the pool and call kSlots + 1 fails, which leaves packet kSlots + 2 for the try after the
    // release.
    o.frames = CFramePool::kSlots + 4;
    CVideoPackets rec(Recording("many.mp4", o));
    MppDecoder dec;
    ASSERT_EQ(dec.Init(rec.ctx()), 0);
    std::vector<Decoded> held;
    size_t i = 0;
    Decoded d;
    testing::internal::CaptureStderr();
    for (; i < rec.packets().size(); ++i) {
        d = decode(dec, rec.packets()[i]);
        // Leaving the loop here keeps i at the packet whose call failed, which the code below
        // counts on.
        if (d.ret < 0) break;
        if (d.got) held.push_back(d);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.ret, AVERROR_UNKNOWN);
    EXPECT_NE(log.find("empty frame"), std::string::npos);
    EXPECT_EQ(held.size(), size_t(CFramePool::kSlots));
    // One free slot is enough to go on. The packet that met the full pool is not sent again.
    vpu_image_release(&held.front().handle);
    Decoded after = decode(dec, rec.packets()[i + 1]);
    EXPECT_EQ(after.got, 1);
    held.push_back(after);
    for (Decoded& h : held) vpu_image_release(&h.handle);
}

TEST_F(MppDecoderTest, HandlesReleasedOnAnotherThreadWhileDecoding) {
    play::Mp4Options o;
    o.width = 64;
    o.height = 48;
    o.frames = 90;
    CVideoPackets rec(Recording("long.mp4", o));
    // Taken before the decoder exists, so the count at the end shows whether its buffers have gone
    // too.
    const int buffers = mpp_buffer_live_count();
    MppDecoder dec;
    ASSERT_EQ(dec.Init(rec.ctx()), 0);
    std::mutex m;
    std::condition_variable cv;
    std::deque<DataBuffer_VPU_t> shown;
    bool done = false;
    std::thread display([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return done || !shown.empty(); });
            // The queue is tested, not the flag, so handles still waiting when done is set are
            // released before the thread ends.
            if (shown.empty()) return;
            DataBuffer_VPU_t h = shown.front();
            shown.pop_front();
            // The lock is dropped during the release. Otherwise the decoding thread would wait to
            // queue its next handle, and releases would overlap less with decoding.
            lock.unlock();
            vpu_image_release(&h);
            lock.lock();
        }
    });
    int pictures = 0, empties = 0;
    // This makes 91 calls, 90 packets and one drain. The first gives neither a picture nor an
    // error, which leaves 90 calls for the sum checked below.
    for (size_t i = 0; i <= rec.packets().size(); ++i) {
        Decoded d = decode(dec, i < rec.packets().size() ? rec.packets()[i] : nullptr);
        if (d.ret == AVERROR_UNKNOWN) ++empties;
        if (!d.got) continue;
        ++pictures;
        std::lock_guard<std::mutex> lock(m);
        shown.push_back(d.handle);
        cv.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    }
    // After the join every queued handle has been released, so closing the decoder and counting
    // buffers do not race with the display thread.
    display.join();
    // A picture can wait for a buffer the display still holds; it is not lost but comes a
    // call later, so only the pictures behind such waits are missing at the end.
    EXPECT_EQ(pictures + empties, 90);
    EXPECT_EQ(dec.Deinit(), 0);
    EXPECT_EQ(mpp_buffer_live_count(), buffers);
}

TEST_F(MppDecoderTest, CopyModeCopiesEachLineAtTheCallersStride) {
    play::Mp4Options o;
    o.width = 100;   // strides 112 x 64
    o.height = 60;
    o.frames = 2;
    CVideoPackets rec(Recording("odd.mp4", o));
    // Both decoders get the same packets. The zero-copy picture serves as the reference for the
    // copied one.
    MppDecoder zero, copy;
    ASSERT_EQ(zero.Init(rec.ctx()), 0);
    ASSERT_EQ(copy.Init(rec.ctx()), 0);
    const auto& pkts = rec.packets();
    decode(zero, pkts[0]);
    Decoded z = decode(zero, pkts[1]);
    ASSERT_EQ(z.got, 1);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_NV12;
    f->width = 100;
    f->height = 60;
    // An alignment of 1 gives lines of 100 bytes against 112 in the decoder's buffer, so copying a
    // plane in one block would shift the rows and fail the comparison.
    ASSERT_EQ(av_frame_get_buffer(f, 1), 0);
    int got = 0;
    // A null handle selects copying into the caller's frame. This call meets the information
    // change, so it has no picture yet.
    copy.DecodeFrame(f, &got, pkts[0], nullptr);
    EXPECT_EQ(got, 0);
    ASSERT_EQ(copy.DecodeFrame(f, &got, pkts[1], nullptr), pkts[1]->size);
    ASSERT_EQ(got, 1);
    const uint8_t* buf = z.handle.image_buf.vir_addr;
    for (int y = 0; y < 60; ++y)
        ASSERT_EQ(std::memcmp(f->data[0] + y * f->linesize[0], buf + y * 112, 100), 0) << "luma row " << y;
    // Chroma starts after the 64 stored luma rows, at byte 112 * 64 = 7168, not after the 60
    // visible ones. Each of its 30 rows holds 50 interleaved pairs, so 100 bytes are compared.
    for (int y = 0; y < 30; ++y)
        ASSERT_EQ(std::memcmp(f->data[1] + y * f->linesize[1], buf + 112 * 64 + y * 112, 100), 0) << "chroma row " << y;
    av_frame_free(&f);
    // Released after the comparison, because buf points into this handle's memory.
    vpu_image_release(&z.handle);
}
