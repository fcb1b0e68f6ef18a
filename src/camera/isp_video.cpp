/*
 * Brings the ISP camera from its inventory entry to running paths and back. isp_video_init fixes
 * the formats, opens the device and fills the record; isp_video_path creates the allocator,
 * prepares the paths that with_mp and with_sp select and lets the graph policy add to each;
 * isp_video_start applies the picture settings and starts those paths. A failing step returns -1
 * without undoing the earlier ones, and isp_video_deinit takes down whichever paths exist. The
 * sensor flip is kept once for the process, not per camera.
 */
#include "camera/isp_video.h"

#include "camera/camera_list.h"
#include "camera/camera_settings.h"
#include "camera/video_isp_policy.h"
#include "camhal/IonCameraBufferAllocator.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

constexpr unsigned int kPathBuffers = 5;
constexpr unsigned int kSelfWidth = 640;
constexpr unsigned int kSelfHeight = 360;

// The sensor's own flip as the process found it; the user's flip setting is the flip
// unit's and the preview's, never the sensor's.
int flip = -1;

frm_info_t nv12_format(unsigned int width, unsigned int height, unsigned int fps) {
    frm_info_t f{};
    f.frmSize = {width, height};
    f.frmFmt = HAL_FRMAE_FMT_NV12;
    f.colorSpace = color_space;
    f.fps = fps;
    return f;
}

void isp_video_flip_set(Video* video) {
    // -1 means "not read yet": the sensor is asked once, and later openings write that first value
    // back instead of reading it again.
    if (flip == -1) video->hal->dev->getFlip(flip);
    video->hal->dev->setFlip(flip);
}

// The first inventory entry on the ISP, or null.
rk_cam_video_input_infos* isp_input() {
    for (int i = 0; i < g_test_cam_infos.num_camers && i < RK_CAM_MAX_NUM; ++i) {
        rk_cam_video_input_infos* cam = g_test_cam_infos.cam[i];
        if (cam && cam->type == RK_CAM_ATTACHED_TO_ISP) return cam;
    }
    return nullptr;
}

// Prepares one path; 0 or -1 with the path's messages.
int prepare_path(Video* video, int id, std::shared_ptr<CamHwItf::PathBase>& path, const frm_info_t& fmt,
                 const char* func, const char* fail, const char* done) {
    struct hal* h = video->hal;
    // path refers to the member in video->hal, so the object stays there even when prepare fails,
    // and isp_video_deinit can still stop and release it.
    path = h->dev->getPath(id);
    if (!path) {
        printf("%s:path doesn't exist!\n", func);
        return -1;
    }
    if (!path->prepare(fmt, kPathBuffers, h->bufAlloc, false, 0)) {
        printf("%s\n", fail);
        return -1;
    }
    printf(done, fmt.frmSize.width, fmt.frmSize.height);
    video_set_fps(video, 1, static_cast<int>(fmt.fps));
    return 0;
}

}  // namespace

int isp_video_init(Video* video, int num, unsigned int width, unsigned int height, unsigned int fps) {
    unsigned int max_w = 1920, max_h = 1080;
    parameter_get_isp_max_resolution(&max_w, &max_h);
    // Width and height are capped separately, so the aspect ratio can change: with limits of 1920
    // x 1080, a request for 2560 x 1080 becomes 1920 x 1080.
    const frm_info_t main = nv12_format(std::min(width, max_w), std::min(height, max_h), fps);
    // The self path takes the small size only beside a main path; on its own it carries the full
    // main format.
    if (with_sp) video->spfrmFmt = with_mp ? nv12_format(kSelfWidth, kSelfHeight, fps) : main;

    struct hal* h = video->hal;
    h->dev = getCamHwItf(&g_test_cam_infos.isp_dev);
    if (!h->dev) {
        printf("no memory!\n");
        return -1;
    }
    rk_cam_video_input_infos* input = g_test_cam_infos.num_camers > 0 ? isp_input() : nullptr;
    if (!input) return -1;
    printf("connected isp camera name %s,input id %d\n", input->name, input->index);
    if (!h->dev->initHw(input->index)) {
        printf("video%d init fail!\n", num);
        return -1;
    }
    video->frmFmt = main;
    video->type = VIDEO_TYPE_ISP;
    video->width = static_cast<int>(main.frmSize.width);
    video->height = static_cast<int>(main.frmSize.height);
    if (video_init_setting(video) != 0) return -1;
    isp_video_flip_set(video);
    return 0;
}

int isp_video_path(Video* video) {
    struct hal* h = video->hal;
    // With std::nothrow a failed allocation yields null, which the test below turns into -1. Both
    // paths are prepared with this allocator, so it has to exist first.
    h->bufAlloc = std::shared_ptr<IonCameraBufferAllocator>(new (std::nothrow) IonCameraBufferAllocator());
    if (!h->bufAlloc) {
        printf("new IonCameraBufferAllocator failed!\n");
        return -1;
    }
    if (with_mp && isp_video_path_mp(video) != 0) return -1;
    if (with_sp && isp_video_path_sp(video) != 0) return -1;
    return 0;
}

int isp_video_path_mp(Video* video) {
    if (prepare_path(video, 0, video->hal->mpath, video->frmFmt, "isp_video_path_mp", "mp prepare faild!",
                     "mp: width = %4d,height = %4d\n") != 0)
        return -1;
    return video_isp_add_mp_policy_fix(video) == 0 ? 0 : -1;
}

int isp_video_path_sp(Video* video) {
    if (prepare_path(video, 1, video->hal->spath, video->spfrmFmt, "isp_video_path_sp", "sp prepare faild!",
                     "sp: width = %4d,height = %4d\n") != 0)
        return -1;
    return video_isp_add_sp_policy_fix(video) == 0 ? 0 : -1;
}

int isp_video_start(Video* video) {
    // The result is ignored: a brightness that could not be set does not keep the camera from
    // starting.
    vexmora_isp_video_quality(video);
    if (with_mp && !video->hal->mpath->start()) {
        printf("mpath start failed!\n");
        return -1;
    }
    if (with_sp && !video->hal->spath->start()) {
        printf("spath start failed!\n");
        return -1;
    }
    return 0;
}

int vexmora_isp_video_quality(Video*) {
    video_record_set_fps(parameter_get_video_frontcamera_reso()->fps);
    return video_set_isp_brightness(1);
}

void isp_video_deinit(Video* video) {
    struct hal* h = video->hal;
    // The graph is removed before the paths it hangs on: first the policy's units, then for each
    // path its fixed units, the stop and the buffers, and the device last. The null checks cover a
    // camera that failed before a path was made.
    video_isp_remove_policy(video);
    if (h->mpath) {
        video_isp_remove_mp_policy_fix(video);
        h->mpath->stop();
        h->mpath->releaseBuffers();
    }
    if (h->spath) {
        video_isp_remove_sp_policy_fix(video);
        h->spath->stop();
        h->spath->releaseBuffers();
    }
    if (h->dev) h->dev->deInitHw();
}
