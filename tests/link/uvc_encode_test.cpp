// The UVC frame producer: how a camera frame is cropped and scaled to the committed size,
// what each format puts into the exchange, and that nothing happens while the gadget is
// stopped.

#include "camhal/synthetic_scene.h"
#include "framework/parameter/parameter.h"
#include "link/usb/uvc_buffer.h"
#include "link/usb/uvc_device.h"
#include "link/usb/uvc_encode.h"
#include "link/usb/uvc_user.h"
#include "rga/rga.h"
#include "support/test_root.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Holds one producer and one camera frame. SetUp makes no exchange, so a test calls Commit and
// Camera itself before it runs uvc_rga_process and then uvc_encode_process.
class Producer : public ::testing::Test {
protected:
    void SetUp() override {
        usb::uvc_set_user_run_state(1);
        // The limit for a cropped picture, which the test with the 2560x1600 input depends on.
        parameter_save_isp_max_resolution(1920, 1080);
        ASSERT_EQ(usb::uvc_encode_init(&e), 0);
    }
    void TearDown() override {
        usb::uvc_encode_exit(&e);
        video_ion_free(&frame);
        usb::uvc_buffer_deinit();
        usb::uvc_set_user_run_state(0);
        usb::uvc_set_user_resolution(0, 0);
    }
    // Replaces the exchange by one of the new size, so frames still waiting in the old one are
    // gone. The resolution has to be set before uvc_buffer_init.
    void Commit(int w, int h, uint32_t fcc) {
        usb::uvc_buffer_deinit();
        usb::uvc_set_user_resolution(w, h);
        usb::uvc_set_user_fcc(fcc);
        ASSERT_EQ(usb::uvc_buffer_init(), 0);
    }
    void Camera(int w, int h, uint32_t n = 0) {
        // Releases the frame of an earlier call. On the first call the frame is still
        // VIDEO_ION_INIT, which is why the member needs that initial value.
        video_ion_free(&frame);
        ASSERT_EQ(video_ion_alloc(&frame, w, h), 0);
        synthetic_render_nv12(static_cast<uint8_t*>(frame.buffer), w, h, n, 0);
    }
    // The count keeps running across calls, so tests compare the values before and after a step.
    unsigned rga_ops() {
        rga_host_op op;
        rk_rga_host_last_op(&op);
        return op.count;
    }
    // The oldest frame of the exchange, as the gadget would send it.
    std::vector<uint8_t> TakeFrame() {
        // Has room for the largest frame committed here, 1920 x 1080 x 2 bytes.
        std::vector<uint8_t> bytes(1920 * 1080 * 2);
        usb::uvc_device dev;
        dev.mem.reset(new usb::buffer[1]());
        dev.mem[0].start = bytes.data();
        dev.mapped = 1;
        v4l2_buffer buf;
        memset(&buf, 0, sizeof buf);
        buf.length = static_cast<uint32_t>(bytes.size());
        usb::uvc_user_fill_buffer(&dev, &buf);
        dev.mapped = 0;
        // An inactive exchange answers with the full length, which is turned into an empty result
        // here; a missing frame leaves the 0 set by memset. A 1080p YUYV frame has exactly the
        // full length, so this helper suits smaller or compressed frames.
        bytes.resize(buf.bytesused == buf.length ? 0 : buf.bytesused);
        return bytes;
    }

    TestRoot root;
    usb::uvc_encode e;
    video_ion frame = VIDEO_ION_INIT;
};

}  // namespace

TEST_F(Producer, CropsToTheCommittedAspectThenScales) {
    struct Case {
        int in_w, in_h, w, h;
        unsigned ops;          // RGA operations
        bool out_is_input;
        int crop_w, crop_h, crop_y;   // 0: no crop
    };
    // The crop height is cut to a multiple of 16 and centred. For 640x480 the 16:9 height is 360,
    // which becomes 352, with (480 - 352) / 2 = 64 rows above it; for 1920x1200, 1080 becomes
    // 1072, again with 64 rows above. Cropping and scaling are one operation each.
    const Case cases[] = {
        {2560, 1440, 640, 360, 1, false, 0, 0, 0},
        {640, 480, 1280, 720, 2, false, 640, 352, 64},
        {1920, 1080, 1920, 1080, 0, true, 0, 0, 0},
        {1280, 720, 1920, 1080, 1, false, 0, 0, 0},   // room for 1080p in the scaled frame
        {1920, 1200, 1920, 1080, 2, false, 1920, 1072, 64},
    };
    for (const Case& c : cases) {
        Commit(c.w, c.h, usb::kFccMjpeg);
        Camera(c.in_w, c.in_h);
        const unsigned before = rga_ops();
        ASSERT_EQ(usb::uvc_rga_process(&e, c.in_w, c.in_h, frame.buffer, frame.fd), 0) << c.in_w << "x" << c.in_h;
        EXPECT_EQ(rga_ops() - before, c.ops) << c.in_w << "x" << c.in_h;
        if (c.out_is_input && !c.crop_w) {
            // With equal sizes nothing is copied and the output is the camera frame itself, so
            // that frame must stay allocated until it has been encoded.
            EXPECT_EQ(e.out_virt, frame.buffer);
        }
        if (!c.out_is_input) {
            EXPECT_EQ(e.out_virt, e.uvc_out.buffer);
        }
        if (c.crop_w) {
            // The crop's first luma row is the input's row at the offset.
            const uint8_t* in = static_cast<const uint8_t*>(frame.buffer) + size_t(c.crop_y) * c.in_w;
            EXPECT_EQ(memcmp(e.uvc_mid.buffer, in, size_t(c.crop_w)), 0) << c.in_w << "x" << c.in_h;
        }
        if (c.ops) {
            rga_host_op op;
            rk_rga_host_last_op(&op);
            // The last operation is the scaling, so its target must have the committed size, not
            // that of the crop.
            if (!c.out_is_input) {
                EXPECT_EQ(op.dst_w, c.w);
                EXPECT_EQ(op.dst_h, c.h);
            }
        }
    }
}

TEST_F(Producer, AnInputTooLargeForTheCropIsRefused) {
    Commit(1280, 720, usb::kFccMjpeg);
    // The limit applies to the crop, here 2560x1440 against 1920x1080. An input of 2560x1440 is
    // accepted in the table above because it needs no crop.
    Camera(2560, 1600);   // its 16:9 crop is larger than the ISP's largest picture
    testing::internal::CaptureStdout();
    EXPECT_EQ(usb::uvc_rga_process(&e, 2560, 1600, frame.buffer, frame.fd), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "uvc_rga_process: 213 fail!\n");
}

TEST_F(Producer, EachFormatPutsItsFrameIntoTheExchange) {
    struct Case {
        uint32_t fcc;
        int w, h;
        std::vector<uint8_t> head;
    };
    // Just the start of each frame is fixed: ff d8 opens a JPEG picture, and 0 0 0 1 67 is a start
    // code followed by an H.264 sequence parameter set.
    const Case cases[] = {
        {usb::kFccMjpeg, 1280, 720, {0xff, 0xd8}},
        {usb::kFccMjpeg, 1920, 1080, {0xff, 0xd8}},
        {usb::kFccH264, 1920, 1080, {0, 0, 0, 1, 0x67}},   // the parameter sets first
        {usb::kFccH264, 640, 360, {0, 0, 0, 1, 0x67}},
    };
    for (const Case& c : cases) {
        Commit(c.w, c.h, c.fcc);
        Camera(c.w, c.h);
        ASSERT_EQ(usb::uvc_rga_process(&e, c.w, c.h, frame.buffer, frame.fd), 0);
        for (int i = 0; i < 2; ++i) {   // the second frame too: every H.264 frame is intra
            ASSERT_EQ(usb::uvc_encode_process(&e), 1);
            // Taking the frame in each round also frees its buffer for the next one.
            std::vector<uint8_t> got = TakeFrame();
            // Must stop the test on a short frame, as the next line reads head.size() bytes from
            // it.
            ASSERT_GE(got.size(), c.head.size()) << c.w << "x" << c.h;
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + c.head.size()), c.head);
        }
    }
}

TEST_F(Producer, YuyvIsConvertedFromTheScaledFrame) {
    Commit(640, 360, usb::kFccYuyv);
    Camera(640, 360, 17);
    ASSERT_EQ(usb::uvc_rga_process(&e, 640, 360, frame.buffer, frame.fd), 0);
    ASSERT_EQ(usb::uvc_encode_process(&e), 1);
    std::vector<uint8_t> want(640 * 360 * 2);
    // Camera and committed size are equal, so no scaling alters the picture and the expected bytes
    // can be made from the camera frame directly.
    usb::NV12_to_YUYV(640, 360, static_cast<const uint8_t*>(frame.buffer), want.data());
    EXPECT_EQ(TakeFrame(), want);
}

TEST_F(Producer, NothingHappensWhileTheGadgetIsStopped) {
    Commit(640, 360, usb::kFccMjpeg);
    Camera(1280, 720);
    // Cleared after Commit and Camera, so exchange and frame are both ready and the stopped gadget
    // is the one reason left for doing nothing.
    usb::uvc_set_user_run_state(0);
    const unsigned before = rga_ops();
    EXPECT_EQ(usb::uvc_rga_process(&e, 1280, 720, frame.buffer, frame.fd), -1);
    EXPECT_EQ(usb::uvc_encode_process(&e), 0);
    EXPECT_EQ(rga_ops(), before);
    EXPECT_EQ(usb::uvc_buffer_filled_count(), 0);
}

TEST_F(Producer, AFullExchangeIsNotWaitedFor) {
    Commit(640, 360, usb::kFccMjpeg);
    Camera(640, 360);
    ASSERT_EQ(usb::uvc_rga_process(&e, 640, 360, frame.buffer, frame.fd), 0);
    // Nothing takes frames out in this test, so three writes use up the three buffers. The fourth
    // call must return 0 at once; a producer that waited for a free buffer would hang here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(usb::uvc_encode_process(&e), 1);
    EXPECT_EQ(usb::uvc_encode_process(&e), 0);
    EXPECT_EQ(usb::uvc_buffer_filled_count(), 3);
}
