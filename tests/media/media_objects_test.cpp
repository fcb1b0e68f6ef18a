// Media objects: reference counting, encoded packets, pixel formats, worker threads.
#include "media/encoded_packet.h"
#include "media/media_config.h"
#include "media/video_object.h"
#include "media/video_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

// A new object starts with one reference, held by its creator, so one ref() makes two. unref()
// returns what remains, and the call that returns 0 has deleted the object; the counter is a local
// of the test and can still be read then.
TEST(VideoObject, TheLastUnrefRunsTheCallbackOnceAndDeletes) {
    auto* obj = new EncodedPacket;
    int released = 0;
    obj->release_cb = [&released] { ++released; };
    obj->ref();
    EXPECT_EQ(obj->refcount(), 2);
    EXPECT_EQ(obj->unref(), 1);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(obj->unref(), 0);
    EXPECT_EQ(released, 1);
}

TEST(VideoObject, HoldersOnManyThreadsReleaseExactlyOnce) {
    // A race shows only now and then, so the whole exercise is repeated with a fresh object.
    for (int round = 0; round < 20; ++round) {
        auto* obj = new EncodedPacket;
        std::atomic<int> released{0};
        obj->release_cb = [&released] { released++; };
        constexpr int kThreads = 8;
        // The references are taken before any thread starts, one for each, making nine with the
        // creator's. A thread taking its own first reference could otherwise come too late.
        for (int i = 0; i < kThreads; ++i) obj->ref();
        std::vector<std::thread> threads;
        std::atomic<int> zeros{0};
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([obj, &zeros] {
                for (int k = 0; k < 1000; ++k) {
                    obj->ref();
                    obj->unref();
                }
                // Gives back the reference taken for this thread; the loop above is balanced and
                // changes nothing.
                if (obj->unref() == 0) zeros++;
            });
        for (std::thread& t : threads) t.join();
        // The creator's reference is still held, so no thread may have seen 0; the unref below is
        // the ninth and last.
        EXPECT_EQ(zeros.load(), 0);
        EXPECT_EQ(obj->unref(), 0);
        EXPECT_EQ(released.load(), 1);
    }
}

// The object still has its first reference when deleted. EXPECT_DEATH runs the block in a child
// process, so the abort doesn't end the test program.
TEST(VideoObjectDeathTest, DestroyingAReferencedObjectStopsTheProgram) {
    EXPECT_DEATH({ delete new EncodedPacket; }, "ref_cnt == 0");
}

TEST(EncodedPacket, StartsEmptyAndUntyped) {
    auto* pkt = new EncodedPacket;
    EXPECT_EQ(pkt->type, PACKET_TYPE_COUNT);
    EXPECT_EQ(pkt->av_pkt.data, nullptr);
    EXPECT_EQ(pkt->av_pkt.size, 0);
    // Not 0, which would be a valid timestamp.
    EXPECT_EQ(pkt->av_pkt.pts, AV_NOPTS_VALUE);
    EXPECT_FALSE(pkt->is_phy_buf);
    EXPECT_EQ(pkt->audio_index, 0u);
    EXPECT_EQ(pkt->lbr_time_val.tv_sec, 0);
    EXPECT_EQ(pkt->user_flags, 0u);
    // Packets are given back by unref(), as a plain delete with a reference left aborts.
    pkt->unref();
}

TEST(EncodedPacket, CopyTakesOwnedBytesAndKeepsTheProperties) {
    // An Annex B start code followed by an IDR slice header, 0x65 & 0x1F = 5. The vector plays the
    // encoder's buffer, which the packet only points to until it is copied.
    std::vector<uint8_t> hw = {0, 0, 0, 1, 0x65, 1, 2, 3};
    auto* pkt = new EncodedPacket;
    pkt->type = VIDEO_PACKET;
    pkt->is_phy_buf = true;
    pkt->av_pkt.data = hw.data();
    pkt->av_pkt.size = int(hw.size());
    pkt->av_pkt.pts = 42;
    pkt->av_pkt.flags = AV_PKT_FLAG_KEY;
    pkt->user_flags = AV_PKT_FLAG_ONE_NAL;
    ASSERT_EQ(pkt->copy_av_packet(), 0);
    EXPECT_FALSE(pkt->is_phy_buf);
    EXPECT_NE(pkt->av_pkt.data, hw.data());
    ASSERT_NE(pkt->av_pkt.buf, nullptr);
    // If the packet still shared these bytes, data[4] below would read 0xEE.
    std::memset(hw.data(), 0xEE, hw.size());   // the encoder's next frame
    EXPECT_EQ(pkt->av_pkt.data[4], 0x65);
    EXPECT_EQ(pkt->av_pkt.pts, 42);
    EXPECT_EQ(pkt->av_pkt.flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(pkt->user_flags, AV_PKT_FLAG_ONE_NAL);
    pkt->unref();
}

TEST(EncodedPacketDeathTest, CopyingAPacketNotOnAnEncoderBufferIsRefused) {
    // is_phy_buf is false in a new packet, and the copy demands true.
    EXPECT_DEATH(
        {
            auto* pkt = new EncodedPacket;
            pkt->copy_av_packet();
        },
        "is_phy_buf");
}

TEST(PixelFormat, EveryEngineFormatMapsToTheCoderAndBack) {
    // The way back must give the same format, so no two engine formats may share a coder format.
    for (int f = 0; f < PIX_FMT_NB; ++f) {
        const MppFrameFormat mpp = ConvertToMppPixFmt(PixelFormat(f));
        EXPECT_EQ(ConvertToPixFmt(mpp), PixelFormat(f)) << f;
    }
    EXPECT_EQ(ConvertToMppPixFmt(PIX_FMT_NV12), MPP_FMT_YUV420SP);
    EXPECT_EQ(ConvertToPixFmt(MPP_FMT_YUV422SP_VU), PIX_FMT_NV61);
    testing::internal::CaptureStdout();
    // A coder format with no engine counterpart is reported and answered with PIX_FMT_NONE, not
    // treated as fatal.
    EXPECT_EQ(ConvertToPixFmt(MPP_FMT_YUV420SP_10BIT), PIX_FMT_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupport for pixel fmt: 1\n");
}

TEST(PixelFormatDeathTest, AFormatOutsideTheTableIsAProgrammingError) {
    EXPECT_DEATH(ConvertToMppPixFmt(PIX_FMT_NB), "fmt >= 0 && fmt < PIX_FMT_NB");
}

namespace {
void* note_run(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return nullptr;
}
}  // namespace

TEST(VideoThread, StartsOncePerIdAndStopJoinsAndClears) {
    std::atomic<int> runs{0};
    pthread_t tid = 0;
    ASSERT_EQ(StartThread(tid, note_run, &runs), 0);
    EXPECT_NE(tid, pthread_t(0));
    // A nonzero tid marks the id as taken, even if its thread has already returned. The run count
    // of 1 below proves that no second thread was started.
    EXPECT_EQ(StartThread(tid, note_run, &runs), -1);   // a thread already runs on this id
    // Joins first, so the count is final when read and the thread is done with the local it was
    // given.
    StopThread(tid);
    EXPECT_EQ(tid, pthread_t(0));
    EXPECT_EQ(runs.load(), 1);
    StopThread(tid);   // nothing to join
    EXPECT_EQ(tid, pthread_t(0));
}
