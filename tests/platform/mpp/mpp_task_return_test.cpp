// The coder's task after its packet is taken: back at the input port with its frame, where
// a caller may take it to read the frame back; given again as it is, it encodes nothing,
// and a caller that goes straight on to the next frame is not held up by it.

#include "coder_fixture.h"

#include <gtest/gtest.h>

TEST(MppTaskReturn, TheFinishedTaskComesBackWithItsFrameAndEncodesNothingAgain) {
    const int w = 64, h = 48;
    CCoderHarness enc(MPP_VIDEO_CodingAVC, w, h);
    ASSERT_EQ(enc.InitRet(), MPP_OK);
    enc.ConfigureH264(500000, 30, 30);
    MppCtx ctx = enc.Ctx();
    MppApi* mpi = enc.Mpi();

    std::vector<uint8_t> pixels = textured_nv12(w, h, 0), out(64 * 1024);
    MppBufferInfo in_info = {MPP_BUFFER_TYPE_ION, pixels.size(), pixels.data(), nullptr, -1, 0};
    MppBufferInfo out_info = {MPP_BUFFER_TYPE_ION, out.size(), out.data(), nullptr, -1, 0};
    MppBuffer in_buf = nullptr, out_buf = nullptr;
    ASSERT_EQ(mpp_buffer_import(&in_buf, &in_info), MPP_OK);
    ASSERT_EQ(mpp_buffer_import(&out_buf, &out_info), MPP_OK);
    MppFrame frame = nullptr;
    MppPacket packet = nullptr;
    mpp_frame_init(&frame);
    mpp_frame_set_width(frame, w);
    mpp_frame_set_height(frame, h);
    mpp_frame_set_hor_stride(frame, w);
    mpp_frame_set_ver_stride(frame, h);
    mpp_frame_set_buffer(frame, in_buf);
    mpp_packet_init_with_buffer(&packet, out_buf);

    MppTask task = nullptr;
    ASSERT_EQ(mpi->poll(ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK), MPP_OK);
    ASSERT_EQ(mpi->dequeue(ctx, MPP_PORT_INPUT, &task), MPP_OK);
    mpp_task_meta_set_frame(task, KEY_INPUT_FRAME, frame);
    mpp_task_meta_set_packet(task, KEY_OUTPUT_PACKET, packet);
    ASSERT_EQ(mpi->enqueue(ctx, MPP_PORT_INPUT, task), MPP_OK);
    ASSERT_EQ(mpi->poll(ctx, MPP_PORT_OUTPUT, MPP_POLL_BLOCK), MPP_OK);
    ASSERT_EQ(mpi->dequeue(ctx, MPP_PORT_OUTPUT, &task), MPP_OK);
    MppPacket got = nullptr;
    mpp_task_meta_get_packet(task, KEY_OUTPUT_PACKET, &got);
    EXPECT_EQ(got, packet);
    EXPECT_GT(mpp_packet_get_length(packet), 0u);
    ASSERT_EQ(mpi->enqueue(ctx, MPP_PORT_OUTPUT, task), MPP_OK);

    // The frame is read back from the input port; giving the task again encodes nothing.
    ASSERT_EQ(mpi->poll(ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK), MPP_OK);
    task = nullptr;
    ASSERT_EQ(mpi->dequeue(ctx, MPP_PORT_INPUT, &task), MPP_OK);
    MppFrame back = nullptr;
    ASSERT_EQ(mpp_task_meta_get_frame(task, KEY_INPUT_FRAME, &back), MPP_OK);
    EXPECT_EQ(back, frame);
    EXPECT_NE(mpi->poll(ctx, MPP_PORT_OUTPUT, MPP_POLL_NON_BLOCK), MPP_OK);
    ASSERT_EQ(mpi->enqueue(ctx, MPP_PORT_INPUT, task), MPP_OK);
    EXPECT_NE(mpi->poll(ctx, MPP_PORT_OUTPUT, MPP_POLL_NON_BLOCK), MPP_OK) << "nothing was encoded";
    ASSERT_EQ(mpi->poll(ctx, MPP_PORT_INPUT, MPP_POLL_BLOCK), MPP_OK);

    mpp_packet_deinit(&packet);
    mpp_frame_deinit(&frame);
    mpp_buffer_put(in_buf);
    mpp_buffer_put(out_buf);

    // Whether or not the frame was read back, the next frames encode as before.
    for (int i = 1; i <= 3; ++i) {
        std::vector<uint8_t> next = textured_nv12(w, h, i);
        EncodeResult r = enc.Encode(next, 64 * 1024);
        ASSERT_EQ(r.ret, MPP_OK) << i;
        EXPECT_TRUE(r.same_packet);
        EXPECT_EQ(nal_types(r.data), std::vector<int>{1}) << i;
    }
    EXPECT_EQ(mpp_packet_live_count(), 0);
}
