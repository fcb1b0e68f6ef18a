// The camera list opened and closed again and again, with frames flowing into the
// recorders and a recording now and then: every thread and descriptor it made goes with it.
// Built twice more, under AddressSanitizer and ThreadSanitizer, where a frame that reached a
// recorder after its deletion, or a race on a camera's record, fails the run.

#include "camera_list_fixture.h"

#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"

using namespace camera_list_fixture;

namespace {

class CameraListCycles : public CameraListTest {};

TEST_F(CameraListCycles, FiftyOpeningsLeaveThreadsAndDescriptorsAsTheyWere) {
    vexmora_storage_init();
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    // One opening first, until the preview showed a picture: what the process keeps for
    // good once anything ran (the frame buffer's video layers, the coder's tables) is not
    // a leak.
    open_cameras(2);
    ASSERT_TRUE(wait_until([] { return display_composed_layers() > 0; }));
    close_cameras();
    ASSERT_TRUE(wait_until([] { return video_record_get_state() == 0; }));
    const int threads = count_threads();
    const int fds = count_fds();

    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        open_cameras(2);
        Video* front_camera = camera(VIDEO_TYPE_ISP);
        ASSERT_NE(front_camera, nullptr);
        // Frames reach the recorder before it goes.
        const unsigned delivered = front_camera->hal->mpath->framesDelivered();
        ASSERT_TRUE(wait_until([&] { return front_camera->hal->mpath->framesDelivered() > delivered + 2; }));
        if (cycle % 10 == 9) {
            ASSERT_EQ(video_record_startrec(), 0);
            EXPECT_EQ(video_record_get_state(), 2);
            video_record_stoprec();
        }
        close_cameras();
        EXPECT_EQ(video_record_get_state(), 0);
        EXPECT_EQ(video_record_get_list_num(), 0);
    }
    EXPECT_TRUE(wait_until([&] { return count_threads() == threads; })) << count_threads() << " vs " << threads;
    EXPECT_EQ(count_fds(), fds);
    fs_manage_deinit(0);
}

}  // namespace
