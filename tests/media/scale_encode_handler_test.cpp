// The scale-then-encode machinery with both encoders: scaled sizes and buffers, which
// source formats the scaler takes, set-up and tear-down, frames encoded on the worker, and
// the two ways an entry point may gate frames while the worker is busy.

#include "media/handler/scale_encode_handler.h"

#include "support/test_root.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// The longest any wait in these tests may last. A wait that runs out returns what there is, so a
// stuck worker shows up as a failed check and not as a hang.
constexpr auto kBound = std::chrono::seconds(30);

// A camera frame in an ION buffer: flat luma, neutral chroma, and a bright bar whose place
// moves with the frame number.
struct Frame {
    video_ion ion = VIDEO_ION_INIT;
    VideoConfig cfg = {};
    // The format is a label on the record; the buffer is allocated and painted the same way
    // whatever is passed. That lets a test announce a format the scaler refuses without laying out
    // pixels for it.
    Frame(int w, int h, PixelFormat fmt = PIX_FMT_NV12) {
        video_ion_alloc(&ion, w, h);
        cfg.fmt = fmt;
        cfg.width = w;
        cfg.height = h;
    }
    ~Frame() { video_ion_free(&ion); }
    // Needs a width above 192, since the bar's place is taken modulo w - 192. With w = 1920 and
    // bar = 3 the bar covers columns 160 to 223. The 64 columns on the left keep the flat luma for
    // every bar number, so the first pixel identifies the frame.
    void paint(uint8_t luma, int bar) {
        uint8_t* y = static_cast<uint8_t*>(ion.buffer);
        const int w = cfg.width, h = cfg.height;
        std::memset(y, luma, size_t(w) * h);
        std::memset(y + size_t(w) * h, 128, size_t(w) * h / 2);
        for (int r = 0; r < h; ++r) std::memset(y + size_t(r) * w + 64 + (bar * 32) % (w - 192), 235, 64);
    }
};

// Returns what the command wrote to standard output. A command that cannot be started gives an
// empty string, and the exit status is dropped, so callers compare the whole text.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Two overloads under one name let the templated Work below call either encoder without knowing
// which it has.
int encode(MPPH264Encoder* e, Buffer* src, Buffer* dst) { return e->EncodeOneFrame(src, dst, nullptr); }
int encode(MPPJpegEncoder* e, Buffer* src, Buffer* dst) { return e->Encode(src, dst); }

// A handler whose Work records what it saw and can be held inside Work.
template <class Enc>
class Probe : public ScaleEncodeHandler<Enc> {
public:
    using Base = ScaleEncodeHandler<Enc>;
    struct Out {
        uint8_t first_luma;
        std::vector<uint8_t> bytes;
        uint32_t flags;
    };
    // Tears down while this class still exists: Work is overridden here and uses the mutex and the
    // records below, which are gone by the time the base destructor runs.
    ~Probe() override { Base::DeInit(); }

    void GetSrcConfig(const MediaConfig& c, int& w, int& h, PixelFormat& fmt) override {
        w = c.video_config.width;
        h = c.video_config.height;
        fmt = PixelFormat(c.video_config.fmt);
    }
    // The base call may replace a height of 0 through the reference, so the record is filled in
    // afterwards, from the final size. From then on the record describes the scaled picture and no
    // longer the source.
    int PrepareBuffers(MediaConfig& c, int num, int den, int& w, int& h) override {
        if (Base::PrepareBuffers(c, num, den, w, h) != 0) return -1;
        c.video_config.fmt = PIX_FMT_NV12;   // the JPEG record shares these three fields
        c.video_config.width = w;
        c.video_config.height = h;
        return 0;
    }
    // The lock is kept through Process. False means the handler's mutex was taken and the frame
    // was dropped without being looked at.
    bool TryOffer(const Frame& f) {
        std::unique_lock<std::mutex> lock(this->mtx_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        Base::Process(f.ion.fd, f.cfg, 1, 1);
        return true;
    }
    void Offer(const Frame& f) {
        std::lock_guard<std::mutex> lock(this->mtx_);
        Base::Process(f.ion.fd, f.cfg, 1, 1);
    }
    // Returns a copy, so the caller can index it while the worker goes on. After a timeout it may
    // hold fewer than n records, which is why callers check the size.
    std::vector<Out> WaitWorks(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, kBound, [&] { return outs.size() >= n; });
        return outs;
    }
    // Must come before the Offer it is meant to catch, because Work looks at the flag once on
    // entry.
    void Hold() {
        std::lock_guard<std::mutex> lock(m);
        hold = true;
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kBound, [&] { return held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        hold = false;
        cv.notify_all();
    }
    Enc* encoder() const { return this->encoder_; }
    size_t yuv_size() const { return this->yuv_buf_.size; }
    size_t dst_size() const { return this->dst_buf_.size; }

protected:
    // Runs on the handler's worker. First a gate that Hold closes and Release opens, then the
    // encoding, then one record whether or not the encoding succeeded.
    void Work() override {
        {
            std::unique_lock<std::mutex> lock(m);
            held = hold;
            cv.notify_all();
            // Waiting gives up this class's mutex, so WaitHeld and Release can get in. The
            // handler's own mtx_ is not given up here, and TryOffer depends on that to find the
            // worker busy.
            cv.wait(lock, [&] { return !hold; });
            held = false;
        }
        Buffer src(this->yuv_data_), dst(this->dst_data_);
        // Read from the scaled picture before encoding, so it tells which source frame the worker
        // was given.
        Out o{static_cast<uint8_t*>(this->yuv_buf_.buffer)[0], {}, 0};
        if (encode(this->encoder_, &src, &dst) == 0) {
            const uint8_t* p = static_cast<const uint8_t*>(dst.GetVirAddr());
            // Copied out because the next frame is encoded into the same output buffer. If the
            // encoding fails, the bytes stay empty and the record still counts for WaitWorks.
            o.bytes.assign(p, p + dst.GetValidDataSize());
            o.flags = dst.GetUserFlag();
        }
        std::lock_guard<std::mutex> lock(m);
        outs.push_back(o);
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<Out> outs;
    // The first is the test's wish, the second the worker's answer that it has reached the gate.
    // Both are guarded by the mutex above, as are the records.
    bool hold = false, held = false;
};

// Everything not set here is zero. The GOP of 10 is what the H.264 test counts on when it expects
// the eleventh frame to be intra.
MediaConfig source(int w, int h, PixelFormat fmt = PIX_FMT_NV12) {
    MediaConfig c;
    std::memset(&c, 0, sizeof(c));
    VideoConfig& v = c.video_config;
    v.fmt = fmt;
    v.width = w;
    v.height = h;
    v.bit_rate = 1000000;
    v.frame_rate = 30;
    v.level = 40;
    v.gop_size = 10;
    v.profile = 100;
    v.qp_init = 26;
    v.qp_step = 4;
    v.qp_min = 10;
    v.qp_max = 51;
    return c;
}

struct ScaleEncode : ::testing::Test {
    TestRoot root;
};
}  // namespace

// With no height given, the aspect decides and the result is rounded up to 16 lines: 320 * 1080 /
// 1920 = 180 becomes 192, and 960 gives 540, then 544. The scaled buffer takes width * lines * 3 /
// 2 bytes, the output buffer width * lines * num / den.
TEST_F(ScaleEncode, ScaledSizeKeepsTheAspectUnlessGiven) {
    struct Case {
        int src_w, src_h, dst_w, dst_h, num, den;
        int want_h;
        size_t yuv, out;
    } cases[] = {
        {1920, 1080, 320, 0, 2, 1, 192, 320 * 192 * 3 / 2, 320 * 192 * 2},
        {1920, 1080, 960, 0, 1, 2, 544, 960 * 544 * 3 / 2, 960 * 544 / 2},
        // A given height stays as it is; the buffers are still sized at 16-line steps.
        {1920, 1080, 800, 450, 3, 2, 450, 800 * 464 * 3 / 2, 800 * 464 * 3 / 2},
        {1280, 720, 320, 0, 2, 1, 192, 320 * 192 * 3 / 2, 320 * 192 * 2},
    };
    for (const Case& c : cases) {
        Probe<MPPJpegEncoder> h;
        MediaConfig cfg = source(c.src_w, c.src_h);
        // Locals, because the height goes in by reference and comes back changed when it was 0.
        int w = c.dst_w, hh = c.dst_h;
        ASSERT_EQ(h.PrepareBuffers(cfg, c.num, c.den, w, hh), 0);
        EXPECT_EQ(hh, c.want_h) << c.src_w << "x" << c.src_h << " to " << c.dst_w;
        EXPECT_EQ(h.ScaledWidth(), c.dst_w);
        EXPECT_EQ(h.ScaledHeight(), c.want_h);
        EXPECT_EQ(h.yuv_size(), c.yuv);
        EXPECT_EQ(h.dst_size(), c.out);
    }
}

TEST(ScaleEncodeFormats, ScalerFormatTable) {
    // Indexed by the value of the enum, so the order must follow it; -1 means the scaler has no
    // such format. A format added to the enum without an entry here would be compared with 0.
    const int want[PIX_FMT_NB] = {11, 10, 14, 9, 8, 12, -1, -1, 4, -1, 2, 7, 0, 3};
    for (int f = 0; f < PIX_FMT_NB; ++f)
        EXPECT_EQ(ScaleEncodeHandler<MPPH264Encoder>::ConvertToRGAPixFmt(PixelFormat(f)), want[f]) << f;
}

TEST_F(ScaleEncode, InitTwiceFailsAndDeInitIsHarmlessWhenIdle) {
    Probe<MPPJpegEncoder> h;
    EXPECT_EQ(h.DeInit(), 0);
    EXPECT_EQ(h.DeInit(), 0);
    MediaConfig cfg = source(1920, 1080);
    ASSERT_EQ(h.Init(cfg, 2, 1, 320, 0), 0);
    EXPECT_TRUE(h.IsRunning());
    // A new record for every Init: PrepareBuffers writes the scaled size into the one it gets, so
    // a used record could pass for a 320x192 source.
    MediaConfig again = source(1920, 1080);
    EXPECT_EQ(h.Init(again, 2, 1, 320, 0), -1) << "the buffers are still held";
    h.DeInit();
    EXPECT_FALSE(h.IsRunning());
    h.DeInit();
    MediaConfig fresh = source(1920, 1080);
    ASSERT_EQ(h.Init(fresh, 2, 1, 320, 0), 0) << "an idle handler may be set up again";
    Frame f(1920, 1080);
    f.paint(90, 0);
    h.Offer(f);
    // Shows that the worker runs again after the second set-up, beyond Init returning 0.
    EXPECT_EQ(h.WaitWorks(1).size(), 1u);
}

TEST_F(ScaleEncode, FormatsTheScalerCannotReadAreNotScaled) {
    Probe<MPPJpegEncoder> h;
    MediaConfig cfg = source(640, 360);
    ASSERT_EQ(h.Init(cfg, 2, 1, 320, 0), 0);
    for (PixelFormat fmt : {PIX_FMT_YVYU422, PIX_FMT_UYVY422, PIX_FMT_BGR565LE}) {
        Frame f(640, 360, fmt);
        f.paint(50, 0);
        // The capture ends right after Offer, so the message has to be printed before Process
        // returns.
        testing::internal::CaptureStdout();
        h.Offer(f);
        std::fflush(stdout);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("TODO: src fmt <" + std::to_string(int(fmt)) + "> in Process"),
                  std::string::npos);
    }
    // Offered last on purpose. Had one of the refused frames been handed over, the first record
    // would carry luma 50.
    Frame good(640, 360);
    good.paint(170, 0);
    h.Offer(good);
    std::vector<Probe<MPPJpegEncoder>::Out> outs = h.WaitWorks(1);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].first_luma, 170) << "only the readable frame reached the worker";
}

TEST_F(ScaleEncode, H264FramesAreScaledAndEncodedOnTheWorker) {
    Probe<MPPH264Encoder> h;
    MediaConfig cfg = source(1920, 1080);
    ASSERT_EQ(h.Init(cfg, 3, 2, 640, 0), 0);
    Frame f(1920, 1080);
    constexpr int kFrames = 12;
    for (int k = 0; k < kFrames; ++k) {
        f.paint(uint8_t(40 + 10 * k), k);
        h.Offer(f);
        // One frame at a time: the next Offer would scale into the same buffer, so the test lets
        // the worker finish first.
        ASSERT_EQ(h.WaitWorks(size_t(k) + 1).size(), size_t(k) + 1);
    }
    std::vector<Probe<MPPH264Encoder>::Out> outs = h.WaitWorks(kFrames);
    const std::string path = root.path("/run/scaled.h264");
    {
        // The inner scope closes the file, so that everything is on disk before ffprobe opens it.
        // The parameter sets go in ahead of the frames, as a decoder needs them first.
        std::ofstream out(path, std::ios::binary);
        void* extra = nullptr;
        size_t extra_size = 0;
        h.encoder()->GetExtraData(extra, extra_size);
        ASSERT_GT(extra_size, 0u);
        out.write(static_cast<const char*>(extra), std::streamsize(extra_size));
        for (int k = 0; k < kFrames; ++k) {
            EXPECT_EQ(outs[k].first_luma, 40 + 10 * k) << "the worker saw frame " << k;
            ASSERT_FALSE(outs[k].bytes.empty()) << k;
            out.write(reinterpret_cast<const char*>(outs[k].bytes.data()), std::streamsize(outs[k].bytes.size()));
        }
    }
    EXPECT_TRUE(outs[0].flags & Buffer::kIntraFrame);
    EXPECT_TRUE(outs[10].flags & Buffer::kIntraFrame) << "GOP of 10";
    EXPECT_FALSE(outs[5].flags & Buffer::kIntraFrame);
    // 640 wide gives 360 lines, rounded up to 368. Counting frames makes ffprobe decode the
    // stream, so all 12 must be readable.
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
                  "-of csv=p=0 '" + path + "'"),
              "h264,640,368," + std::to_string(kFrames) + "\n");
}

TEST_F(ScaleEncode, JpegFrameIsScaledAndEncodedOnTheWorker) {
    Probe<MPPJpegEncoder> h;
    MediaConfig cfg = source(1920, 1080);
    ASSERT_EQ(h.Init(cfg, 2, 1, 320, 0), 0);
    Frame f(1920, 1080);
    f.paint(120, 3);
    h.Offer(f);
    std::vector<Probe<MPPJpegEncoder>::Out> outs = h.WaitWorks(1);
    ASSERT_EQ(outs.size(), 1u);
    const std::vector<uint8_t>& jpg = outs[0].bytes;
    ASSERT_GT(jpg.size(), 4u);
    // A JPEG file starts with the marker FF D8 and ends with FF D9; finding both at the edges
    // shows that the copied length is exact.
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);
    EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);
    const std::string path = root.path("/run/scaled.jpg");
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // ffprobe reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpg.data()), std::streamsize(jpg.size()));
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + path + "'"),
              "mjpeg,320,192\n");
}

TEST_F(ScaleEncode, BusyWorkerDropsTryLockFramesAndHoldsBlockingOnes) {
    Probe<MPPJpegEncoder> h;
    MediaConfig cfg = source(640, 360);
    ASSERT_EQ(h.Init(cfg, 2, 1, 320, 0), 0);
    Frame a(640, 360), b(640, 360), c(640, 360);
    a.paint(30, 0);
    b.paint(60, 0);
    c.paint(90, 0);

    h.Hold();
    h.Offer(a);
    ASSERT_TRUE(h.WaitHeld()) << "the worker is inside Work with frame a";
    // The mutex belongs to the worker thread at this point, so a try-lock from this thread is well
    // defined and fails.
    EXPECT_FALSE(h.TryOffer(b)) << "a try-lock entry drops the frame";
    h.Release();
    ASSERT_EQ(h.WaitWorks(1).size(), 1u);

    // A blocking entry waits for the encoding and then has its frame encoded.
    h.Hold();
    h.Offer(a);
    ASSERT_TRUE(h.WaitHeld());
    // Frame a is already inside Work, so it does not matter whether this thread blocks before the
    // Release or arrives after it: frame c comes second either way.
    std::thread offer([&] { h.Offer(c); });
    h.Release();
    offer.join();
    // Joining shows that c was accepted, not that it was encoded, hence the wait for the third
    // record.
    std::vector<Probe<MPPJpegEncoder>::Out> outs = h.WaitWorks(3);
    ASSERT_EQ(outs.size(), 3u);
    EXPECT_EQ(outs[0].first_luma, 30);
    EXPECT_EQ(outs[1].first_luma, 30);
    EXPECT_EQ(outs[2].first_luma, 90) << "the waiting frame, never the dropped one";
}
