/*
 * Builds, rebuilds and takes down the graph of processing units behind the ISP camera's main and
 * self paths. video_isp_add_policy picks a policy number, and video_isp_policy compares it with
 * the marks in video->path: a marked policy is left running, otherwise the old graph is removed,
 * the new one marked and then built. Building goes from source to consumer, because a unit can
 * only hang on a source that is already there; removal goes the other way. The units live in
 * members of video->hal, and the display state in out_exist and out_state steers which path feeds
 * the preview.
 */
#include "camera/video_isp_policy.h"

#include "camera/units/nv12_display.h"
#include "camera/units/nv12_encode.h"
#include "camera/units/nv12_mjpg.h"
#include "camera/units/nv12_ts.h"
#include "camera/camera_list.h"
#include "camera/hal_pu.h"
#include "camera/units/mp_rga.h"
#include "camera/units/nv12_3dnr.h"
#include "camera/units/nv12_adas.h"
#include "camera/units/nv12_flip.h"
#include "camera/units/transparent.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "dpp/dpp_adas.h"
#include "fb/rkfb.h"
#include "framework/api/api.h"
#include "framework/settings/SysParam.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kPolicyCount = 6;
// Buffer counts of the three units that get any; the rest are attached with 0.
constexpr unsigned int kDnrBuffers = 5;
constexpr unsigned int kFlipBuffers = 2;
constexpr unsigned int kRgaBuffers = 5;

// The card-format flag as the process's first build read it.
bool flagFormat = false;
bool resultFormat = false;

void clear_paths(Video* video) { memset(video->path, 0, sizeof video->path); }

// The recorded size in NV12, at the main path's rate.
frm_info_t output_format(const Video* video) {
    frm_info_t f{};
    f.frmSize = {static_cast<unsigned int>(video->output_width), static_cast<unsigned int>(video->output_height)};
    f.frmFmt = HAL_FRMAE_FMT_NV12;
    f.colorSpace = color_space;
    f.fps = video->frmFmt.fps;
    return f;
}

// Stores the new unit in its member before attaching it, so the member is filled even when
// hal_add_pu fails and a later detach still finds it. Callers take any nonzero result as failure.
template <class Unit, class Source>
int attach(const std::shared_ptr<Source>& source, std::shared_ptr<Unit>& unit, Video* video, frm_info_t fmt,
           unsigned int buffers, std::shared_ptr<CameraBufferAllocator> alloc = nullptr) {
    unit = std::make_shared<Unit>(video);
    return hal_add_pu(source, unit, fmt, buffers, std::move(alloc));
}

// The source member must still hold its unit here, so consumers are detached before what feeds
// them.
template <class Unit, class Source>
void detach(const std::shared_ptr<Source>& source, std::shared_ptr<Unit>& unit) {
    hal_remove_pu(source, unit);
    unit.reset();
}

int video_isp_add_mp_display(Video* video) {
    struct hal* h = video->hal;
    return attach(h->mpath, h->mp_disp, video, video->frmFmt, 0);
}

int video_isp_add_sp_display(Video* video) {
    struct hal* h = video->hal;
    return attach(h->spath, h->sp_disp, video, video->spfrmFmt, 0);
}

// Relies on out_exist, which video_isp_policy refreshes before it builds.
int display_choice(Video* video) {
    return video->out_exist ? video_isp_add_mp_display(video) : video_isp_add_sp_display(video);
}

int video_isp_add_sp_adas(Video* video) {
    const SysParam* p = getSysParam();
    // The line and region are set even without the unit; with_adas off counts as success.
    dpp_adas_set_calibrate_line(48, 192);
    dpp_adas_set_roi(p->roiSx, p->roiSy, p->roiWidth, p->roiHeight);
    if (!with_adas) return 0;
    struct hal* h = video->hal;
    return attach(h->spath, h->sp_adas, video, video->spfrmFmt, 0);
}

// Policy 0, for a recorded size that differs from the camera's: both encoders hang on the scaler's
// output, while the display takes unscaled frames from its path.
int video_isp_add_mp_rga(Video* video) {
    struct hal* h = video->hal;
    const frm_info_t out = output_format(video);
    if (attach(h->mpath, h->mp_rga, video, out, kRgaBuffers, h->bufAlloc) != 0) return -1;
    if (attach(h->mp_rga, h->rga_mjpg, video, out, 0) != 0) return -1;
    if (attach(h->mp_rga, h->rga_enc, video, out, 0) != 0) return -1;
    return display_choice(video);
}

int video_isp_add_mp_enc(Video* video) {
    struct hal* h = video->hal;
    if (attach(h->mpath, h->nv12_mjpg, video, video->frmFmt, 0) != 0) return -1;
    if (attach(h->mpath, h->nv12_enc, video, video->frmFmt, 0) != 0) return -1;
    return display_choice(video);
}

// Noise reduction, the overlay and the optional flip on the main path; the preview and the
// recorder behind the last of them, the phone preview behind the overlay (before the flip).
int video_isp_add_mp_3dnr(Video* video) {
    struct hal* h = video->hal;
    if (attach(h->mpath, h->mp_3dnr, video, video->frmFmt, kDnrBuffers) != 0) return -1;
    if (attach(h->mp_3dnr, h->dsp_trans, video, video->frmFmt, 0) != 0) return -1;
    // Tracks the last unit of the chain, so that the consumers below need not know whether the
    // flip is in it.
    std::shared_ptr<StreamPUBase> source = h->dsp_trans;
    if (parameter_get_video_flip()) {
        if (attach(h->dsp_trans, h->nv12_flip, video, video->frmFmt, kFlipBuffers, h->bufAlloc) != 0) return -1;
        source = h->nv12_flip;
    }
    if (attach(source, h->dnr_disp, video, video->frmFmt, 0) != 0) return -1;
    if (is_record_mode && attach(source, h->dnr_enc, video, video->frmFmt, 0) != 0) return -1;
    // A member already filled is kept; attaching again would replace its unit.
    if (!h->nv12_ts && attach(h->dsp_trans, h->nv12_ts, video, video->frmFmt, 0) != 0) return -1;
    return video_isp_add_sp_adas(video);
}

int build_policy(Video* video, int policy) {
    switch (policy) {
        case 0: return video_isp_add_mp_rga(video);
        case 1: return video_isp_add_mp_enc(video);
        case 2: return display_choice(video);
        case 3: return video_isp_add_mp_3dnr(video);
        case 4: return video_isp_add_sp_adas(video);
        default:
            printf("%s: not support policy: %d\n", "video_isp_policy", policy);
            return 0;
    }
}

int video_isp_policy(Video* video, int policy) {
    int screen_w = 0, screen_h = 0;
    const int out_device = rk_fb_get_out_device(&screen_w, &screen_h);
    // Read once per process: a later change of the setting has no effect here.
    if (!flagFormat) {
        resultFormat = getNandConfig()->flagFormat != 0;
        flagFormat = true;
    }
    video->out_exist = out_device >= 1 && out_device <= 3;
    // Clearing the marks makes the test below fail, so a display that came or went forces a
    // rebuild even though the policy number is the same.
    if (video->out_state != video->out_exist) {
        video->out_state = video->out_exist;
        clear_paths(video);
    }
    if (video->path[policy]) return 0;
    // At most one mark stands at a time, and it is set only after the old units are gone.
    clear_paths(video);
    video_isp_remove_policy(video);
    video->path[policy] = true;
    const int ret = build_policy(video, policy);
    if (resultFormat) {
        // Nothing is announced while a card format is pending; a graph that did not build
        // is tried again at the next check instead of standing half built.
        if (ret != 0) video->path[policy] = false;
        return 0;
    }
    api_send_msg(MSG_VIDEO_START, TYPE_BROADCAST, 0, 0);
    return ret;
}

}  // namespace

int video_isp_add_policy(Video* video) {
    if (video->type != VIDEO_TYPE_ISP) return 0;
    int policy = 3;
    // At high temperature the noise-reduction chain is dropped. A 1920x1080 camera recording
    // 1920x1080 gets policy 1; recording 1280x720 it gets policy 0, which scales.
    if (video->high_temp)
        policy = video->width == video->output_width && video->height == video->output_height ? 1 : 0;
    return video_isp_policy(video, policy);
}

// Goes through the units of all policies, not just the marked one, so it needs no record of what
// was built.
int video_isp_remove_policy(Video* video) {
    struct hal* h = video->hal;
    if (h->mpath) {
        detach(h->mp_rga, h->rga_enc);
        detach(h->mp_rga, h->rga_mjpg);
        detach(h->mpath, h->mp_rga);
        detach(h->mpath, h->nv12_mjpg);
        detach(h->mpath, h->nv12_enc);
        const bool flipped = parameter_get_video_flip() != 0;
        // The same source that video_isp_add_mp_3dnr chose, as long as the flip setting is
        // unchanged. This copy also keeps that unit alive until the block ends, after its member
        // has been emptied.
        std::shared_ptr<StreamPUBase> source = flipped ? std::shared_ptr<StreamPUBase>(h->nv12_flip)
                                                       : std::shared_ptr<StreamPUBase>(h->dsp_trans);
        if (h->nv12_ts) detach(h->dsp_trans, h->nv12_ts);
        if (is_record_mode) detach(source, h->dnr_enc);
        detach(source, h->dnr_disp);
        if (flipped) detach(h->dsp_trans, h->nv12_flip);
        detach(h->mp_3dnr, h->dsp_trans);
        detach(h->mpath, h->mp_3dnr);
        detach(h->mpath, h->mp_disp);
    }
    if (h->spath) {
        detach(h->spath, h->sp_disp);
        if (with_adas) detach(h->spath, h->sp_adas);
    }
    return 0;
}

int video_isp_add_mp_policy_fix(Video*) { return 0; }

void video_isp_remove_mp_policy_fix(Video*) {}

int video_isp_add_sp_policy_fix(Video* video) {
    if (with_mp) return 0;
    struct hal* h = video->hal;
    // From here on the camera's size is the self path's, which is also what video_isp_add_policy
    // compares with the output size. It is set before the units are made, as each is constructed
    // from video.
    video->width = static_cast<int>(video->spfrmFmt.frmSize.width);
    video->height = static_cast<int>(video->spfrmFmt.frmSize.height);
    if (is_record_mode && attach(h->spath, h->nv12_enc, video, video->spfrmFmt, 0) != 0) return -1;
    if (attach(h->spath, h->nv12_ts, video, video->spfrmFmt, 0) != 0) return -1;
    return attach(h->spath, h->nv12_mjpg, video, video->spfrmFmt, 0);
}

void video_isp_remove_sp_policy_fix(Video* video) {
    // The same test as in the add: with a main path these members belong to the policy graphs and
    // must be left alone.
    if (with_mp) return;
    struct hal* h = video->hal;
    detach(h->spath, h->nv12_ts);
    detach(h->spath, h->nv12_enc);
    detach(h->spath, h->nv12_mjpg);
}
