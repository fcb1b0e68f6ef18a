// Deinterlacing on the image-enhancement stand-in.
#include "camera/vpu/iep_deinterlace.h"
#include "iep/iep.h"

#include "camera/jpeg_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {
constexpr int kW = 64;
constexpr int kH = 32;

// Even rows carry one field, odd rows another (a picture of fields apart in time).
void fill_fields(uint8_t* f) {
    // Even luma rows climb 40, 42, up to 70, so each interpolated row has its own expected value.
    // The 200 in odd rows lies far outside that span and would show if it survived.
    for (int y = 0; y < kH; ++y) std::memset(f + y * kW, (y & 1) ? 200 : 40 + y, kW);
    for (int y = 0; y < kH / 2; ++y) std::memset(f + kW * kH + y * kW, (y & 1) ? 250 : 100, kW);
}
}  // namespace

TEST(IepDeinterlace, OddRowsComeFromTheirNeighbours) {
    TestRoot root;
    IonPicture src(kW, kH), dst(kW, kH);
    fill_fields(src.data());
    iep_process_deinterlace(kW, kH, uint32_t(src.fd()), kW, kH, uint32_t(dst.fd()));
    const uint8_t* d = dst.data();
    for (int y = 0; y < kH; ++y) {
        // An odd row is the rounded mean of the rows above and below: row 5 lies between 44 and 46
        // and becomes (44 + 46 + 1) / 2 = 45. The last row, 31, has nothing below it and repeats
        // row 30, which is 70.
        int want = (y & 1) == 0 ? 40 + y : (y + 1 < kH ? (40 + y - 1 + 40 + y + 1 + 1) / 2 : 40 + y - 1);
        EXPECT_EQ(d[y * kW + 5], want) << "luma row " << y;
    }
    const uint8_t* uv = d + kW * kH;
    // Even chroma rows all hold 100, so their mean is 100 too, and a 250 left from an odd row
    // would fail.
    for (int y = 0; y < kH / 2; ++y) EXPECT_EQ(uv[y * kW + 3], 100) << "chroma row " << y;
    EXPECT_EQ(iep_host_live_objects(), 0);
}

TEST(IepDeinterlace, AFailedRunSaysSoWithTheProcessId) {
    TestRoot root;
    IonPicture src(kW, kH), dst(kW, kH);
    const std::string want = std::to_string(getpid()) + " failure\n";
    struct Case { const char* what; uint32_t dst_fd; bool fault; };
    const Case cases[] = {
        {"the block fails", uint32_t(dst.fd()), true},
        {"the destination maps nothing", 1000, false},
    };
    for (const Case& c : cases) {
        // Armed for one run and only in the first case, so the second failure has to come from its
        // descriptor.
        if (c.fault) iep_host_fail_next_run(1);
        testing::internal::CaptureStdout();
        iep_process_deinterlace(kW, kH, uint32_t(src.fd()), kW, kH, c.dst_fd);
        // The printed line is the only sign of failure looked at here.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << c.what;
    }
    EXPECT_EQ(iep_host_live_objects(), 0);
}
