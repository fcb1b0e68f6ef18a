// The display thread of a playback: shows each picture at its time through one scaler
// operation into the frame buffer's video window, drops the pictures that came too late,
// reports the second played and decides when the playback has ended.

#include "media/player/videoplay_state.h"

#include "board/clock.h"
#include "camera/ion/video_ion_alloc.h"
#include "fb/rkfb.h"
#include "framework/api/api_types.h"
#include "framework/parameter/parameter.h"
#include "media/player/videoplay.h"
#include "rga/rga.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sys/prctl.h>

namespace videoplay {

// The turn of the pictures for the current output, and its size: the panel is mounted
// turned, external outputs are not; the flip setting turns everything by half.
static int output_rotation(int* out_w, int* out_h) {
    const int device = rk_fb_get_out_device(out_w, out_h);
    int rotate = device >= 1 && device <= 3 ? 0 : 270;
    if (parameter_get_video_flip()) rotate = (rotate + 180) % 360;
    return rotate;
}

int display_rotation() {
    int w = 0, h = 0;
    return output_rotation(&w, &h);
}

static int rga_format_of(int fmt) {
    if (fmt == AV_PIX_FMT_NV12) return RK_FORMAT_YCbCr_420_SP;
    if (fmt == AV_PIX_FMT_NV16) return RK_FORMAT_YCbCr_422_SP;
    printf("%s, unsupport pixel fmt : %d\n", "videoplay", fmt);
    return RK_FORMAT_YCbCr_420_SP;
}

int display(int rga_fd, int fd, int w, int h, int stride_w, int stride_h, int fmt) {
    const int src_format = rga_format_of(fmt);
    struct win* window = rk_fb_getvideowin();
    if (!window) {
        printf("!rk_fb_getvideowin return NULL\n");
        return -1;
    }
    int out_w = 0, out_h = 0;
    const int rotate = output_rotation(&out_w, &out_h);
    int ret = rk_rga_ionfd_to_ionfd_rotate(rga_fd, fd, w, h, src_format, stride_w, stride_h, window->video_ion.fd,
                                           out_w, out_h, RK_FORMAT_YCbCr_420_SP, rotate);
    // A picture the scaler did not draw is not shown: the window may hold an old one.
    if (ret == 0 && rk_fb_video_disp(window) == -1) printf("rk_fb_video_disp err\n");
    return ret;
}

void videoplay_set_fb_black() {
    int out_w = 0, out_h = 0;
    rk_fb_get_out_device(&out_w, &out_h);
    // Both windows of the double buffer, so that neither shows a picture afterwards.
    for (int i = 0; i < 2; ++i) {
        struct win* window = rk_fb_getvideowin();
        if (!window) continue;
        video_ion_buffer_black(&window->video_ion, out_w, out_h);
        if (rk_fb_video_disp(window) == -1) printf("rk_fb_video_disp err\n");
    }
}

// Shows the next unread picture and keeps its buffer until the next one is on screen.
static void video_image_display(VideoState* is) {
    Frame* vp = frame_queue_peek(&is->pictq);
    if (!vp->vpu_mem_handle) return;
    if (vp->vpu_mem_handle->image_buf.phy_fd > 0)
        display(is->rga_fd, vp->vpu_mem_handle->image_buf.phy_fd, vp->width, vp->height, vp->coded_width,
                vp->coded_height, vp->format);
    free_image_from_vpu(is->pre_pic);
    is->pre_pic = vp->vpu_mem_handle;
    vp->vpu_mem_handle = nullptr;
}

static void show_picture(VideoState* is) {
    const PlayerOptions& o = options();
    if (!o.display_disable && is->show_mode == SHOW_MODE_VIDEO && is->video_st.load()) {
        is->last_display_time = now_seconds();
        video_image_display(is);
    }
    frame_queue_next(&is->pictq);
}

static void add_frame_timer(VideoState* is, double delta) {
    double t = is->frame_timer.load();
    while (!is->frame_timer.compare_exchange_weak(t, t + delta)) {
    }
}

// Fast play spreads a duration over the pictures the decoder dropped in between.
static double fast_play_share(double duration, const Frame* a, const Frame* b) {
    if (options().speed <= 1) return duration;
    return duration / (b->frame_drops - a->frame_drops + 1);
}

// One look at the picture queue: shows at most one picture and lowers *remaining_time to
// when the next one is due. false when no picture is left to show.
static bool video_refresh(VideoState* is, double* remaining_time) {
    if (!is->video_st.load()) return false;
    FrameQueue* q = &is->pictq;
    for (;;) {
        if (frame_queue_nb_remaining(q) == 0) return false;
        Frame* lastvp = frame_queue_peek_last(q);
        Frame* vp = frame_queue_peek(q);
        if (vp->serial != is->videoq.serial) {
            // Decoded before a seek.
            free_picture(vp);
            frame_queue_next(q);
            continue;
        }
        if (lastvp->serial != vp->serial) is->frame_timer = now_seconds();
        if (is->paused) {
            printf("video doing paused\n");
            show_picture(is);
            return true;
        }
        const double last_duration = fast_play_share(vp_duration(is, lastvp, vp), lastvp, vp);
        const double delay = compute_target_delay(last_duration, is);
        const double time = now_seconds();
        if (time < is->frame_timer + delay) {
            *remaining_time = std::min(is->frame_timer + delay - time, *remaining_time);
            return true;
        }
        add_frame_timer(is, delay);
        if (delay > 0 && time - is->frame_timer > AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            if (!std::isnan(vp->pts)) set_clock(&is->vidclk, vp->pts, vp->serial);
        }
        if (frame_queue_nb_remaining(q) > 1) {
            const Frame* nextvp = frame_queue_peek_next(q);
            const double duration = fast_play_share(vp_duration(is, vp, nextvp), vp, nextvp);
            const int framedrop = options().framedrop;
            const bool may_drop =
                framedrop > 0 || (framedrop && (get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER || options().speed > 1));
            if (!is->step && may_drop && time > is->frame_timer + duration) {
                is->frame_drops_late++;
                printf("drop 1 video frame\n");
                free_picture(vp);
                frame_queue_next(q);
                continue;
            }
        }
        show_picture(is);
        if (is->step && !is->paused) stream_toggle_pause(is);
        return true;
    }
}

// The end: the file is read, every packet decoded, every sample frame taken and no picture
// left. A playback without video ends on the read thread's word (its end of the streams or
// its failure, each reported before this).
static bool playback_ended(VideoState* is, bool picture_left) {
    if (picture_left || !is->eof) return false;
    if (is->videoq.nb_packets != 0 || is->audioq.nb_packets != 0) return false;
    if (frame_queue_nb_remaining(&is->sampq) != 0) return false;
    return is->video_stream >= 0 || is->read_ended;
}

static void report_time(VideoState* is, int* last_second) {
    const double master = get_master_clock(is);
    int second = 0;
    if (!std::isnan(master)) second = int(std::max(double(INT_MIN), std::min(double(INT_MAX), std::trunc(master))));
    if (second == *last_second) return;
    post_event(MSG_VIDEOPLAY_UPDATETIME, second);
    *last_second = second;
}

void* videoplay_thread(void* arg) {
    auto* inst = static_cast<sVideoplay_paramate*>(arg);
    prctl(PR_SET_NAME, "videoplay_thread", 0, 0, 0);
    const int rga_fd = rk_rga_open();
    VideoState* is = nullptr;
    if (rga_fd > 0) {
        is = vpu_player_main(inst->filename);
        if (!is) rk_rga_close(rga_fd);
    }
    if (!is) {
        // Nothing holds an action code yet; the page treats the playback as failed.
        post_event(MSG_VIDEOPLAY_EXIT, VIDEOPLAY_ACTION_QUIT);
        printf("%s out\n", "videoplay_thread");
        return nullptr;
    }
    is->rga_fd = rga_fd;
    publish_state(inst, is);
    post_event(MSG_VIDEOPLAY_UPDATETIME, 0);
    double remaining_time = 0;
    int last_second = 0;
    while (inst->pthread_run) {
        if (remaining_time > 0) board_sleep_ns(int64_t(remaining_time * 1e9));
        remaining_time = REFRESH_RATE;
        if (!is->paused) {
            const bool left = video_refresh(is, &remaining_time);
            if (playback_ended(is, left)) inst->pthread_run = 0;
        }
        report_time(is, &last_second);
    }
    post_event(MSG_VIDEOPLAY_EXIT, is->action);
    printf("%s out\n", "videoplay_thread");
    return nullptr;
}

}  // namespace videoplay
