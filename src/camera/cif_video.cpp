/*
 * Each stage leaves its result in video->hal for the next: init an initialised device, the path
 * step the main path taken from it with the units attached, start a running path. Frames go from
 * the main path to the sinks either directly or through the mirror unit, and cif_mirror picks the
 * route both when attaching and when detaching. A failing step returns -1 and undoes nothing, so
 * teardown has to cope with a half-built chain.
 */
#include "camera/cif_video.h"

#include "camera/units/nv12_display.h"
#include "camera/units/nv12_encode.h"
#include "camera/units/nv12_mirror.h"
#include "camera/units/nv12_mjpg.h"
#include "camera/units/nv12_ts.h"
#include "camera/camera_list.h"
#include "camera/camera_settings.h"
#include "camera/hal_pu.h"
#include "camhal/CamCifDevHwItf.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "framework/api/storage_setting.h"
#include "framework/settings/SysParam.h"

#include <cstdio>
#include <new>

namespace {

constexpr unsigned int kPathBuffers = 4;
constexpr unsigned int kMirrorBuffers = 4;

// The units' source: the mirror unit when the rear picture is mirrored, else the path.
std::shared_ptr<StreamPUBase> mirror_source(struct hal* h) { return h->nv12_mirr; }

// The unit is stored in its hal slot before it is attached, so the slot stays filled even when
// hal_add_pu fails. Sinks ask for 0 buffers and pass no allocator, unlike the mirror unit.
template <class Unit>
int attach_sink(const std::shared_ptr<CamHwItf::PathBase>& path, const std::shared_ptr<StreamPUBase>& mirror,
                std::shared_ptr<Unit>& unit, Video* video) {
    unit = std::make_shared<Unit>(video);
    if (mirror) return hal_add_pu(mirror, unit, video->frmFmt, 0, nullptr);
    return hal_add_pu(path, unit, video->frmFmt, 0, nullptr);
}

template <class Unit>
void detach_sink(struct hal* h, std::shared_ptr<Unit>& unit) {
    // A slot may be empty, as the encoder's is when the path was built outside record mode.
    if (!unit) return;
    if (cif_mirror)
        hal_remove_pu(mirror_source(h), unit);
    else
        hal_remove_pu(h->mpath, unit);
}

}  // namespace

int cif_video_init(Video* video, int video_num, unsigned int width, unsigned int height, unsigned int fps) {
    frm_info_s want{};
    want.frmSize = {width, height};
    want.frmFmt = HAL_FRMAE_FMT_NV12;
    want.colorSpace = color_space;
    want.fps = fps;
    struct hal* h = video->hal;
    h->dev = std::shared_ptr<CamHwItf>(new (std::nothrow) CamCifDevHwItf(nullptr));
    if (!h->dev) {
        printf("cif no memory!\n");
        return -1;
    }
    if (!h->dev->initHw(video_num)) {
        printf("cif video%d init fail!\n", video_num);
        return -1;
    }
    if (video_try_format(video, want) != 0) {
        printf("cif video try format failed!\n");
        return -1;
    }
    // The row starts from the stored one, so that its picture controls stay as saved.
    video_param row = *parameter_get_video_cifcamera_reso();
    // The size is read back from video after the negotiation, but the rate is the requested one:
    // asking for 1280 x 720 at 30 and ending with 720 x 480 stores 720 x 480 at 30.
    row.width = static_cast<uint16_t>(video->width);
    row.height = static_cast<uint16_t>(video->height);
    row.fps = static_cast<uint16_t>(fps);
    parameter_save_video_cifcamera_reso(&row);
    storage_setting_event_callback(0, 0, 0);
    return video_init_setting(video) == 0 ? 0 : -1;
}

int cif_video_path(Video* video) {
    struct hal* h = video->hal;
    h->bufAlloc = std::shared_ptr<IonCameraBufferAllocator>(new (std::nothrow) IonCameraBufferAllocator());
    if (!h->bufAlloc) {
        printf("new IonCameraBufferAllocator failed!\n");
        return -1;
    }
    h->mpath = h->dev->getPath(0);
    if (!h->mpath) {
        printf("%s:path doesn't exist!\n", "cif_video_path");
        return -1;
    }
    if (!h->mpath->prepare(video->frmFmt, kPathBuffers, h->bufAlloc, false, 0)) {
        printf("mp prepare faild!\n");
        return -1;
    }
    printf("cif: width = %4d,height = %4d\n", video->frmFmt.frmSize.width, video->frmFmt.frmSize.height);
    std::shared_ptr<StreamPUBase> mirror;
    // With the mirror off, the local pointer stays null, which is what makes attach_sink choose
    // the path.
    if (cif_mirror) {
        h->nv12_mirr = std::make_shared<NV12_MIRROR>(video);
        if (hal_add_pu(h->mpath, h->nv12_mirr, video->frmFmt, kMirrorBuffers, h->bufAlloc) != 0) return -1;
        mirror = h->nv12_mirr;
    }
    if (attach_sink(h->mpath, mirror, h->nv12_disp, video) != 0) return -1;
    if (is_record_mode && attach_sink(h->mpath, mirror, h->nv12_enc, video) != 0) return -1;
    return attach_sink(h->mpath, mirror, h->nv12_ts, video);
}

int cif_video_start(Video* video) {
    vexmora_cif_video_quality(video);
    if (!video->hal->mpath->start()) {
        printf("mpath start failed!\n");
        return -1;
    }
    return 0;
}

void vexmora_cif_video_quality(Video* video) {
    const SysNandParam* nand = getNandConfig();
    // Without a path only the mirror setting is applied, so this may run before cif_video_path.
    if (video->hal->mpath) video->hal->mpath->setFps(static_cast<unsigned int>(video->fps_d));
    video_record_set_cif_mirror(nand->camRNFlip);
}

void cif_video_path_deinit(Video* video) {
    struct hal* h = video->hal;
    // If prepare fails before a mirror unit is made, there is no source and the detaching is
    // skipped.
    const bool has_source = cif_mirror ? h->nv12_mirr != nullptr : h->mpath != nullptr;
    if (has_source) {
        detach_sink(h, h->nv12_disp);
        detach_sink(h, h->nv12_enc);
        detach_sink(h, h->nv12_mjpg);
        detach_sink(h, h->nv12_ts);
    }
    h->nv12_ts.reset();
    // The mirror unit leaves the path only after its own sinks are gone, the reverse of the
    // building order.
    if (cif_mirror) hal_remove_pu(h->mpath, h->nv12_mirr);
    if (h->mpath) {
        h->mpath->stop();
        h->mpath->releaseBuffers();
        h->mpath.reset();
    }
}

// The path came from the device, so it is dismantled before the hardware is shut down.
void cif_video_deinit(Video* video) {
    cif_video_path_deinit(video);
    if (video->hal->dev) video->hal->dev->deInitHw();
}
