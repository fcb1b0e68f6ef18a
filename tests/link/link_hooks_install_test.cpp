// The link's hooks: once installed, the camera list's phone-preview encoders are the link's
// and the recorder control's oKarnCore_* entries reach the link's server.

#include "link_fixture.h"

#include "camera/camera_link_hooks.h"
#include "link/link_hooks_install.h"
#include "recorder/recorder_hooks.h"

TEST(LinkHooks, CamerasGetTheLinksEncodersAndTheEntriesReachTheServer) {
    TestRoot root;
    int mode = -1;
    EXPECT_EQ(oKarnCore_Command(8, &mode, sizeof mode), 0);
    EXPECT_EQ(mode, -1);   // nothing installed yet
    link_hooks_install();

    MediaConfig config = preview_config(30);
    PhonePreviewEncoder* front = make_phone_preview(3, config);
    ASSERT_NE(dynamic_cast<ScaleEncodeoKarnHandler*>(front), nullptr);
    EXPECT_EQ(front->m_Enable.load(), 0);
    EXPECT_EQ(GlobalStreamingList.ChannelMask(), 1);
    delete front;   // as the camera list tears a camera down
    EXPECT_EQ(GlobalStreamingList.ChannelMask(), 0);

    EXPECT_EQ(oKarnCore_Command(8, &mode, sizeof mode), 0);
    EXPECT_EQ(mode, WIFI_NONE);
}
