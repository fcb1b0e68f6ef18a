// The coder's per-block motion records.
#include "mpp/mpp_enc_cfg.h"
#include "mpp/motion_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
// Reads the 4-byte record of block (bx, by). The copy avoids an unaligned read; per_row counts the
// padding records too, and nothing checks the indexes against the buffer.
uint32_t record(const std::vector<uint8_t>& out, int per_row, int bx, int by) {
    uint32_t r;
    std::memcpy(&r, out.data() + (size_t(by) * per_row + bx) * 4, 4);
    return r;
}
}  // namespace

TEST(MotionInfo, SizeFollowsTheRecordLayout) {
    struct Case {
        int w, h;
        size_t bytes;
    };
    // Rows are padded to 256 pixels: a width of 256 gives 16 records or 64 bytes, while 257 gives
    // 512 / 16 = 32 records or 128 bytes.
    const Case cases[] = {
        {960, 544, 8704},   // 64 records a row (1024 / 16), 34 rows
        {960, 540, 8704},   // a partial row of blocks still has its row
        {256, 16, 64},
        {257, 16, 128},
        {0, 16, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mpp_enc_md_size(c.w, c.h), c.bytes) << c.w << "x" << c.h;
}

TEST(MotionInfo, RecordsTheChangeOfEachBlockAgainstThePreviousFrame) {
    // 320 pixels are padded to 512, hence 32 records a row, of which the first 20 cover the
    // picture.
    const int w = 320, h = 64, per_row = 32;
    std::vector<uint8_t> frame(size_t(w) * h, 50);
    // Prefilled with a non-zero byte, so that zeros found later must have been written by Compute.
    std::vector<uint8_t> out(mpp_enc_md_size(w, h), 0xAB);
    CMotionInfo motion;
    motion.Compute(frame.data(), w, w, h, out.data(), out.size());
    for (uint8_t b : out) ASSERT_EQ(b, 0) << "the first frame has nothing to compare with";

    // Block (3, 1) brighter by 2 per pixel, block (5, 2) by 200: one plain, one saturated.
    for (int y = 16; y < 32; ++y)
        for (int x = 48; x < 64; ++x) frame[size_t(y) * w + x] += 2;
    // 200 more on each of 256 pixels makes 51200, above the 15-bit limit of 32767.
    for (int y = 32; y < 48; ++y)
        for (int x = 80; x < 96; ++x) frame[size_t(y) * w + x] = 250;
    std::fill(out.begin(), out.end(), 0xAB);
    motion.Compute(frame.data(), w, w, h, out.data(), out.size());
    // 2 * 16 * 16 pixels = 512.
    EXPECT_EQ(record(out, per_row, 3, 1), 512u);
    EXPECT_EQ(record(out, per_row, 5, 2), 0x7FFFu);
    EXPECT_EQ(MPP_ENC_MD_SAD(record(out, per_row, 5, 2)), 0x7FFFu);
    EXPECT_EQ(MPP_ENC_MD_MVX(record(out, per_row, 5, 2)), 0);
    EXPECT_EQ(record(out, per_row, 4, 1), 0u);
    for (int bx = 20; bx < per_row; ++bx) EXPECT_EQ(record(out, per_row, bx, 0), 0u) << "padding";

    // The same picture again: no change anywhere.
    motion.Compute(frame.data(), w, w, h, out.data(), out.size());
    EXPECT_EQ(record(out, per_row, 3, 1), 0u);
}

TEST(MotionInfo, AShortBufferGetsTheRowsThatFitAndNothingMore) {
    const int w = 256, h = 64;
    std::vector<uint8_t> a(size_t(w) * h, 10), b(size_t(w) * h, 20);
    // The picture has four rows of blocks, but the size passed below covers two; the spare bytes
    // show any write beyond it.
    std::vector<uint8_t> out(64 * 2 + 8, 0xCD);   // two rows of 16 records and 8 spare bytes
    CMotionInfo motion;
    motion.Compute(a.data(), w, w, h, out.data(), 64 * 2);
    motion.Compute(b.data(), w, w, h, out.data(), 64 * 2);
    // Each pixel differs by 10, so a block sums to 10 * 256 = 2560. Blocks (0, 0) and (15, 1) are
    // the first and last that fit.
    EXPECT_EQ(record(out, 16, 0, 0), 2560u);
    EXPECT_EQ(record(out, 16, 15, 1), 2560u);
    for (size_t i = 128; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD);
}

TEST(MotionInfo, RecordFieldsDecodeAsSignedVectors) {
    // The sum sits in bits 0 to 14, x in 9 bits from 15 and y in 8 bits from 24. -3 is stored as
    // 0x1FD and -2 as 0xFE, so the macros must extend the sign.
    const uint32_t rec = 0x123u | (uint32_t(-3 & 0x1FF) << 15) | (uint32_t(-2 & 0xFF) << 24);
    EXPECT_EQ(MPP_ENC_MD_SAD(rec), 0x123u);
    EXPECT_EQ(MPP_ENC_MD_MVX(rec), -3);
    EXPECT_EQ(MPP_ENC_MD_MVY(rec), -2);
}
