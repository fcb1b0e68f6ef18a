// A card format pending when the process builds its first front graph: nothing is announced
// for the life of the process, and a graph that did not build is tried again (a binary of
// its own, since the process reads the flag once).

#include "camera_list_fixture.h"

using namespace camera_list_fixture;

namespace {

class IspPolicyFormat : public CameraListTest {};

TEST_F(IspPolicyFormat, NothingIsAnnouncedAndAFailedBuildIsTriedAgain) {
    parameter_save_abmode(0);
    getNandConfig()->flagFormat = 1;
    // The noise-reduction library does not start for the first build.
    dpp_host_fail_init(1);
    open_cameras(1);
    Video* v = camera(VIDEO_TYPE_ISP);
    ASSERT_NE(v, nullptr);
    // The camera runs on and its next check builds the whole graph.
    ASSERT_TRUE(wait_until([&] { return v->hal->dnr_enc != nullptr && v->hal->nv12_ts != nullptr; }));
    EXPECT_TRUE(v->path[3]);
    EXPECT_TRUE(v->valid);
    // The flag is the first build's: clearing it later changes nothing.
    getNandConfig()->flagFormat = 0;
    ASSERT_EQ(rk_fb_set_out_device(1), 0);
    ASSERT_TRUE(wait_until([&] { return v->out_exist; }));
    ASSERT_TRUE(wait_until([&] { return v->hal->dnr_enc != nullptr; }));
    close_cameras();
    EXPECT_EQ(events(MSG_VIDEO_START), 0);
}

}  // namespace
