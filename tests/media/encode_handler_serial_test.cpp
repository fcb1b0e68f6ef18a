// A recorder whose file is full while its camera delivers no further frame (the switch waits
// for the next frame): the file's writer must wait, not spin. Measures CPU time, so it
// runs alone.

#include "media/encode_handler/encode_handler.h"

#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"
#include "media_fixture.h"

#include <chrono>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

double cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class EncodeHandlerSerial : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        vexmora_storage_init();
        ASSERT_EQ(fs_manage_init(0, 0), 0);
    }
    void TearDown() override {
        fs_manage_deinit(0);
        SettingsTest::TearDown();
    }
};

TEST_F(EncodeHandlerSerial, WriterOfAFullFileWaitsForTheSwitchWithoutSpinning) {
    av_log_set_level(AV_LOG_ERROR);
    EncodeHandler* rec = EncodeHandler::create(0, VIDEO_TYPE_ISP, 0, 160, 96, 30, -1, PIX_FMT_NV12);
    ASSERT_NE(rec, nullptr);
    rec->set_file_format("mp4");
    CIonFrame frame(160, 96);
    const int64_t start = 1709647629LL * 1000000;
    int64_t n = 0;
    auto step = [&](int64_t t_us) {
        fill_moving_nv12(frame.data(), 160, 96, static_cast<int>(n++));
        BufferData bd = frame.Data(160 * 96 * 3 / 2);
        bd.update_timeval_.tv_sec = static_cast<time_t>(t_us / 1000000);
        bd.update_timeval_.tv_usec = static_cast<suseconds_t>(t_us % 1000000);
        return rec->h264_encode_process(Buffer(bd), PIX_FMT_NV12, nullptr, 0);
    };
    rec->send_encoder_start();
    rec->send_record_file_start(nullptr);
    // Frames until the writer has put some into the file (its first frame starts the clock
    // of the file's length).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string first;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        step(start + n * 33333);
        first = rec->current_file();
        struct stat st;
        if (!first.empty() && stat(root.path(first.c_str()).c_str(), &st) == 0 && st.st_size > 0x200000 + 4096) break;
    }
    // A frame 61 s later fills the file; the camera then pauses.
    step(start + 61 * 1000000LL);
    double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double used = cpu_seconds() - before;
    EXPECT_LT(used, 0.3) << "the writer spun while it waited";
    // The next frame makes the switch that the writer waited for.
    step(start + 61 * 1000000LL + 33333);
    EXPECT_NE(rec->current_file(), first);

    std::thread stopper([&] {
        rec->send_encoder_stop();
        rec->send_record_file_stop();
    });
    while (rec->get_h264_encoder() || !rec->current_file().empty()) step(start + 62 * 1000000LL + n * 33333);
    stopper.join();
    delete rec;
}

}  // namespace
