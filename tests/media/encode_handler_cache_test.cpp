// The in-memory cache muxer: it keeps the recorder's last seconds without writing, and the
// recorder's cache commands attach, detach and release it.

#include "media/muxer/camera_cache_muxer.h"

#include "media/encode_handler/encode_handler.h"
#include "media/muxer/camera_file_muxer.h"

#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"
#include "media_fixture.h"

#include <dirent.h>

namespace {

// Tests the cache at two levels: a CameraCacheMuxer fed directly with packets, and an
// EncodeHandler that attaches one by command. Both use capture times derived from a counter at 30
// a second. The recorder's commands run only inside h264_encode_process, so the second test steps
// a frame after each command before it looks at the effect. Both tests end by checking that no
// file appeared in the card's folders.
EncodedPacket* video_packet(int64_t n, bool key) {
    EncodedPacket* p = new EncodedPacket();
    p->type = VIDEO_PACKET;
    if (av_new_packet(&p->av_pkt, 16) == 0 && key) p->av_pkt.flags |= AV_PKT_FLAG_KEY;
    p->time_val.tv_sec = static_cast<time_t>(1709647629 + n / 30);
    // Stays below a million, as tv_usec must: the largest value is 29 * 33333 = 966657. Packet 31
    // gets one second and 33333 microseconds.
    p->time_val.tv_usec = static_cast<suseconds_t>((n % 30) * 33333);
    p->lbr_time_val = p->time_val;
    return p;
}

// Skips names that begin with a dot, and with them "." and "..". A folder that cannot be opened
// counts as empty.
size_t files_on_card(const TestRoot& root) {
    size_t n = 0;
    for (const char* f : {"/mnt/sdcard/Drive", "/mnt/sdcard/Event", "/mnt/sdcard/Keep"}) {
        if (DIR* d = opendir(root.path(f).c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
    }
    return n;
}

class CacheMuxerTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        vexmora_storage_init();
        ASSERT_EQ(fs_manage_init(0, 0), 0);
    }
    void TearDown() override {
        // The file manager is shut down before the base fixture takes its surroundings away, the
        // reverse of SetUp.
        fs_manage_deinit(0);
        SettingsTest::TearDown();
    }
};

TEST_F(CacheMuxerTest, CachingKeepsWholeSecondsInMemoryAndWritesNothing) {
    CameraCacheMuxer<CameraFileMuxer>* cache = CameraCacheMuxer<CameraFileMuxer>::create();
    ASSERT_NE(cache, nullptr);
    BaseVideoEncoder* encoder = new BaseVideoEncoder();
    cache->set_out_format("mp4");
    ASSERT_EQ(cache->init_uri(nullptr, 30, false), 0);
    cache->set_encoder(encoder, nullptr, nullptr);
    cache->SetCacheDuration(2);   // 60 video packets
    // Ten seconds of packets, five times the cache's length, so old groups must be dropped
    // repeatedly.
    for (int64_t n = 0; n < 300; ++n) {
        EncodedPacket* p = video_packet(n, n % 30 == 0);
        cache->push_packet(p);
        // Drops the test's own reference; packets still cached live on the one the muxer holds.
        p->unref();
        EXPECT_LE(cache->get_video_packet_num(), 61) << n;
    }
    // Dropped by whole groups from the head: what is left starts at a key frame.
    EXPECT_GE(cache->get_video_packet_num(), 30);
    EXPECT_FALSE(cache->saving());
    EXPECT_EQ(cache->StoreCacheData(), -1);
    cache->stop_current_job();
    delete cache;
    encoder->unref();
    EXPECT_EQ(files_on_card(root), 0u);
}

TEST_F(CacheMuxerTest, RecorderAttachesAndReleasesTheCache) {
    EncodeHandler* rec = EncodeHandler::create(0, VIDEO_TYPE_ISP, 0, 160, 96, 30, -1, PIX_FMT_NV12);
    ASSERT_NE(rec, nullptr);
    CIonFrame frame(160, 96);
    int64_t n = 0;
    auto step = [&] {
        fill_moving_nv12(frame.data(), 160, 96, static_cast<int>(n));
        BufferData bd = frame.Data(160 * 96 * 3 / 2);
        bd.update_timeval_.tv_sec = static_cast<time_t>(1709647629 + n / 30);
        bd.update_timeval_.tv_usec = static_cast<suseconds_t>((n % 30) * 33333);
        ++n;
        return rec->h264_encode_process(Buffer(bd), PIX_FMT_NV12, nullptr, 0);
    };
    // Stopping a cache that does not exist only releases the sender.
    CommandWaiter none;
    // The last argument keeps the call from blocking: this same thread must supply the frame that
    // runs the command, so waiting here would stall.
    rec->send_message(STOP_CACHE, nullptr, &none, &none.cond, false);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(none.done);
    EXPECT_EQ(none.result, 0);

    rec->send_cache_data_start(2, nullptr);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(rec->is_cache_writing());
    EXPECT_NE(rec->get_h264_encoder(), nullptr);   // the cache holds the encoder
    // Three more seconds, longer than the two cached, so the cache also has to drop old packets
    // while the encoder runs.
    for (int i = 0; i < 90; ++i) EXPECT_EQ(step(), 0);
    CommandWaiter stop;
    rec->send_message(STOP_CACHE, nullptr, &stop, &stop.cond, false);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(stop.done);
    EXPECT_FALSE(rec->is_cache_writing());
    // No encoder start was ever sent, so the cache was the encoder's only user and its stop must
    // end the encoder too.
    EXPECT_EQ(rec->get_h264_encoder(), nullptr);
    delete rec;
    EXPECT_EQ(files_on_card(root), 0u);
}

}  // namespace
