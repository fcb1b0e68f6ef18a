/*
 * Checks that a video_ion record is sized, filled and released as its callers rely on, using a
 * host ion device whose heap size and failures a test can set. A record starts as VIDEO_ION_INIT
 * or zero-filled, goes through an allocation that succeeds or is refused, and is then compared
 * field by field or byte by byte. Leaks are looked for from outside the record, through the count
 * of live ion buffers and the process's open descriptors. The tests share one TestRoot, and the
 * heap size is global, so it has to be put back whenever a test changes it.
 */
#include "camera/ion/video_ion_alloc.h"
#include "ion/ion_registry.h"

#include "support/test_root.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// The descriptor opendir() takes is itself counted on every call, so the result suits comparing
// two calls rather than telling the exact number in use.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Client and fd are compared with -1 because 0 is a valid descriptor number. Width, height and
// phys are not looked at.
bool is_empty(const video_ion& ion) {
    return ion.client == -1 && ion.fd == -1 && !ion.buffer && ion.handle == 0 && ion.size == 0;
}

class VideoIon : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    // Runs even when an ASSERT ends a test early, so a shrunken heap cannot reach the next test.
    void TearDown() override { ion_host_set_heap_size(512u << 20); }
    static TestRoot* s_Root;
};

TestRoot* VideoIon::s_Root = nullptr;

TEST_F(VideoIon, SizeIsBothSidesRoundedTo16TimesTheRatio) {
    struct Case { int w, h, num, den; size_t want; };
    // 1080 is 67.5 times 16 and goes up to 1088; 450 lies past 448 and goes up to 464; 801 x 601
    // becomes 816 x 608. 800 and 240 are multiples already and stay.
    const Case cases[] = {
        {1920, 1080, 3, 2, 1920 * 1088 * 3 / 2},   // 3,133,440
        {800, 450, 3, 2, 800 * 464 * 3 / 2},       // 556,800
        {640, 360, 3, 2, 640 * 368 * 3 / 2},
        {1, 1, 3, 2, 16 * 16 * 3 / 2},
        {801, 601, 2, 1, 816 * 608 * 2},           // the JPEG decoder's 4:2:2 output
        {400, 240, 1, 1, 400 * 240},
    };
    for (const Case& c : cases) {
        video_ion ion = VIDEO_ION_INIT;
        ASSERT_EQ(video_ion_alloc_rational(&ion, c.w, c.h, c.num, c.den), 0) << c.w << "x" << c.h;
        EXPECT_EQ(ion.size, c.want) << c.w << "x" << c.h;
        // The record keeps the size asked for, not the rounded one: height stays 1080 while the
        // size is reckoned from 1088.
        EXPECT_EQ(ion.width, c.w);
        EXPECT_EQ(ion.height, c.h);
        EXPECT_GE(ion.client, 0);
        EXPECT_GE(ion.fd, 0);
        EXPECT_NE(ion.handle, 0);
        EXPECT_NE(ion.phys, 0u);
        ASSERT_NE(ion.buffer, nullptr);
        static_cast<unsigned char*>(ion.buffer)[ion.size - 1] = 1;   // the whole size is mapped
        EXPECT_EQ(video_ion_free(&ion), 0);
        EXPECT_TRUE(is_empty(ion));
    }
    video_ion nv12 = VIDEO_ION_INIT;
    ASSERT_EQ(video_ion_alloc(&nv12, 1920, 1080), 0);
    EXPECT_EQ(nv12.size, 3133440u);
    video_ion_free(&nv12);
}

TEST_F(VideoIon, ZeroFilledRecordIsRefusedLoudlyAndLeftAlone) {
    // Zero fill leaves client at 0 where VIDEO_ION_INIT has -1, so the record looks as if its
    // client were open.
    video_ion ion;
    memset(&ion, 0, sizeof ion);
    testing::internal::CaptureStdout();
    EXPECT_EQ(video_ion_alloc(&ion, 64, 64), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("warning: video_ion client has been already opened\n"), std::string::npos);
    EXPECT_NE(out.find("<<<<<<--- ION FATAL DUMP --->>>>>>\n"), std::string::npos);
    EXPECT_NE(out.find("0 : "), std::string::npos) << "a back-trace follows";
    video_ion zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&ion, &zero, sizeof ion), 0);
    EXPECT_EQ(ion_live_buffers(), 0);
}

TEST_F(VideoIon, RecordHoldingABufferKeepsIt) {
    video_ion ion = VIDEO_ION_INIT;
    ASSERT_EQ(video_ion_alloc(&ion, 64, 64), 0);
    // The refused call must not touch the record, which holds what is needed to free the first
    // buffer.
    video_ion before = ion;
    EXPECT_EQ(video_ion_alloc(&ion, 128, 128), -1);
    EXPECT_EQ(memcmp(&ion, &before, sizeof ion), 0);
    EXPECT_EQ(ion_live_buffers(), 1);
    video_ion_free(&ion);
}

TEST_F(VideoIon, FreeingAnEmptyRecordIsHarmless) {
    int fds = open_fds();
    // F_GETFD gives -1 for a closed descriptor, so a free that closed descriptor 0 would change
    // this value.
    int stdinFlags = fcntl(0, F_GETFD);
    video_ion empty = VIDEO_ION_INIT;
    EXPECT_EQ(video_ion_free(&empty), 0);
    EXPECT_EQ(video_ion_free(&empty), 0);
    EXPECT_TRUE(is_empty(empty));
    video_ion zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(video_ion_free(&zero), 0);
    EXPECT_TRUE(is_empty(zero)) << "ready for its first allocation";
    EXPECT_EQ(fcntl(0, F_GETFD), stdinFlags) << "descriptor 0 is not the record's to close";
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(VideoIon, FailedAllocationEndsEmptyAndReleasesWhatItTook) {
    constexpr int kNone = -1;
    // A fault of kNone injects nothing and a heap of 0 keeps the current size. The exhausted case
    // offers 1,048,576 bytes to a request for 3,133,440.
    struct Case { const char* what; int w, h, num, den; int fault; size_t heap; const char* msg; };
    const Case cases[] = {
        {"no device", 64, 64, 3, 2, ION_HOST_OPEN, 0, "video_ion_alloc_rational:open /dev/ion failed!\n"},
        {"heap exhausted", 1920, 1080, 3, 2, kNone, 1 << 20, "ion_alloc failed!\n"},
        {"share refused", 64, 64, 3, 2, ION_HOST_SHARE, 0, "ion_share failed!\n"},
        {"zero denominator", 64, 64, 3, 0, kNone, 0, "bad buffer size"},
        {"negative width", -16, 64, 3, 2, kNone, 0, "bad buffer size"},
    };
    int fds = open_fds();
    for (const Case& c : cases) {
        if (c.heap) ion_host_set_heap_size(c.heap);
        if (c.fault != kNone) ion_host_fail_next(static_cast<ion_host_op>(c.fault), 1);
        video_ion ion = VIDEO_ION_INIT;
        testing::internal::CaptureStdout();
        EXPECT_EQ(video_ion_alloc_rational(&ion, c.w, c.h, c.num, c.den), -1) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.msg), std::string::npos) << c.what << ": " << out;
        EXPECT_TRUE(is_empty(ion)) << c.what;
        EXPECT_EQ(ion_live_buffers(), 0) << c.what;
        EXPECT_EQ(open_fds(), fds) << c.what;
        // Put back inside the loop, since TearDown() runs only after the last case and the cases
        // that follow need the full heap.
        ion_host_set_heap_size(512u << 20);
    }
}

TEST_F(VideoIon, BlackIsLumaSixteenThenChromaHalfway) {
    video_ion ion = VIDEO_ION_INIT;
    ASSERT_EQ(video_ion_alloc(&ion, 32, 16), 0);   // 32 x 16 x 3 / 2 = 768 bytes
    // 0xee is neither 16 nor 128, so a byte the fill did not reach can be told apart.
    memset(ion.buffer, 0xee, ion.size);
    // The planes are packed by the size passed in, not by the buffer's 32 x 16: 20 x 10 gives 200
    // luma bytes, then 100 of chroma.
    video_ion_buffer_black(&ion, 20, 10);
    auto* p = static_cast<unsigned char*>(ion.buffer);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(p[i], 16) << i;
    for (int i = 200; i < 300; ++i) ASSERT_EQ(p[i], 128) << i;
    EXPECT_EQ(p[300], 0xee) << "nothing past w x h x 3 / 2";

    // Takes no size and uses the record's own: 512 luma bytes, then 256 of chroma, up to the end
    // at 768.
    video_ion_buffer_black_ext(&ion);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(p[i], 16) << i;
    for (int i = 512; i < 768; ++i) ASSERT_EQ(p[i], 128) << i;
    video_ion_free(&ion);
}

TEST_F(VideoIon, BlackRefusesASizeTheBufferDoesNotHold) {
    video_ion ion = VIDEO_ION_INIT;
    ASSERT_EQ(video_ion_alloc(&ion, 16, 16), 0);   // 384 bytes
    memset(ion.buffer, 0xee, ion.size);
    // This would need 3,110,400 bytes. Luma starts at byte 0, so that byte alone shows whether a
    // fill began.
    video_ion_buffer_black(&ion, 1920, 1080);
    EXPECT_EQ(static_cast<unsigned char*>(ion.buffer)[0], 0xee);
    video_ion unmapped = VIDEO_ION_INIT;
    video_ion_buffer_black(&unmapped, 16, 16);   // no mapping: nothing to write
    video_ion_buffer_black(nullptr, 16, 16);
    video_ion_free(&ion);
}

TEST_F(VideoIon, ManyCyclesLeaveNoDescriptorOrBufferBehind) {
    int fds = open_fds();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10000; ++i) {
        video_ion ion = VIDEO_ION_INIT;
        // Iterations 0, 500 and so on up to 9500 take 1920 x 1080, the others 64 x 36, which is
        // rounded to 64 x 48.
        int w = (i % 500 == 0) ? 1920 : 64;   // a few full frames among small ones
        ASSERT_EQ(video_ion_alloc(&ion, w, w * 9 / 16), 0) << i;
        ASSERT_EQ(video_ion_free(&ion), 0);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(open_fds(), fds);
    EXPECT_EQ(ion_live_buffers(), 0);
    EXPECT_EQ(ion_live_bytes(), 0u);
}

}  // namespace
