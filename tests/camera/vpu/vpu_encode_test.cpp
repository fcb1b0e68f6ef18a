// The JPEG encoder of NV12 pictures over the coder stand-in.
#include "camera/vpu/vpu_encode.h"
#include "ion/ion_registry.h"
#include "mpp/mpp_task_faults.h"

#include "camera/jpeg_fixture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {
// 180 is not a multiple of 16, yet the picture must come out 180 rows high, not padded to 192.
constexpr int kW = 320;
constexpr int kH = 180;

// The leak checks sit in the destructor because it runs after TearDown has released the encoder.
// Its body runs while m_Src still exists.
class VpuEncode : public ::testing::Test {
protected:
    void SetUp() override {
        // Both counts are taken before the encoder is set up, and m_Src is already built by then.
        // A full release must therefore return to exactly these numbers.
        m_Ions = ion_live_buffers();
        m_Contexts = mpp_context_live_count();
        ASSERT_EQ(vpu_nv12_encode_jpeg_init(&m_Enc, kW, kH), 0);
        fill_test_nv12(m_Src.data(), kW, kH);
    }
    void TearDown() override { vpu_nv12_encode_jpeg_done(&m_Enc); }
    ~VpuEncode() override {
        EXPECT_EQ(mpp_context_live_count(), m_Contexts);
        EXPECT_EQ(mpp_buffer_live_count(), 0);
    }

    TestRoot m_Root;
    IonPicture m_Src{kW, kH};
    vpu_encode m_Enc{};
    int m_Ions = 0;
    int m_Contexts = 0;
};
}  // namespace

// The two ways in are told apart by their arguments: a null address with a descriptor, or an
// address with descriptor -1. Either way the size is that of an NV12 frame, 320 * 180 * 3 / 2 =
// 86400 bytes.
TEST_F(VpuEncode, AFrameByDescriptorOrByAddressBecomesAPictureAtItsSize) {
    const size_t size = size_t(kW) * kH * 3 / 2;
    struct Case { const char* what; void* buf; int fd; };
    const Case cases[] = {
        {"imported by descriptor", nullptr, m_Src.fd()},
        {"copied from its address", m_Src.data(), -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vpu_nv12_encode_jpeg_doing(&m_Enc, c.buf, c.fd, size), 0) << c.what;
        ASSERT_NE(m_Enc.enc_out_data, nullptr) << c.what;
        // The result points into the encoder's own output buffer, so it is used here before the
        // next encode and is not freed by the caller.
        ASSERT_EQ(m_Enc.enc_out_data, m_Enc.jpeg_enc_out.buffer) << c.what;
        EXPECT_EQ(probe_picture(m_Enc.enc_out_data, m_Enc.enc_out_length), "mjpeg,320,180\n") << c.what;
        TempFile f(".jpg");
        f.Write(m_Enc.enc_out_data, m_Enc.enc_out_length);
        std::string luma = decode_file(f.path(), "gray");
        // Fatal, since the comparison below reads this many bytes from both pictures.
        ASSERT_EQ(luma.size(), size_t(kW) * kH);
        // JPEG is lossy, so the luma is held to a signal-to-noise bound instead of equality.
        EXPECT_GT(psnr(reinterpret_cast<const uint8_t*>(luma.data()), m_Src.data(), luma.size()), 35.0) << c.what;
    }
}

TEST_F(VpuEncode, NoSourceEmptyTaskAndNullRecord) {
    EXPECT_EQ(vpu_nv12_encode_jpeg_doing(&m_Enc, nullptr, -1, size_t(kW) * kH * 3 / 2), -3);
    EXPECT_EQ(m_Enc.enc_out_data, nullptr);

    // A coder without a task ready ends the encode without a picture.
    mpp_task_fail_next_dequeue_empty(MPP_PORT_INPUT);
    testing::internal::CaptureStderr();
    // The call returns 0 even though no picture was made. A caller has to look at the data pointer
    // and length, not at the return value alone.
    EXPECT_EQ(vpu_nv12_encode_jpeg_doing(&m_Enc, nullptr, m_Src.fd(), size_t(kW) * kH * 3 / 2), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mpp task input dequeue failed ret 0"), std::string::npos);
    EXPECT_EQ(m_Enc.enc_out_data, nullptr);
    EXPECT_EQ(m_Enc.enc_out_length, 0u);
    // and the next one works again.
    EXPECT_EQ(vpu_nv12_encode_jpeg_doing(&m_Enc, nullptr, m_Src.fd(), size_t(kW) * kH * 3 / 2), 0);
    EXPECT_NE(m_Enc.enc_out_data, nullptr);

    vpu_nv12_encode_jpeg_done(nullptr);
}

TEST_F(VpuEncode, DoneReleasesContextAndBuffer) {
    ASSERT_EQ(vpu_nv12_encode_jpeg_doing(&m_Enc, nullptr, m_Src.fd(), size_t(kW) * kH * 3 / 2), 0);
    // TearDown calls this again on the same record, so a second release must find the fields
    // already cleared and do nothing harmful.
    vpu_nv12_encode_jpeg_done(&m_Enc);
    EXPECT_EQ(m_Enc.mpp_ctx, nullptr);
    EXPECT_EQ(m_Enc.packet, nullptr);
    EXPECT_EQ(m_Enc.jpeg_enc_out.fd, -1);
    EXPECT_EQ(ion_live_buffers(), m_Ions);
    EXPECT_EQ(mpp_context_live_count(), m_Contexts);
}
