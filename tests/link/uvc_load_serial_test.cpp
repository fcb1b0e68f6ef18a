// A minute of MJPEG 1280x720 at 30 frames a second from the producer (the clock five times
// faster) while the host sends 20 class requests a second: each is answered within a loose
// second, the frames come in the scene's order, and stream off leaves no buffer with the node.

#include "uvc_fixture.h"

#include "board/clock.h"
#include "camera/ion/video_ion_alloc.h"
#include "camhal/synthetic_scene.h"
#include "framework/parameter/parameter.h"
#include "link/usb/uvc_encode.h"

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace uvc_test;

namespace {

constexpr double kScale = 5.0;
constexpr int kW = 1280, kH = 720;

// The scene's index in a JPEG picture, -1 when it does not decode.
class IndexReader {
public:
    IndexReader() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        m_Ctx = avcodec_alloc_context3(codec);
        if (m_Ctx && avcodec_open2(m_Ctx, codec, nullptr) < 0) avcodec_free_context(&m_Ctx);
        m_Frame = av_frame_alloc();
        m_Packet = av_packet_alloc();
    }
    ~IndexReader() {
        av_packet_free(&m_Packet);
        av_frame_free(&m_Frame);
        avcodec_free_context(&m_Ctx);
    }
    int64_t Read(std::vector<uint8_t>& jpeg) {
        if (!m_Ctx || !m_Frame || !m_Packet) return -1;
        m_Packet->data = jpeg.data();
        m_Packet->size = static_cast<int>(jpeg.size());
        if (avcodec_send_packet(m_Ctx, m_Packet) < 0 || avcodec_receive_frame(m_Ctx, m_Frame) < 0) return -1;
        if (m_Frame->width != kW || m_Frame->height != kH) return -1;
        std::vector<uint8_t> luma(size_t(kW) * kH);
        for (int r = 0; r < kH; ++r) memcpy(&luma[size_t(r) * kW], m_Frame->data[0] + r * m_Frame->linesize[0], kW);
        return synthetic_read_index(luma.data(), kW, kH);
    }

private:
    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Packet = nullptr;
};

// The camera's frame thread with the producer: the scene at 30 frames a second.
class CameraFeed {
public:
    CameraFeed() {
        parameter_save_isp_max_resolution(1920, 1080);
        m_Ok = usb::uvc_encode_init(&m_Encode) == 0 && video_ion_alloc(&m_Frame, kW, kH) == 0;
        if (m_Ok) m_Thread = std::thread(&CameraFeed::Run, this);
    }
    ~CameraFeed() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
        usb::uvc_encode_exit(&m_Encode);
        video_ion_free(&m_Frame);
    }
    bool ok() const { return m_Ok; }

private:
    void Run() {
        int64_t due = board_mono_ns();
        for (uint32_t n = 0; !m_Stop; ++n) {
            synthetic_render_nv12(static_cast<uint8_t*>(m_Frame.buffer), kW, kH, n, 0);
            if (usb::uvc_rga_process(&m_Encode, kW, kH, m_Frame.buffer, m_Frame.fd) == 0)
                usb::uvc_encode_process(&m_Encode);
            due += 1000000000 / 30;
            const int64_t left = due - board_mono_ns();
            if (left > 0) board_sleep_ns(left);
        }
    }

    usb::uvc_encode m_Encode;
    video_ion m_Frame = VIDEO_ION_INIT;
    bool m_Ok = false;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

class UvcLoad : public UvcGadgetTest {
protected:
    void SetUp() override {
        board_clock_reset(kScale);
        UvcGadgetTest::SetUp();
    }
    void TearDown() override {
        UvcGadgetTest::TearDown();
        board_clock_reset(1.0);
    }
};

}  // namespace

TEST_F(UvcLoad, AMinuteOfFramesWhileTheHostAsksTwentyTimesASecond) {
    CameraFeed feed;
    ASSERT_TRUE(feed.ok());
    Commit(2, 2, 333333);
    ASSERT_TRUE(host.SendStreamOn());

    IndexReader reader;
    const int64_t end = board_mono_ns() + 60LL * 1000000000;
    int64_t next_request = board_mono_ns();
    int requests = 0, pictures = 0, empty = 0;
    int64_t last_index = -1;
    std::chrono::steady_clock::duration slowest{};
    while (board_mono_ns() < end) {
        if (board_mono_ns() >= next_request) {
            next_request += 1000000000 / 20;
            const auto asked = std::chrono::steady_clock::now();
            UvcHostClient::Answer a;
            ASSERT_TRUE(host.Request(kGetCur, 2, kControl, 2, 2, &a, 1000)) << "request " << requests;
            slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
            EXPECT_EQ(a.length, 2);
            ++requests;
        }
        // Every frame is looked at; the newest of a batch is decoded (a subset keeps the order).
        UvcHostClient::Frame f, newest;
        for (int k = 0; k < 8 && host.ReadFrame(&f, k == 0 ? 5 : 0); ++k) {
            if (f.bytes.size() < 2 || f.bytes[0] != 0xff || f.bytes[1] != 0xd8) {
                ++empty;   // only the first buffers, sent before any picture came
                EXPECT_EQ(pictures, 0) << "an empty buffer after " << pictures << " pictures";
                continue;
            }
            ++pictures;
            newest = std::move(f);
        }
        if (newest.bytes.empty()) continue;
        const int64_t index = reader.Read(newest.bytes);
        ASSERT_GE(index, 0) << "picture " << pictures;
        EXPECT_GE(index, last_index) << "picture " << pictures;   // a late one goes again
        last_index = index;
    }
    // Loose: the host decodes pictures between its requests, which a loaded machine or a
    // sanitizer build slows to a third of the 1,200 asked for.
    EXPECT_GE(requests, 400);
    EXPECT_LT(slowest, std::chrono::seconds(1));
    EXPECT_GE(pictures, 300);   // loose, as above: of the 1,800 made
    EXPECT_GE(last_index, 300);

    ASSERT_TRUE(host.SendStreamOff());
    EXPECT_TRUE(wait_until([] { return !node_state().streaming && node_state().buffers == 0; }));
    EXPECT_EQ(usb::uvc_buffer_process_state(), 0);
}
