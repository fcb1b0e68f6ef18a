#include "camhal/CamHwItf.h"

#include "camhal/CamCifDevHwItf.h"
#include "camhal/CamUSBDevHwItf.h"
#include "camhal/camhal_host.h"

#include "board/devreq.h"
#include "board/files.h"
#include "support/test_root.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <string>
#include <unistd.h>

namespace {

class Devices : public ::testing::Test {
protected:
    // One root serves the whole suite, made before its first test and deleted after its last.
    // Files a test leaves in it can therefore still be there for the next one.
    static void SetUpTestSuite() { s_Root = new TestRoot; }
    static void TearDownTestSuite() {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override { camhal_host_reset(); }
    void TearDown() override { camhal_host_reset(); }
    static TestRoot* s_Root;
};
TestRoot* Devices::s_Root = nullptr;

// What the camera list's probe reads: the node's bus_info, or "" when it does not answer.
std::string bus_info(int id) {
    char path[32];
    snprintf(path, sizeof path, "/dev/video%d", id);
    int fd = board_open(path, O_RDWR);
    if (fd < 0) return "";
    struct v4l2_capability cap;
    int rc = board_ioctl(fd, VIDIOC_QUERYCAP, &cap);
    close(fd);
    // A node that opens but refuses the query gives "?", so it cannot pass for a missing one,
    // which gives "".
    return rc == 0 ? std::string(reinterpret_cast<char*>(cap.bus_info)) : "?";
}

TEST_F(Devices, InventoryListsTheIspAndTheCifCamera) {
    rk_cams_dev_info info;
    // Filled with 0xff so that the count and the null after the last camera must have been written
    // by the call; zeroed memory would hide a missing null.
    memset(&info, 0xff, sizeof info);
    ASSERT_EQ(CamHwItf::getCameraInfos(&info), 0);
    ASSERT_EQ(info.num_camers, 2);
    EXPECT_EQ(info.cam[0]->type, RK_CAM_ATTACHED_TO_ISP);
    EXPECT_EQ(info.cam[0]->index, 0);
    EXPECT_STREQ(info.cam[0]->name, "synthetic-isp");
    // The pointer leads into the caller's own struct, so a copy of info would still point at the
    // original and must not outlive it.
    EXPECT_EQ(info.cam[0]->dev, &info.isp_dev);
    EXPECT_EQ(info.cam[1]->type, RK_CAM_ATTACHED_TO_CIF);
    EXPECT_EQ(info.cam[2], nullptr);

    // The flags stand for the ISP and the CIF camera, in that order. Without the ISP the CIF
    // camera moves up to slot 0, so a slot number does not tell the kind; the type does.
    camhal_host_set_inventory(false, true);
    ASSERT_EQ(CamHwItf::getCameraInfos(&info), 0);
    ASSERT_EQ(info.num_camers, 1);
    EXPECT_EQ(info.cam[0]->type, RK_CAM_ATTACHED_TO_CIF) << "no ISP camera to be found";
    EXPECT_EQ(CamHwItf::getCameraInfos(nullptr), -1);
}

TEST_F(Devices, NodeTableAnswersTheCapabilityQuery) {
    rk_cams_dev_info info;
    CamHwItf::getCameraInfos(&info);   // lays out the default table
    EXPECT_NE(bus_info(0).find("isp"), std::string::npos);
    EXPECT_NE(bus_info(1).find("cif"), std::string::npos);
    EXPECT_EQ(bus_info(2), "") << "no such node";

    // A new table replaces the old one whole, and its ids may have gaps: here nodes 3, 5 and 7
    // exist and 0 no longer does.
    const camhal_node table[] = {{3, "usb-0000:00:14.0-1", "webcam"}, {5, "gadget", "uvc"},
                                 {7, "platform:rkisp", "rkisp"}};
    ASSERT_EQ(camhal_host_set_nodes(table, 3), 0);
    EXPECT_EQ(bus_info(0), "") << "the old table is gone";
    EXPECT_EQ(bus_info(3), "usb-0000:00:14.0-1");
    EXPECT_EQ(bus_info(5), "gadget");
    EXPECT_EQ(bus_info(7), "platform:rkisp");
    const camhal_node bad[] = {{30, "isp", "x"}};
    EXPECT_EQ(camhal_host_set_nodes(bad, 1), -1);

    int fd = board_open("/dev/video3", O_RDWR);
    ASSERT_GE(fd, 0);
    int other = 0;
    EXPECT_EQ(board_ioctl(fd, VIDIOC_S_INPUT, &other), -1) << "only the capability query is answered";
    close(fd);
}

TEST_F(Devices, PictureSettingsAreCheckedAndLogged) {
    auto dev = getCamHwItf(nullptr);
    struct Case { int rc; int want; const char* line; };
    // The setters run while this array is being filled. A braced list is evaluated from left to
    // right, so the calls happen in row order and the log can be compared row by row. Several rows
    // sit on a limit: brightness 100 passes and 101 fails, hue -90 passes and 91 fails.
    const Case cases[] = {
        {dev->setWhiteBalance(HAL_WB_DAYLIGHT), 0, "isp setWhiteBalance 2"},
        {dev->setWhiteBalance(static_cast<HAL_WB_MODE>(5)), -1, "isp setWhiteBalance 5"},
        {dev->setAntiBandMode(HAL_AE_FLK_50), 0, "isp setAntiBandMode 1"},
        {dev->setBrightness(100), 0, "isp setBrightness 100"},
        {dev->setBrightness(101), -1, "isp setBrightness 101"},
        {dev->setHue(-90), 0, "isp setHue -90"},
        {dev->setHue(91), -1, "isp setHue 91"},
        {dev->setAeBias(-200), 0, "isp setAeBias -200"},
        {dev->setFps(2, 59), 0, "isp setFps 2/59"},
        {dev->setFps(0, 30), -1, "isp setFps 0/30"},
        {dev->setNightBrightnessGain(12.0f), 0, "isp setNightBrightnessGain 12.00"},
        {dev->setFocusMode(static_cast<HAL_AF_MODE>(7)), -1, "isp setFocusMode 7"},
        {dev->ioctl(0xC00C7521, nullptr), -1, "isp ioctl 0xc00c7521"},
    };
    std::vector<std::string> calls = camhal_host_take_calls();
    // Refused calls are logged like accepted ones, so each row has its line. This must be an
    // ASSERT, as the loop below uses the log's size to index cases.
    ASSERT_EQ(calls.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(cases[i].rc, cases[i].want) << cases[i].line;
        EXPECT_EQ(calls[i], cases[i].line);
    }
    int v = 0;
    dev->getBrightness(v);
    EXPECT_EQ(v, 100) << "a refused value leaves the last good one";
}

// The flip is kept by the host and not by the device object: the first object reads the 1 set
// beforehand, writes 0 and goes out of scope, and the second reads 0. Starting from -1 shows that
// getFlip() really wrote a value.
TEST_F(Devices, SensorFlipOutlivesTheDeviceObject) {
    camhal_host_set_sensor_flip(1);
    {
        auto dev = getCamHwItf(nullptr);
        int flip = -1;
        dev->getFlip(flip);
        EXPECT_EQ(flip, 1);
        dev->setFlip(0);
    }
    auto again = getCamHwItf(nullptr);
    int flip = -1;
    again->getFlip(flip);
    EXPECT_EQ(flip, 0);
}

TEST_F(Devices, FormatTrialsGrantPerKind) {
    frm_info_t got{};
    CamCifDevHwItf cif;
    ASSERT_EQ(cif.tryFormat(1920, 1080, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_SMPTE170M, 30, got), 0);
    EXPECT_EQ(got.frmSize.width, 1920u);
    EXPECT_EQ(got.colorSpace, HAL_COLORSPACE_SMPTE170M);
    // Until now the CIF camera granted the size it was asked for. With a format set it grants that
    // one instead: 1920x1080 at 30 is asked, 1280x720 at 25 is granted, so callers must go by the
    // answer.
    camhal_host_set_cif_format(1280, 720, 25);
    ASSERT_EQ(cif.tryFormat(1920, 1080, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_JPEG, 30, got), 0);
    EXPECT_EQ(got.frmSize.width, 1280u);
    EXPECT_EQ(got.frmSize.height, 720u);
    EXPECT_EQ(got.fps, 25u);
    camhal_host_fail_next(CAMHAL_FAIL_TRY_FORMAT, 1);
    // A failed trial must leave the caller's struct byte for byte as it was, so the last grant
    // stays usable.
    frm_info_t untouched = got;
    EXPECT_EQ(cif.tryFormat(640, 480, HAL_FRMAE_FMT_NV12, HAL_COLORSPACE_JPEG, 30, got), -1);
    EXPECT_EQ(memcmp(&got, &untouched, sizeof got), 0);

    CamUSBDevHwItf usb;
    // The USB camera may also grant another pixel format than the one asked for: MJPEG is
    // requested below and YUYV comes back.
    camhal_host_set_usb_format(HAL_FRMAE_FMT_YUYV);
    ASSERT_EQ(usb.tryFormat(640, 480, HAL_FRMAE_FMT_MJPEG, HAL_COLORSPACE_JPEG, 30, got), 0);
    EXPECT_EQ(got.frmFmt, HAL_FRMAE_FMT_YUYV);
    // The USB camera has no path 1; the answer is empty, so callers have to test it before use.
    EXPECT_FALSE(usb.getPath(1));
}

TEST_F(Devices, InitialisationCanFail) {
    auto dev = getCamHwItf(nullptr);
    // The count of 1 is used up by the first initHw(), so a second try on the same object
    // succeeds.
    camhal_host_fail_next(CAMHAL_FAIL_INIT, 1);
    EXPECT_FALSE(dev->initHw(0));
    EXPECT_TRUE(dev->initHw(0));
    EXPECT_TRUE(dev->inited());
    dev->deInitHw();
    EXPECT_FALSE(dev->inited());
}

}  // namespace
