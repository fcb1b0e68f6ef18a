// Photos of a camera: its encoders per camera and mode, the frames of a shot through the
// photo unit, the stamp, and the save thread that writes the pictures and ends the shot.
#include "camera/video_photo.h"

#include "camera/units/nv12_mjpg.h"
#include "camera/vpu/vpu_encode.h"
#include "camhal/CameraBuffer.h"
#include "framework/parameter/parameter.h"
#include "fsmanage/fs_manage.h"
#include "fsmanage/fs_storage.h"
#include "ion/ion_registry.h"
#include "media/storage/storage.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark.h"
#include "media/watermark/watermark_text.h"
#include "rga/rga.h"

#include "board/clock.h"
#include "camera_fixture.h"
#include "jpeg_fixture.h"
#include "support/test_root.h"

#include <algorithm>
#include <dirent.h>
#include <thread>
#include <gtest/gtest.h>

namespace {
// The literals "mjpeg,320,180" in the tests repeat this size and have to change with it.
constexpr int kPhotoW = 320;
constexpr int kPhotoH = 180;
// "video_photo_save" as the kernel keeps it (15 characters).
constexpr const char* kSaveThread = "video_photo_sav";

// The watermark logos under the root (prepare-root.sh installs them; copied from the
// build tree's res/ when it has not).
void install_watermark_resources(const std::string& root_dir) {
    const std::string dir = root_dir + "/vexmora/res/watermark";
    if (access((dir + "/watermark_1440p.bmp").c_str(), R_OK) == 0) return;
    // The path is joined from adjacent string literals, so VEXMORA_BINARY_DIR has to be defined as
    // a quoted string.
    run_text("mkdir -p " + dir + " && cp " VEXMORA_BINARY_DIR "/res/watermark/*.bmp " + dir + "/");
}

// A row of the file-system manager's table giving the camera type a picture folder.
void add_picture_folder(int video_type, const char* path) {
    FS_STORAGE_PATH row{};
    snprintf(row.storage_path, sizeof row.storage_path, "%s", path);
    row.storage_percent = 10;
    row.filesize_align = 1;
    row.video_type = video_type;
    row.filetype = PICFILE_TYPE;
    // The row goes behind the last one, and both counters then move to the new count together.
    fs_storage_tbl[storage_path_num] = row;
    storage_path_num = STORAGE_PATH_NUM = storage_path_num + 1;
}

// Starts in photo mode with a picture folder for the ISP camera alone; a rear camera has none,
// which one test depends on. The counts are taken after fs_manage_init, so what the manager holds
// by then does not look like something a photo left behind.
class Photo : public ::testing::Test {
protected:
    void SetUp() override {
        parameter_recover();
        video_record_set_record_mode(0);
        vexmora_storage_init();
        // Added before fs_manage_init, so the manager starts with the folder already in its table.
        add_picture_folder(VIDEO_TYPE_ISP, "/mnt/sdcard/Photo");
        ASSERT_EQ(fs_manage_init(0, 0), 0);
        m_Fds = count_fds();
        m_Ions = ion_live_buffers();
        m_Contexts = mpp_context_live_count();
    }
    void TearDown() override {
        fs_manage_deinit(0);
        video_record_set_record_mode(1);
        board_clock_reset(1.0);
    }
    // Call it before video_photo_init, which takes the ISP camera's picture size and number of
    // encoders from these settings: in photo mode max_num 5 gives five encoders, and 0 gives none.
    void SetPhotoSize(int w, int h, unsigned max_num) {
        photo_param p = {w, h, max_num};
        parameter_save_photo_param(&p);
    }
    // What the photo path made is gone (the manager's own event thread may have started).
    void ExpectNothingLeft() {
        // The save thread is waited for by name and before the counts, since it may still hold
        // buffers or files while it ends.
        EXPECT_TRUE(wait_until([&] {
            std::vector<std::string> names = thread_names();
            return std::find(names.begin(), names.end(), kSaveThread) == names.end();
        }));
        EXPECT_EQ(count_fds(), m_Fds);
        EXPECT_EQ(ion_live_buffers(), m_Ions);
        EXPECT_EQ(mpp_context_live_count(), m_Contexts);
    }
    // Names in the picture folder, sorted.
    std::vector<std::string> Pictures() {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list, the same as one without pictures.
        if (DIR* d = opendir(m_Root.path("/mnt/sdcard/Photo").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        // readdir gives no fixed order. Tests rely on the sorted one to match a file with its
        // index in a burst or with the order of the shots.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string PicturePath(const std::string& name) { return m_Root.path(("/mnt/sdcard/Photo/" + name).c_str()); }

    TestRoot m_Root;
    int m_Fds = 0, m_Ions = 0, m_Contexts = 0;
};

// A camera frame as the HAL hands it to the photo unit.
std::shared_ptr<IonCameraBuffer> frame_of(int w, int h, int seed = 0) {
    // The memory is sized for sides rounded up to 16, the data for the picture alone: 320 x 180
    // gets 320 * 192 * 3 / 2 = 92160 bytes, of which 86400 are marked as data.
    auto b = std::make_shared<IonCameraBuffer>(std::weak_ptr<ICameraBufferOwener>(), w, h, HAL_FRMAE_FMT_NV12,
                                               size_t((w + 15) & ~15) * ((h + 15) & ~15) * 3 / 2);
    fill_test_nv12(static_cast<uint8_t*>(b->getVirtAddr()), w, h, seed);
    b->setDataSize(size_t(w) * h * 3 / 2);
    return b;
}

// Arms a shot of n pictures as the photo command does and feeds the photo unit frames
// until it has taken them; waits until the shot ended. The frames fed.
int shoot(Video* v, NV12_MJPG& unit, const std::shared_ptr<IonCameraBuffer>& frame, unsigned n) {
    // A shot still running would have its state overwritten by the arming below, so its end is
    // awaited first.
    EXPECT_TRUE(wait_until([&] { return v->photo.state == PHOTO_END; }));
    video_set_photo_user_num(v, n);
    // Set after the number of pictures, so the first frame that finds the shot armed also finds
    // how many are wanted.
    v->photo.state = PHOTO_ENABLE;
    int fed = 0;
    // The unit moves the state on once it has taken its frames; the limit of 50 keeps a unit that
    // takes none from hanging the test.
    while (v->photo.state == PHOTO_ENABLE && fed < 50) {
        unit.processFrame(frame, frame);
        ++fed;
    }
    EXPECT_TRUE(wait_until([&] { return v->photo.state == PHOTO_END; })) << "the shot ends";
    return fed;
}
}  // namespace

TEST_F(Photo, EncodersFollowTheCameraAndTheMode) {
    struct Case { const char* what; int type; int usb_type; int mode; unsigned encoders; int w, h; };
    // The ISP rows expect 1920 x 1080 from a 640 x 360 camera because its pictures follow the
    // stored photo settings, here at their defaults; the other cameras encode at their own size.
    // The MJPEG camera gets no encoder, and with it no save thread.
    const Case cases[] = {
        {"ISP camera in photo mode", VIDEO_TYPE_ISP, 0, 0, 5, 1920, 1080},
        {"ISP camera in record mode", VIDEO_TYPE_ISP, 0, 1, 1, 1920, 1080},
        {"rear camera", VIDEO_TYPE_CIF, 0, 0, 1, 640, 360},
        {"USB YUYV camera", VIDEO_TYPE_USB, USB_TYPE_YUYV, 0, 1, 640, 360},
        {"USB MJPEG camera", VIDEO_TYPE_USB, USB_TYPE_MJPEG, 0, 0, 640, 360},
    };
    for (const Case& c : cases) {
        video_record_set_record_mode(c.mode);
        TestCamera cam(c.type, 1, 640, 360);
        cam->usb_type = c.usb_type;
        ASSERT_EQ(video_photo_init(cam.get()), 0) << c.what;
        video_photo& p = cam->photo;
        EXPECT_EQ(p.encode_num, c.encoders) << c.what;
        EXPECT_EQ(p.encode != nullptr, c.encoders > 0) << c.what;
        for (unsigned i = 0; i < c.encoders; ++i) {
            EXPECT_NE(p.encode[i].mpp_ctx, nullptr) << c.what;
            EXPECT_EQ(p.encode[i].width, c.w) << c.what;
            EXPECT_EQ(p.encode[i].height, c.h) << c.what;
        }
        // Until a number is asked for, a shot takes as many pictures as there are encoders.
        EXPECT_EQ(video_get_photo_user_num(cam.get()), c.encoders) << c.what;
        if (c.encoders) {
            EXPECT_TRUE(wait_until([] { return thread_state(kSaveThread) != 0; })) << c.what;
        }
        testing::internal::CaptureStdout();
        video_photo_exit(cam.get());
        std::string out = testing::internal::GetCapturedStdout();
        // The text has to be in the output by the time video_photo_exit returns, and a camera
        // without encoders must not print it.
        EXPECT_EQ(out.find("receive the signal from video_photo_exit()") != std::string::npos, c.encoders > 0) << c.what;
        EXPECT_EQ(p.state, PHOTO_END);
    }
    ExpectNothingLeft();
}

TEST_F(Photo, PicturesAskedAreCappedAndOnlyTheIspCameraBursts) {
    TestCamera isp(VIDEO_TYPE_ISP, 0), cif(VIDEO_TYPE_CIF, 1, 640, 360);
    // Set by hand, as no video_photo_init runs here to fill it in.
    isp->photo.max_num = 5;
    cif->photo.max_num = 1;
    struct Case { TestCamera* cam; int mode; unsigned asked; unsigned got; bool burst; };
    // Asking for 0 gives 1, and 9 is cut to the ISP camera's 5. A burst needs photo mode as well
    // as more than one picture: the same 3 pictures are one in mode 0 and none in mode 1.
    const Case cases[] = {
        {&isp, 0, 0, 1, false}, {&isp, 0, 9, 5, true},  {&isp, 0, 3, 3, true},
        {&isp, 1, 3, 3, false}, {&cif, 0, 3, 1, false},
    };
    for (const Case& c : cases) {
        video_record_set_record_mode(c.mode);
        video_set_photo_user_num(c.cam->get(), c.asked);
        EXPECT_EQ(video_get_photo_user_num(c.cam->get()), c.got) << c.asked;
        EXPECT_EQ(video_photo_is_continuous(c.cam->get()), c.burst) << c.asked << " mode " << c.mode;
    }
}

TEST_F(Photo, ABurstWritesOneFileAPictureAfterItsLastFrame) {
    SetPhotoSize(kPhotoW, kPhotoH, 5);
    TestCamera cam(VIDEO_TYPE_ISP, 0, kPhotoW, kPhotoH);
    ASSERT_EQ(video_photo_init(cam.get()), 0);
    NV12_MJPG unit(cam.get());
    testing::internal::CaptureStdout();
    // One frame a picture: the third frame fed completes the burst of 3.
    EXPECT_EQ(shoot(cam.get(), unit, frame_of(kPhotoW, kPhotoH), 3), 3);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> files = Pictures();
    ASSERT_EQ(files.size(), 3u) << out;
    for (int i = 0; i < 3; ++i) {
        const std::string& f = files[size_t(i)];
        // The last six characters are the picture's index and extension, such as ".0.jpg"; a
        // single shot has no index.
        EXPECT_EQ(f.substr(f.size() - 6), "." + std::to_string(i) + ".jpg") << f;
        EXPECT_EQ(probe_file(PicturePath(f)), "mjpeg,320,180\n") << f;
        // Decodes the whole file and discards the result. With only errors printed, and those sent
        // to the captured output, an empty text means that every byte could be decoded.
        EXPECT_EQ(run_text("ffmpeg -v error -i " + PicturePath(f) + " -f null - 2>&1"), "") << f;
        EXPECT_NE(out.find("nv12_encode_mjpg_save:/mnt/sdcard/Photo/" + f + "\n"), std::string::npos) << out;
    }
    video_photo_exit(cam.get());
    ExpectNothingLeft();
}

TEST_F(Photo, ASingleShotTakesOneFrameEvenWhenMoreWereAsked) {
    video_record_set_record_mode(1);
    SetPhotoSize(kPhotoW, kPhotoH, 5);
    TestCamera cam(VIDEO_TYPE_ISP, 0, kPhotoW, kPhotoH);
    ASSERT_EQ(video_photo_init(cam.get()), 0);
    // Record mode makes one encoder although the settings allow 5, so the 3 pictures asked for
    // below cannot be taken.
    ASSERT_EQ(cam->photo.encode_num, 1u);
    NV12_MJPG unit(cam.get());
    auto frame = frame_of(kPhotoW, kPhotoH);
    EXPECT_EQ(shoot(cam.get(), unit, frame, 3), 1) << "the shot is taken with its first frame";
    std::vector<std::string> files = Pictures();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".jpg");
    EXPECT_EQ(files[0].find(".0.jpg"), std::string::npos);
    video_photo_exit(cam.get());
}

TEST_F(Photo, ShotsArmedAgainAtOnceAllCompleteAndNoneOverwritesAnother) {
    // The clock all but stands still: every photo falls into the same second.
    board_clock_reset(1.0);
    video_record_set_record_mode(1);
    SetPhotoSize(kPhotoW, kPhotoH, 1);
    TestCamera cam(VIDEO_TYPE_ISP, 0, kPhotoW, kPhotoH);
    ASSERT_EQ(video_photo_init(cam.get()), 0);
    NV12_MJPG unit(cam.get());
    const int kShots = 12;
    for (int i = 0; i < kShots; ++i) {
        // Another seed for each shot gives each its own picture, which the comparison at the end
        // needs.
        auto frame = frame_of(kPhotoW, kPhotoH, i * 20);
        // A wake-up of the save thread that no shot asked for writes nothing.
        pthread_mutex_lock(&cam->photo.mutex);
        pthread_cond_broadcast(&cam->photo.condition);
        pthread_mutex_unlock(&cam->photo.mutex);
        video_set_photo_user_num(cam.get(), 1);
        // Armed again the moment the last shot ended, while its save thread still finishes.
        auto due = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Spins without sleeping to catch the earliest moment at which the next shot can be armed;
        // a sleep would give the save thread time to finish. The limit of 10 seconds ends the loop
        // if the shot never does.
        while (cam->photo.state != PHOTO_END && std::chrono::steady_clock::now() < due) {
        }
        ASSERT_EQ(cam->photo.state, PHOTO_END) << "shot " << i;
        cam->photo.state = PHOTO_ENABLE;
        unit.processFrame(frame, frame);
    }
    ASSERT_TRUE(wait_until([&] { return cam->photo.state == PHOTO_END; }));
    std::vector<std::string> files = Pictures();
    // Two shots under one name would leave fewer than 12 files here. The check of the contents
    // below covers the other case, a file that holds another shot's picture.
    ASSERT_EQ(files.size(), size_t(kShots));
    // Each file holds its own shot: the pictures differ, none was written over.
    std::vector<std::string> pictures;
    for (const std::string& f : files) pictures.push_back(m_Root.read(("/mnt/sdcard/Photo/" + f).c_str()));
    std::sort(pictures.begin(), pictures.end());
    // unique drops equal neighbours only, hence the sort before it; what remains is the number of
    // different pictures.
    EXPECT_EQ(std::unique(pictures.begin(), pictures.end()) - pictures.begin(), kShots);
    EXPECT_EQ(probe_file(PicturePath(files.back())), "mjpeg,320,180\n");
    video_photo_exit(cam.get());
}

TEST_F(Photo, AFrameOfTheNextShotWaitsWhileTheLastPicturesAreWritten) {
    video_record_set_record_mode(1);
    SetPhotoSize(kPhotoW, kPhotoH, 1);
    TestCamera cam(VIDEO_TYPE_ISP, 0, kPhotoW, kPhotoH);
    ASSERT_EQ(video_photo_init(cam.get()), 0);
    NV12_MJPG unit(cam.get());
    auto frame = frame_of(kPhotoW, kPhotoH);
    video_photo& p = cam->photo;
    // 'S' means that the thread sleeps, waiting for work. Only then is ready set by hand, so that
    // the thread does not come across it on its way to the wait.
    ASSERT_TRUE(wait_until([] { return thread_state(kSaveThread) == 'S'; }));
    // The save thread is still writing the last shot, which has already ended.
    pthread_mutex_lock(&p.mutex);
    // Set without a broadcast: the sleeping save thread is not woken, and the state looks as if it
    // were busy writing.
    p.ready = true;
    pthread_mutex_unlock(&p.mutex);
    video_set_photo_user_num(cam.get(), 1);
    p.state = PHOTO_ENABLE;
    // processFrame blocks as long as ready is set, so it needs a thread of its own; the name lets
    // the test look up whether that thread sleeps.
    std::thread feeder([&] {
        pthread_setname_np(pthread_self(), "photo_feeder");
        unit.processFrame(frame, frame);
    });
    // The frame waits: it is not encoded over the pictures being written.
    EXPECT_TRUE(wait_until([&] { return p.state == PHOTO_BEGIN && thread_state("photo_feeder") == 'S'; }));
    // No output buffer yet, so the waiting frame has not reached the encoder.
    EXPECT_EQ(p.encode[0].enc_out_data, nullptr);
    EXPECT_TRUE(Pictures().empty());
    // Once they are written the waiting frame becomes the new shot's picture.
    pthread_mutex_lock(&p.mutex);
    p.ready = false;
    // ready is cleared under the mutex before the wake-up, so the feeder finds it false when it
    // checks again.
    pthread_cond_broadcast(&p.condition);
    pthread_mutex_unlock(&p.mutex);
    feeder.join();
    EXPECT_TRUE(wait_until([&] { return p.state == PHOTO_END; }));
    EXPECT_EQ(Pictures().size(), 1u);
    video_photo_exit(cam.get());
}

TEST_F(Photo, AFrameOfThePhotoSizeIsEncodedAsItIsOrCopiedForTheStamp) {
    install_watermark_resources(m_Root.dir());
    ASSERT_EQ(load_resources(), 0);
    initWatermarkCharCode();
    parameter_save_video_mark(1);
    SetPhotoSize(1280, 720, 1);
    TestCamera cam(VIDEO_TYPE_ISP, 0, 1280, 720);
    ASSERT_EQ(video_photo_init(cam.get()), 0);
    NV12_MJPG unit(cam.get());
    auto frame = frame_of(1280, 720);
    // A copy of the pixels, to show later that stamping did not touch the frame, which other users
    // of the camera share.
    const std::vector<uint8_t> original(static_cast<uint8_t*>(frame->getVirtAddr()),
                                        static_cast<uint8_t*>(frame->getVirtAddr()) + 1280 * 720 * 3 / 2);

    // No stamp: the frame itself goes to the encoder, the scaler is not asked.
    rk_rga_host_fail_ops(1);
    shoot(cam.get(), unit, frame, 1);
    // The scaler was not used, so the prepared failure is still pending and has to be withdrawn
    // before the stamped shot, which needs a copy.
    rk_rga_host_fail_ops(0);
    EXPECT_EQ(cam->photo.rga_photo.fd, -1) << "the photo buffer is not touched";
    ASSERT_EQ(Pictures().size(), 1u);

    // With the stamp: a copy is stamped, the shared frame stays as it was.
    video_photo& p = cam->photo;
    std::memset(&p.watermark, 0, sizeof p.watermark);
    ASSERT_EQ(watermark_config(1280, 720, &p.watermark), 0);
    watermark_init(&p.watermark);
    ASSERT_NE(p.watermark.type, 0);
    shoot(cam.get(), unit, frame, 1);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), static_cast<uint8_t*>(frame->getVirtAddr())));
    std::vector<std::string> files = Pictures();
    ASSERT_EQ(files.size(), 2u);
    std::string plain = decode_file(PicturePath(files[0]), "gray");
    std::string stamped = decode_file(PicturePath(files[1]), "gray");
    ASSERT_EQ(stamped.size(), size_t(1280) * 720);
    // The stamp's text lies where the stamp puts it at this width; the rest is the frame.
    const watermark_rect& t = p.watermark.coord_info.time_bmp;
    // Mean difference in brightness over a rectangle whose right and bottom edges are left out.
    // The casts through uint8_t matter where char is signed: a byte of 0xF0 would otherwise count
    // as -16 and not as 240.
    auto mean_diff = [&](int x0, int y0, int x1, int y1) {
        double d = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) d += std::abs(int(uint8_t(stamped[size_t(y) * 1280 + x])) -
                                                        int(uint8_t(plain[size_t(y) * 1280 + x])));
        return d / double((x1 - x0) * (y1 - y0));
    };
    EXPECT_GT(mean_diff(int(t.x), int(t.y), int(t.x + t.w), int(t.y + t.h)), 8.0);
    // Both pictures come from the same frame, so below the stamp they have to be all but equal.
    EXPECT_LT(mean_diff(0, 400, 1280, 720), 1.0);
    // The photo path is closed first, since it uses the watermark, and the loaded resources go
    // last.
    video_photo_exit(cam.get());
    watermark_deinit(&p.watermark);
    unload_resources();
}

TEST_F(Photo, ALargerFrameIsScaledToThePhotoSize) {
    SetPhotoSize(kPhotoW, kPhotoH, 1);
    TestCamera cam(VIDEO_TYPE_ISP, 0, 640, 360);
    ASSERT_EQ(video_photo_init(cam.get()), 0);
    NV12_MJPG unit(cam.get());
    auto frame = frame_of(640, 360);
    shoot(cam.get(), unit, frame, 1);
    std::vector<std::string> files = Pictures();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(probe_file(PicturePath(files[0])), "mjpeg,320,180\n");
    // Unlike in the test above, the photo buffer is in use here, at the size of the picture and
    // not of the frame.
    EXPECT_EQ(cam->photo.rga_photo.width, kPhotoW);

    // A scaler that fails ends the shot with its error, and nothing is written.
    rk_rga_host_fail_ops(1);
    video_set_photo_user_num(cam.get(), 1);
    cam->photo.state = PHOTO_ENABLE;
    testing::internal::CaptureStdout();
    // Called directly and not through the unit, so that its result can be checked. It has to end
    // the shot by itself, since nothing is handed to the save thread.
    EXPECT_NE(video_rga_photo_process(cam.get(), frame->getFd(), 640, 360, frame->getVirtAddr()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("video_rga_photo_process rga failed.\n"), std::string::npos);
    EXPECT_EQ(cam->photo.state, PHOTO_END);
    EXPECT_EQ(Pictures().size(), 1u);
    video_photo_exit(cam.get());
    // The test's own frame holds an ION buffer that SetUp did not count.
    frame.reset();
    ExpectNothingLeft();
}

TEST_F(Photo, WriteFailuresAndMissingFoldersStillEndTheShot) {
    SetPhotoSize(kPhotoW, kPhotoH, 5);
    {
        // A card that is full: every file of the burst is tried and fails.
        m_Root.write("/mnt/sdcard/filler", std::string(1 << 20, 'x'));
        // The filler has 1 << 20 = 1048576 bytes, exactly the 1 MiB the card is now given, so no
        // picture fits. The error number 28 below is ENOSPC.
        m_Root.write("/run/card", "size_mib=1\n");
        TestCamera cam(VIDEO_TYPE_ISP, 0, kPhotoW, kPhotoH);
        ASSERT_EQ(video_photo_init(cam.get()), 0);
        NV12_MJPG unit(cam.get());
        testing::internal::CaptureStdout();
        shoot(cam.get(), unit, frame_of(kPhotoW, kPhotoH), 3);
        std::string out = testing::internal::GetCapturedStdout();
        size_t fails = 0;
        for (size_t at = 0; (at = out.find("fs_picture_write fail, ret=-1, errno=28\n", at)) != std::string::npos; ++at)
            ++fails;
        EXPECT_EQ(fails, 3u) << out;
        video_photo_exit(cam.get());
        // Restores the card for the next block, which sets a condition of its own.
        m_Root.write("/run/card", "");
    }
    {
        // A card that is not mounted any more: the file does not open.
        m_Root.write("/run/card", "mounted=0\n");
        TestCamera cam(VIDEO_TYPE_ISP, 0, kPhotoW, kPhotoH);
        ASSERT_EQ(video_photo_init(cam.get()), 0);
        NV12_MJPG unit(cam.get());
        testing::internal::CaptureStdout();
        shoot(cam.get(), unit, frame_of(kPhotoW, kPhotoH), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Cannot open jpg file\n"), std::string::npos) << out;
        video_photo_exit(cam.get());
        m_Root.write("/run/card", "");
    }
    {
        // The rear camera's type has no picture folder in this table.
        TestCamera cam(VIDEO_TYPE_CIF, 1, kPhotoW, kPhotoH);
        ASSERT_EQ(video_photo_init(cam.get()), 0);
        NV12_MJPG unit(cam.get());
        testing::internal::CaptureStdout();
        shoot(cam.get(), unit, frame_of(kPhotoW, kPhotoH), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("video1: no picture folder for camera type 4, photo not saved\n"), std::string::npos) << out;
        // The save step must not report a file name when there was no folder to put it in.
        EXPECT_EQ(out.find("nv12_encode_mjpg_save"), std::string::npos);
        video_photo_exit(cam.get());
    }
    ExpectNothingLeft();
}

TEST_F(Photo, NoEncoderEndsTheShotWithAnError) {
    // With max_num 0 no encoder is made in either mode, and video_photo_init still succeeds; the
    // shot is where it shows.
    SetPhotoSize(kPhotoW, kPhotoH, 0);
    for (int mode : {0, 1}) {
        video_record_set_record_mode(mode);
        TestCamera cam(VIDEO_TYPE_ISP, 0, kPhotoW, kPhotoH);
        ASSERT_EQ(video_photo_init(cam.get()), 0);
        auto frame = frame_of(kPhotoW, kPhotoH);
        cam->photo.state = PHOTO_ENABLE;
        testing::internal::CaptureStdout();
        EXPECT_EQ(video_rga_photo_process(cam.get(), frame->getFd(), kPhotoW, kPhotoH, frame->getVirtAddr()), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("video0: no photo encoder, shot ended\n"),
                  std::string::npos);
        // Without this the shot would stay armed, and whoever waits for its end before the next
        // one would wait in vain.
        EXPECT_EQ(cam->photo.state, PHOTO_END);
        video_photo_exit(cam.get());
    }
    EXPECT_TRUE(Pictures().empty());
    ExpectNothingLeft();
}

TEST_F(Photo, AFailedInitReleasesWhatItMade) {
    TestCamera cam(VIDEO_TYPE_ISP, 0, 640, 360);
    SetPhotoSize(kPhotoW, kPhotoH, 5);
    // The failure is for a single opening: the second video_photo_init below succeeds without its
    // being withdrawn.
    rk_rga_host_fail_open(1);
    EXPECT_EQ(video_photo_init(cam.get()), -1) << "the five encoders were made before the scaler failed";
    // The pointer has to be cleared along with the encoders, or the video_photo_exit that follows
    // would find encoders already released.
    EXPECT_EQ(cam->photo.encode, nullptr);
    video_photo_exit(cam.get());   // harmless after a failed init
    ExpectNothingLeft();
    ASSERT_EQ(video_photo_init(cam.get()), 0) << "and the camera can be set up again";
    video_photo_exit(cam.get());
    ExpectNothingLeft();
}
