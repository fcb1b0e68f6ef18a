// The frame exchange between a producer and the UVC gadget thread: its three buffers, what a
// write puts in them, when a producer may write, and how the fill step hands a frame to a
// dequeued output buffer.

#include "link/usb/uvc_buffer.h"
#include "link/usb/uvc_device.h"
#include "link/usb/uvc_encode.h"
#include "link/usb/uvc_user.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Gives each test a running exchange for 1280x720. The exchange, the run flag and the resolution
// are process-wide, so TearDown puts them back for the next test.
struct Exchange : ::testing::Test {
    void SetUp() override { Make(1280, 720); }
    void TearDown() override {
        usb::uvc_buffer_deinit();
        usb::uvc_set_user_run_state(0);
        usb::uvc_set_user_resolution(0, 0);
    }
    // Drops an exchange that already exists, so a test can call it again for another size. The
    // resolution must be set before uvc_buffer_init, which sizes the buffers from it: 1280 x 720 x
    // 2 = 1843200 bytes each.
    void Make(int w, int h) {
        usb::uvc_buffer_deinit();
        usb::uvc_set_user_resolution(w, h);
        usb::uvc_set_user_run_state(1);
        ASSERT_EQ(usb::uvc_buffer_init(), 0);
    }
    // Sizes of the waiting frames, oldest first. A negative count becomes an empty list, so this
    // alone does not tell an empty exchange from a missing one.
    std::vector<uint32_t> filled() {
        uint32_t sizes[8];
        int n = usb::uvc_buffer_filled_sizes(sizes, 8);
        return n < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>(sizes, sizes + n);
    }
};

// One mapped output buffer of the gadget, in plain memory.
struct OutputBuffer {
    // The interval counts units of 100 ns, so 333333 is about 33 ms, or 30 frames a second. The
    // device points into the vector, which therefore must not be resized or moved while the object
    // is in use.
    explicit OutputBuffer(size_t length, uint32_t interval = 333333) : bytes(length, 0xaa) {
        dev.mem.reset(new usb::buffer[1]());
        dev.mem[0].start = bytes.data();
        dev.mem[0].length = length;
        dev.mapped = 1;
        dev.commit.dwFrameInterval = interval;
        memset(&buf, 0, sizeof buf);
        buf.length = static_cast<uint32_t>(length);
        buf.bytesused = 7;   // what it carried last time
    }
    ~OutputBuffer() { dev.mapped = 0; }   // the memory is the vector's, not a mapping
    std::vector<uint8_t> bytes;
    usb::uvc_device dev;
    v4l2_buffer buf;
};

}  // namespace

TEST_F(Exchange, ACommitMakesThreeBuffersOfTheCommittedYuyvSize) {
    // SetUp has already run Make once; the capture starts after it, so the text of this one call
    // is compared.
    testing::internal::CaptureStdout();
    Make(1280, 720);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "uvc_user.width = 1280, uvc_user.height = 720\nUVC_BUFFER_NUM = 3\n");
    EXPECT_EQ(usb::uvc_buffer_free_count(), 3);
    EXPECT_EQ(usb::uvc_buffer_process_state(), 1);
    std::vector<uint8_t> frame(1843200, 1);
    usb::uvc_buffer_write(nullptr, 0, frame.data(), 1843200, usb::kFccMjpeg);   // exactly fits
    EXPECT_EQ(filled(), (std::vector<uint32_t>{1843200}));
    usb::uvc_buffer_deinit();
    EXPECT_EQ(usb::uvc_buffer_process_state(), 0);
    // -1 means there is no exchange, as opposed to 0, which means that all buffers are taken.
    EXPECT_EQ(usb::uvc_buffer_free_count(), -1);
}

TEST_F(Exchange, WritesByFormat) {
    const std::vector<uint8_t> sps(20, 0x67), packet(100, 0x65);
    usb::uvc_buffer_write(sps.data(), 20, packet.data(), 100, usb::kFccH264);
    // The header length of 20 must be ignored when its pointer is null, which gives a frame of 100
    // bytes and not 120.
    usb::uvc_buffer_write(nullptr, 20, packet.data(), 100, usb::kFccH264);       // no parameter sets given
    usb::uvc_buffer_write(sps.data(), 20, nullptr, 0, usb::kFccMjpeg);           // no data: nothing
    EXPECT_EQ(filled(), (std::vector<uint32_t>{120, 100}));

    OutputBuffer out(4096);
    usb::uvc_user_fill_buffer(&out.dev, &out.buf);
    ASSERT_EQ(out.buf.bytesused, 120u);
    EXPECT_TRUE(std::equal(sps.begin(), sps.end(), out.bytes.begin()));
    // The packet follows the parameter sets directly, at offset 20, so the host receives one
    // continuous H.264 stream.
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), out.bytes.begin() + 20));
    EXPECT_EQ(usb::uvc_buffer_free_count(), 2);   // the frame's buffer is free again
}

TEST_F(Exchange, AYuyvWriteConvertsTheNv12PictureOfTheBuffersSize) {
    Make(640, 360);
    std::vector<uint8_t> nv12(640 * 360 * 3 / 2), want(640 * 360 * 2);
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = uint8_t(i * 7);
    // The expected picture comes from the same converter, so this test covers the size and the
    // route through the exchange; the byte order is checked in the Nv12ToYuyv test.
    usb::NV12_to_YUYV(640, 360, nv12.data(), want.data());
    // The size passed is that of the YUYV result, 460800 bytes, although the NV12 input holds just
    // 345600.
    usb::uvc_buffer_write(nullptr, 0, nv12.data(), 640 * 360 * 2, usb::kFccYuyv);
    OutputBuffer out(640 * 360 * 2);
    usb::uvc_user_fill_buffer(&out.dev, &out.buf);
    ASSERT_EQ(out.buf.bytesused, 640u * 360 * 2);
    EXPECT_EQ(out.bytes, want);
}

TEST_F(Exchange, AFrameTooLargeIsDroppedAndItsBufferGoesLast) {
    std::vector<uint8_t> frame(1843201, 2);
    usb::uvc_buffer_write(nullptr, 0, frame.data(), 10, usb::kFccMjpeg);
    // Header and data count together: 1 + 1843200 is one more than a buffer holds.
    usb::uvc_buffer_write(frame.data(), 1, frame.data(), 1843200, usb::kFccH264);   // one byte over
    EXPECT_EQ(filled(), (std::vector<uint32_t>{10}));
    // Two are still free, so the refused frame gave its buffer back. The writes of 20 and 30 then
    // use both, which would fail if that buffer had been lost.
    EXPECT_EQ(usb::uvc_buffer_free_count(), 2);
    usb::uvc_buffer_write(nullptr, 0, frame.data(), 20, usb::kFccMjpeg);
    usb::uvc_buffer_write(nullptr, 0, frame.data(), 30, usb::kFccMjpeg);
    EXPECT_EQ(filled(), (std::vector<uint32_t>{10, 20, 30}));
}

TEST_F(Exchange, AProducerMayWriteOnlyWhileABufferIsFreeAndTheLockIsFree) {
    std::vector<uint8_t> frame(100, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(usb::uvc_buffer_write_enable(), 1);
        usb::uvc_buffer_write(nullptr, 0, frame.data(), 10 + i, usb::kFccMjpeg);
    }
    EXPECT_EQ(usb::uvc_buffer_write_enable(), 0);
    // With no free buffer the new frame is dropped; it neither waits nor replaces the oldest one.
    usb::uvc_buffer_write(nullptr, 0, frame.data(), 99, usb::kFccMjpeg);
    EXPECT_EQ(filled(), (std::vector<uint32_t>{10, 11, 12}));

    OutputBuffer out(4096);
    usb::uvc_user_fill_buffer(&out.dev, &out.buf);
    EXPECT_EQ(out.buf.bytesused, 10u);   // oldest first
    EXPECT_EQ(usb::uvc_buffer_write_enable(), 1);

    // Another thread has to hold the mutex, because trying to lock a std::mutex the calling thread
    // already owns is undefined behaviour. The check before has shown a free buffer, so the 0
    // expected below comes from the lock alone.
    std::mutex& lock = usb::uvc_buffer_mutex();
    std::atomic<bool> held{false}, release{false};
    std::thread other([&] {
        std::lock_guard<std::mutex> g(lock);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(usb::uvc_buffer_write_enable(), 0);   // answers at once, held elsewhere
    release = true;
    other.join();
}

TEST_F(Exchange, TheFillStepWithoutAnExchangeOrAFrame) {
    struct Case {
        bool exchange;
        uint32_t length;
        uint32_t frame;   // 0: none written
        uint32_t want;
    };
    // The 7 is the bytesused that OutputBuffer starts with; seeing it again means the fill step
    // left the buffer as dequeued. In the third row, 100 bytes do not fit into 64.
    const Case cases[] = {
        {false, 4096, 0, 4096},   // inactive: full length, no wait
        {true, 4096, 0, 7},       // no frame within one interval: as dequeued
        {true, 64, 100, 7},       // the frame is longer than the buffer: not copied
        {true, 4096, 100, 100},
    };
    for (const Case& c : cases) {
        if (c.exchange) Make(1280, 720);
        else usb::uvc_buffer_deinit();
        std::vector<uint8_t> frame(128, 5);
        if (c.frame) usb::uvc_buffer_write(nullptr, 0, frame.data(), c.frame, usb::kFccMjpeg);
        OutputBuffer out(c.length, 1000000);   // 100 ms at 10 frames a second
        usb::uvc_user_fill_buffer(&out.dev, &out.buf);
        EXPECT_EQ(out.buf.bytesused, c.want) << c.exchange << " " << c.length << " " << c.frame;
        if (c.exchange) {
            EXPECT_EQ(usb::uvc_buffer_filled_count(), 0);   // a frame too long is dropped too
        }
    }
}

TEST_F(Exchange, ALateFrameRepeatsTheLastOneSentNeverAnOlderOne) {
    // Two mapped buffers: the first carries a frame, the second finds none in time.
    std::vector<uint8_t> memory(2 * 4096, 0xaa);
    usb::uvc_device dev;
    dev.mem.reset(new usb::buffer[2]());
    for (int i = 0; i < 2; ++i) {
        // Each entry has its own 4096 bytes of the vector, and buf.index selects the entry the
        // fill step writes to.
        dev.mem[i].start = memory.data() + i * 4096;
        dev.mem[i].length = 4096;
    }
    dev.mapped = 2;
    dev.commit.dwFrameInterval = 100000;   // 10 ms
    v4l2_buffer buf;
    memset(&buf, 0, sizeof buf);
    buf.length = 4096;
    std::vector<uint8_t> frame(300, 0x11);
    usb::uvc_buffer_write(nullptr, 0, frame.data(), 300, usb::kFccMjpeg);
    usb::uvc_user_fill_buffer(&dev, &buf);
    ASSERT_EQ(buf.bytesused, 300u);
    buf.index = 1;
    buf.bytesused = 4096;   // what it carried before: an older picture
    usb::uvc_user_fill_buffer(&dev, &buf);
    // No second frame was written, so the 300 bytes of the first are repeated in buffer 1. Leaving
    // 4096 here would send that buffer's old content again.
    EXPECT_EQ(buf.bytesused, 300u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), memory.begin() + 4096));
    // Cleared before the device is destroyed, since the vector owns this memory and it must not be
    // unmapped.
    dev.mapped = 0;
}

TEST_F(Exchange, TheFillStepEndsItsWaitWhenTheRunFlagIsCleared) {
    OutputBuffer out(4096, 100000000);   // ten seconds an interval
    std::thread stop([] {
        // Gives the fill step time to enter its wait before the flag is cleared.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        usb::uvc_set_user_run_state(0);
    });
    usb::uvc_user_fill_buffer(&out.dev, &out.buf);
    stop.join();
    // The full length is the answer for an inactive exchange. Had the wait run out instead,
    // bytesused would still be 7.
    EXPECT_EQ(out.buf.bytesused, 4096u);
}

TEST(Nv12ToYuyv, InterleavesEachChromaRowWithTwoLumaRows) {
    // A 4x2 picture: two luma rows of four bytes, then one row of chroma pairs. Both luma rows
    // take the same pairs, so 10, 20 and 50, 60 are each combined with 1 and 2.
    const uint8_t nv12[] = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4};
    uint8_t yuyv[16];
    usb::NV12_to_YUYV(4, 2, nv12, yuyv);
    const uint8_t want[] = {10, 1, 20, 2, 30, 3, 40, 4, 50, 1, 60, 2, 70, 3, 80, 4};
    EXPECT_EQ(std::vector<uint8_t>(yuyv, yuyv + 16), std::vector<uint8_t>(want, want + 16));
}
