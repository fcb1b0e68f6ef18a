// The JPEG decoder of the coder stand-in, driven through its task ports.
#include "coder_fixture.h"
#include "mpp/mpp_buffer_group.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
constexpr int kW = 96;
constexpr int kH = 64;

// Makes the input with the coder itself: luma steps by 7 and wraps at 256, chroma is neutral 128,
// and capacity 0 lets the coder supply the packet.
std::vector<uint8_t> jpeg_of_size(int w, int h) {
    CCoderHarness coder(MPP_VIDEO_CodingMJPEG, w, h);
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2, 128);
    for (size_t i = 0; i < size_t(w) * h; ++i) f[i] = uint8_t(i * 7);
    return coder.Encode(f, 0).data;
}

// One decode through the ports into a buffer of out_size bytes (filled with 0xA5 first);
// the frame's error information and the buffer afterwards.
struct Decoded {
    uint32_t errinfo = 0;
    uint32_t width = 0, hor_stride = 0;
    MppFrameFormat fmt = MPP_FMT_YUV420SP;
    std::vector<uint8_t> out;
};

// Takes the JPEG by value, so the packet wraps a writable copy that lives until the function
// returns. The task makes a full round: taken from the input port, loaded with packet and frame,
// queued, collected at the output port and handed back there.
Decoded decode(std::vector<uint8_t> jpeg, size_t out_size) {
    Decoded d;
    MppCtx ctx = nullptr;
    MppApi* mpi = nullptr;
    EXPECT_EQ(mpp_create(&ctx, &mpi), MPP_OK);
    EXPECT_EQ(mpp_init(ctx, MPP_CTX_DEC, MPP_VIDEO_CodingMJPEG), MPP_OK);
    d.out.assign(out_size, 0xA5);
    MppBufferInfo info = {};
    info.type = MPP_BUFFER_TYPE_ION;
    info.size = out_size;
    info.ptr = d.out.data();
    MppBuffer out = nullptr;
    // The import wraps the memory of d.out without moving it, so the vector must not be resized
    // before the buffer is put.
    EXPECT_EQ(mpp_buffer_import(&out, &info), MPP_OK);
    MppPacket packet = nullptr;
    mpp_packet_init(&packet, jpeg.data(), jpeg.size());
    MppFrame frame = nullptr;
    mpp_frame_init(&frame);
    mpp_frame_set_buffer(frame, out);
    MppTask task = nullptr;
    EXPECT_EQ(mpi->poll(ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK), MPP_OK);
    EXPECT_EQ(mpi->dequeue(ctx, MPP_PORT_INPUT, &task), MPP_OK);
    mpp_task_meta_set_packet(task, KEY_INPUT_PACKET, packet);
    mpp_task_meta_set_frame(task, KEY_OUTPUT_FRAME, frame);
    EXPECT_EQ(mpi->enqueue(ctx, MPP_PORT_INPUT, task), MPP_OK);
    EXPECT_EQ(mpi->dequeue(ctx, MPP_PORT_OUTPUT, &task), MPP_OK);
    MppFrame got = nullptr;
    mpp_task_meta_get_frame(task, KEY_OUTPUT_FRAME, &got);
    EXPECT_EQ(got, frame);
    // The results are read before mpp_frame_deinit below, after which the handle is no longer
    // usable.
    d.errinfo = mpp_frame_get_errinfo(frame);
    d.width = mpp_frame_get_width(frame);
    d.hor_stride = mpp_frame_get_hor_stride(frame);
    d.fmt = mpp_frame_get_fmt(frame);
    EXPECT_EQ(mpi->enqueue(ctx, MPP_PORT_OUTPUT, task), MPP_OK);
    mpp_frame_deinit(&frame);
    mpp_packet_deinit(&packet);
    mpp_buffer_put(out);
    mpp_destroy(ctx);
    return d;
}
}  // namespace

TEST(JpegDecoder, WritesThePictureAtItsOwnStridesOnlyWhenItFits) {
    // 90 wide: strides of 96. 4:2:0 needs 96 x 64 x 3 / 2 bytes.
    std::vector<uint8_t> jpeg = jpeg_of_size(90, kH);
    const size_t need = size_t(kW) * kH * 3 / 2;
    Decoded fits = decode(jpeg, need);
    EXPECT_EQ(fits.errinfo, 0u);
    EXPECT_EQ(fits.fmt, MPP_FMT_YUV420SP);
    EXPECT_EQ(fits.width, 90u);
    EXPECT_EQ(fits.hor_stride, 96u);
    // The source luma at this pixel is 7, far from the fill value 0xA5 (165), so an unchanged byte
    // means nothing was written.
    EXPECT_NE(fits.out[1], 0xA5);

    // One byte short of the 9216 needed must give an error with the buffer untouched, not a
    // picture cut off at the end.
    Decoded tight = decode(jpeg, need - 1);
    EXPECT_NE(tight.errinfo, 0u);
    for (uint8_t b : tight.out) ASSERT_EQ(b, 0xA5);

    // Keeps just the two-byte start marker, so the data opens like a JPEG, but no 0xFF follows to
    // begin another marker.
    std::vector<uint8_t> junk(jpeg.begin(), jpeg.begin() + 2);
    junk.insert(junk.end(), 200, 0x3C);
    EXPECT_NE(decode(junk, need).errinfo, 0u);
    EXPECT_EQ(mpp_buffer_live_count(), 0);
}

TEST(JpegDecoder, BufferGroupsAreCountedUntilPut) {
    MppBufferGroup g = nullptr;
    ASSERT_EQ(mpp_buffer_group_get_internal(&g, MPP_BUFFER_TYPE_ION), MPP_OK);
    EXPECT_EQ(mpp_buffer_group_live_count(), 1);
    MppBuffer b = nullptr;
    ASSERT_EQ(mpp_buffer_get(g, &b, 64), MPP_OK);
    // The group's count drops at once, although a buffer taken from it is still held.
    EXPECT_EQ(mpp_buffer_group_put(g), MPP_OK);
    EXPECT_EQ(mpp_buffer_group_live_count(), 0);
    EXPECT_EQ(mpp_buffer_put(b), MPP_OK);   // a buffer outlives its group
    EXPECT_EQ(mpp_buffer_live_count(), 0);
}
