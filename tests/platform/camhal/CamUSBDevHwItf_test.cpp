// The USB camera of the HAL stand-in: what its main path delivers in each granted format.
#include "camhal/CamUSBDevHwItf.h"

#include "camhal/CameraBuffer.h"
#include "camhal/camhal_host.h"
#include "camhal/synthetic_scene.h"

#include "board/clock.h"
#include "support/test_root.h"
#include "support/run_text.h"

#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr unsigned kW = 320;
constexpr unsigned kH = 240;

// Copies the data of every buffer it is handed.
class Collector : public NewCameraBufferReadyNotifier {
public:
    // The reference is weak, so the buffer may be gone already; that is no error and still answers
    // true. The bytes are copied within the call because the buffer is not held once it returns,
    // which also lets the path reuse it.
    bool bufferReady(std::weak_ptr<BufferBase> weak, int) override {
        std::shared_ptr<BufferBase> b = weak.lock();
        if (!b) return true;
        const auto* p = static_cast<const uint8_t*>(b->getVirtAddr());
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Frames.emplace_back(p, p + b->getDataSize());
        m_Cond.notify_all();
        return true;
    }
    // Gives up after 30 seconds, so the result can be shorter than n; it can also be longer if
    // more frames came in meanwhile. It is a copy taken under the lock, as bufferReady() may still
    // be adding frames.
    std::vector<std::vector<uint8_t>> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait_for(lock, std::chrono::seconds(30), [&] { return m_Frames.size() >= n; });
        return m_Frames;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<std::vector<uint8_t>> m_Frames;
};

// mkstemp() only supplies an unused name; its own empty file is removed and the bytes go to that
// name plus the suffix. The caller has to unlink the path returned.
std::string write_temp(const std::vector<uint8_t>& bytes, const char* suffix) {
    char tmpl[] = "/tmp/vexmora-usbcam-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);
    std::string path = std::string(tmpl) + suffix;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// NAL unit types of one access unit (3- and 4-byte start codes).
std::vector<int> nal_types(const std::vector<uint8_t>& b) {
    std::vector<int> t;
    // Looking for 0, 0, 1 finds both lengths, as the longer start code merely has one more zero in
    // front. The type is the low five bits of the next byte: 0x67 gives 7, an SPS. The bound keeps
    // that byte inside the data.
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) t.push_back(b[i + 3] & 0x1F);
    return t;
}

class UsbCamera : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first so that the fast mode is set on top of the defaults.
        camhal_host_reset();
        camhal_host_set_fast(true);
        board_clock_reset(1.0);
    }
    void TearDown() override { camhal_host_reset(); }

    // n frames of the main path after the device granted fmt, from buffers of its own.
    std::vector<std::vector<uint8_t>> Frames(RK_FRMAE_FORMAT fmt, size_t n) {
        // Set before the trial, which answers from it: the request below is MJPEG each time, and
        // the grant is fmt.
        camhal_host_set_usb_format(fmt);
        CamUSBDevHwItf dev;
        frm_info_t got{};
        EXPECT_EQ(dev.tryFormat(kW, kH, HAL_FRMAE_FMT_MJPEG, HAL_COLORSPACE_JPEG, 30, got), 0);
        EXPECT_EQ(got.frmFmt, fmt);
        auto path = dev.getPath(0);
        EXPECT_TRUE(path->prepare(got, 4, nullptr, false, 0));
        Collector c;
        // Added before start() so that the first frame is not missed; the tests take frames[2] to
        // be picture 2 of the scene.
        path->addBufferNotifier(&c);
        EXPECT_TRUE(path->start());
        std::vector<std::vector<uint8_t>> frames = c.waitFor(n);
        // The collector lives on this stack, so the path is stopped and the notifier removed
        // before it goes away. Buffers are released last, and a live count of 0 shows that none is
        // still held.
        path->stop();
        path->removeBufferNotifer(&c);
        path->releaseBuffers();
        EXPECT_EQ(IonCameraBuffer::liveCount(), 0);
        // Drops surplus frames. The min() keeps a short delivery short, where a plain resize to n
        // would pad it with empty frames and hide the shortage from the tests' size checks.
        frames.resize(std::min(frames.size(), n));
        return frames;
    }

    TestRoot m_Root;
};
}  // namespace

TEST_F(UsbCamera, YuyvFramesArePackedPixels) {
    auto frames = Frames(HAL_FRMAE_FMT_YUYV, 3);
    ASSERT_EQ(frames.size(), 3u);
    // Packed YUYV takes two bytes a pixel: 320 * 240 * 2 = 153600.
    std::vector<uint8_t> want(size_t(kW) * kH * 2);
    synthetic_render_yuyv(want.data(), kW, kH, 2, 2);
    EXPECT_EQ(frames[2], want);
}

TEST_F(UsbCamera, MjpegFramesAre422PicturesOfTheScene) {
    auto frames = Frames(HAL_FRMAE_FMT_MJPEG, 3);
    ASSERT_EQ(frames.size(), 3u);
    const std::vector<uint8_t>& jpeg = frames[2];
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // FF D8 opens a JPEG and FF D9 closes it. Finding the end marker in the last two bytes also
    // shows that the data size is the picture's length and not the buffer's.
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.back(), 0xD9);
    std::string path = write_temp(jpeg, ".jpg");
    EXPECT_EQ(run_text("ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 " + path),
              "mjpeg,320,240,yuvj422p\n");
    std::string luma = run_text("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt gray -");
    unlink(path.c_str());
    // Gray output is one byte a pixel, 76800 in all, the layout from which the index drawn into
    // the scene is read back. Reading 2 shows that the index survives compression.
    ASSERT_EQ(luma.size(), size_t(kW) * kH);
    EXPECT_EQ(synthetic_read_index(reinterpret_cast<const uint8_t*>(luma.data()), kW, kH), 2);
}

TEST_F(UsbCamera, H264FramesAreAccessUnitsWithParameterSetsBeforeEachIdr) {
    // Long enough to reach a second IDR: with one every 30 frames they fall on frames 0 and 30.
    auto frames = Frames(HAL_FRMAE_FMT_H264, 35);
    ASSERT_EQ(frames.size(), 35u);
    int idrs = 0;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<int> t = nal_types(frames[i]);
        ASSERT_FALSE(t.empty()) << "frame " << i;
        stream.insert(stream.end(), frames[i].begin(), frames[i].end());
        auto idr = std::find(t.begin(), t.end(), 5);
        if (idr == t.end()) continue;
        ++idrs;
        // The search stops short of the IDR and returns idr itself when it finds nothing, so "not
        // equal" means that an SPS stands before it in the same frame. The PPS check works alike.
        EXPECT_NE(std::find(t.begin(), idr, 7), idr) << "SPS before the IDR of frame " << i;
        EXPECT_NE(std::find(t.begin(), idr, 8), idr) << "PPS before the IDR of frame " << i;
    }
    EXPECT_EQ(idrs, 2) << "one IDR a second at 30 fps";
    // The first frame opens with an SPS, so a decoder can start on the joined stream at its first
    // byte.
    EXPECT_EQ(nal_types(frames[0]).front(), 7);
    std::string path = write_temp(stream, ".h264");
    EXPECT_EQ(run_text("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + path),
              "h264,320,240\n");
    unlink(path.c_str());
}
