// The recording thumbnail: a camera frame becomes a 320-wide JPEG under the recording's
// thumbnail name; a busy handler asks for a later frame, and a request it cannot serve is
// consumed with its reason printed, so that the recorder stops offering frames.

#include "media/handler/thumbnail_handler.h"

#include "fsmanage/fs_storage.h"
#include "support/test_root.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {
// The longest a test waits for the worker: one that hangs makes the test fail instead of blocking
// the run.
constexpr auto kBound = std::chrono::seconds(30);

// Gives back the command's standard output, or an empty string if it could not be started. The
// exit status is not looked at, so callers must compare the text.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// A handler whose worker can be held before it encodes, and which counts finished work.
class HeldThumbnail : public ThumbnailHandler {
public:
    // The worker has to stop here, while the mutex and condition variable that Work() uses still
    // exist; by the time the base destructor runs they are gone.
    ~HeldThumbnail() override { DeInit(); }
    // Call it before offering a frame: work that is already past the wait in Work() is not held
    // back.
    void Hold() {
        std::lock_guard<std::mutex> lock(m);
        hold = true;
    }
    // True once the worker stands inside Work(), with its request taken and nothing encoded yet.
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kBound, [&] { return held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        hold = false;
        cv.notify_all();
    }
    // The count runs over the handler's whole life and is not reset, so a test's second request
    // waits for 2.
    bool WaitDone(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kBound, [&] { return done >= n; });
    }

protected:
    void Work() override {
        {
            std::unique_lock<std::mutex> lock(m);
            // Without a hold this stays false and the wait below passes at once. With one, the
            // wait gives up the mutex, so that Release() can get in.
            held = hold;
            cv.notify_all();
            cv.wait(lock, [&] { return !hold; });
            held = false;
        }
        // The lock's block has ended, so encoding runs without the mutex. The count goes up only
        // afterwards, so the thumbnail is finished when WaitDone returns.
        ThumbnailHandler::Work();
        std::lock_guard<std::mutex> lock(m);
        ++done;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool hold = false, held = false;
    int done = 0;
};

struct Frame {
    video_ion ion = VIDEO_ION_INIT;
    VideoConfig cfg = {};
    // Only the format named in the configuration changes with fmt; the buffer is the same even
    // grey each time.
    explicit Frame(PixelFormat fmt = PIX_FMT_NV12) {
        video_ion_alloc(&ion, 1920, 1080);
        std::memset(ion.buffer, 100, ion.size);
        cfg.fmt = fmt;
        cfg.width = 1920;
        cfg.height = 1080;
    }
    ~Frame() { video_ion_free(&ion); }
};

MediaConfig jpeg_config() {
    MediaConfig c;
    // Zeroed as a whole, so that the members not set below hold no stray values. The size given is
    // that of the camera frame, not of the thumbnail.
    std::memset(&c, 0, sizeof(c));
    c.jpeg_config.fmt = PIX_FMT_NV12;
    c.jpeg_config.width = 1920;
    c.jpeg_config.height = 1080;
    c.jpeg_config.qp = 8;
    return c;
}

struct Thumbnail : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        // One row is filled by hand in place of the storage set-up. It maps Drive/X.mp4 to
        // Thumb/X.jpg, and as it is the only row counted, a recording in another folder has no
        // thumbnail name.
        FS_STORAGE_PATH& r = fs_storage_tbl[0];
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.storage_path, sizeof r.storage_path, "%s", "/mnt/sdcard/Drive");
        std::snprintf(r.thumb_path, sizeof r.thumb_path, "%s", "/mnt/sdcard/Thumb");
        std::snprintf(r.storage_format, sizeof r.storage_format, "%s", ".mp4");
        r.video_type = 10;
        r.filetype = VIDEOFILE_TYPE;
        storage_path_num = STORAGE_PATH_NUM = 1;
        // mkdir makes one level only, so /mnt/sdcard must already be in the sandbox root.
        mkdir(root.path("/mnt/sdcard/Drive").c_str(), 0755);
        mkdir(root.path("/mnt/sdcard/Thumb").c_str(), 0755);
    }
    void TearDown() override { storage_path_num = STORAGE_PATH_NUM = 0; }

    // Makes a single offer and hands back its answer with what it printed: 0 asks for a later
    // frame, 1 ends the offers.
    int process(ThumbnailHandler& h, const Frame& f, const char* video, std::string* out) {
        testing::internal::CaptureStdout();
        int ret = h.Process(f.ion.fd, f.cfg, video);
        std::fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        return ret;
    }
    // Offers the frame as the recorder does, again while the handler answers busy (its
    // worker may still be finishing the previous request): the answer that ended the offers.
    int offer(ThumbnailHandler& h, const Frame& f, const char* video, std::string* out) {
        int ret = 0;
        // Each try overwrites *out, so it ends up with the text of the last answer alone. If the
        // handler stays busy for the whole bound, 0 comes back and the caller's check fails.
        for (auto end = std::chrono::steady_clock::now() + kBound;
             (ret = process(h, f, video, out)) == 0 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ret;
    }
};
}  // namespace

TEST_F(Thumbnail, FrameBecomesAJpegUnderTheThumbnailName) {
    HeldThumbnail h;
    ASSERT_EQ(h.Init(jpeg_config()), 0);
    Frame f;
    std::string out;
    ASSERT_EQ(offer(h, f, "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4", &out), 1);
    EXPECT_NE(out.find("~~~ fs storage return thumbnail path: /mnt/sdcard/Thumb/20240305-140709_DRV_D2R.jpg"),
              std::string::npos)
        << out;
    // The answer 1 says only that the frame was taken; the worker writes the file later, so it may
    // be read only after this wait.
    ASSERT_TRUE(h.WaitDone(1));
    const std::string jpg = root.path("/mnt/sdcard/Thumb/20240305-140709_DRV_D2R.jpg");
    // A width of 320 at 16:9 gives 180 lines, and the 192 expected here is the next multiple of
    // 16.
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + jpg + "'"),
              "mjpeg,320,192\n");

    // A larger file of the same name is replaced whole, leaving no tail behind the picture.
    const std::string before = root.read("/mnt/sdcard/Thumb/20240305-140709_DRV_D2R.jpg");
    root.write("/mnt/sdcard/Thumb/20240305-140709_DRV_D2R.jpg", std::string(before.size() * 3, 'x'));
    ASSERT_EQ(offer(h, f, "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4", &out), 1);
    ASSERT_TRUE(h.WaitDone(2));
    // The same grey frame with the same settings must give the same bytes, so one comparison
    // covers both the picture and the length.
    EXPECT_EQ(root.read("/mnt/sdcard/Thumb/20240305-140709_DRV_D2R.jpg"), before);
}

TEST_F(Thumbnail, BusyHandlerAsksForALaterFrame) {
    HeldThumbnail h;
    ASSERT_EQ(h.Init(jpeg_config()), 0);
    Frame f;
    std::string out;
    h.Hold();
    ASSERT_EQ(offer(h, f, "/mnt/sdcard/Drive/A.mp4", &out), 1);
    // Until the worker is known to be held on A, the answer to B would depend on timing.
    ASSERT_TRUE(h.WaitHeld());
    // A single offer, since offer() would go on repeating it for as long as the worker is held.
    EXPECT_EQ(process(h, f, "/mnt/sdcard/Drive/B.mp4", &out), 0);
    EXPECT_NE(out.find("THUMB: try lock yuv_buf_ get false.\n"), std::string::npos);
    h.Release();
    ASSERT_TRUE(h.WaitDone(1));
    EXPECT_TRUE(root.exists("/mnt/sdcard/Thumb/A.jpg"));
    // The refused B was not kept for later: finishing A leaves no picture for it.
    EXPECT_FALSE(root.exists("/mnt/sdcard/Thumb/B.jpg"));
    // The worker is free again once it has written A: B's next offers are taken.
    ASSERT_EQ(offer(h, f, "/mnt/sdcard/Drive/B.mp4", &out), 1);
    ASSERT_TRUE(h.WaitDone(2));
    EXPECT_TRUE(root.exists("/mnt/sdcard/Thumb/B.jpg"));
}

TEST_F(Thumbnail, RequestsThatCannotBeServedAreConsumedWithTheReason) {
    // Each row fails for one reason: no Init, a format that is not handled, a folder outside the
    // table, or no name. The 7 in the second reason is the format's number, so it depends on the
    // order of the enumeration.
    struct Case {
        bool init;
        PixelFormat fmt;
        const char* video;
        const char* reason;
        const char* thumb;   // must not appear
    } cases[] = {
        {false, PIX_FMT_NV12, "/mnt/sdcard/Drive/C.mp4", "THUMB: no encoder", "/mnt/sdcard/Thumb/C.jpg"},
        {true, PIX_FMT_UYVY422, "/mnt/sdcard/Drive/D.mp4", "TODO: src fmt <7> in Process", "/mnt/sdcard/Thumb/D.jpg"},
        {true, PIX_FMT_NV12, "/mnt/sdcard/Other/E.mp4", "THUMB: no thumbnail name", "/mnt/sdcard/Thumb/E.jpg"},
        {true, PIX_FMT_NV12, nullptr, "THUMB: no thumbnail name", nullptr},
    };
    for (const Case& c : cases) {
        HeldThumbnail h;
        if (c.init) {
            ASSERT_EQ(h.Init(jpeg_config()), 0);
        }
        Frame f(c.fmt);
        std::string out;
        EXPECT_EQ(offer(h, f, c.video, &out), 1) << (c.video ? c.video : "null");
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        // Without this a late picture could appear after the check below. The destructor calls
        // DeInit again, and the first case never called Init, so DeInit must cope with both.
        h.DeInit();   // the worker has finished whatever it had
        if (c.thumb) {
            EXPECT_FALSE(root.exists(c.thumb));
        }
    }
}
