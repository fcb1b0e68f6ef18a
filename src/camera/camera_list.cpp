/*
 * Opens cameras among /dev/video0 to 29, keeps them in video_list and gives each one a thread.
 * That thread sets up watermarks and the capture graph, marks the camera valid and waits until
 * pthread_run drops; it then tears the camera down and deletes its Video itself. notelock guards
 * the list, the recorder pointers and the thread ids, and the functions that take it must not be
 * entered with it held. video_record_init fills the list and sets record_init_flag last;
 * video_record_deinit clears the flag, signals the threads and joins them.
 */
#include "camera/camera_list.h"

#include "board/clock.h"
#include "board/devreq.h"
#include "board/files.h"
#include "camera/camera_link_hooks.h"
#include "camera/camera_settings.h"
#include "camera/cif_video.h"
#include "camera/display.h"
#include "camera/isp_video.h"
#include "camera/record_control.h"
#include "camera/usb_video.h"
#include "camera/video_isp_policy.h"
#include "camera/vpu/vpu_decode.h"
#include "camhal/CamHwItf.h"
#include "framework/settings/SysParam.h"
#include "media/audio/capture/audio_encode_handler.h"
#include "media/encode_handler/encode_handler.h"
#include "media/handler/scale_encode_ts_handler.h"
#include "media/watermark/watermark.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <list>
#include <new>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

// ---- Module state

Video* video_list = nullptr;
pthread_rwlock_t notelock = PTHREAD_RWLOCK_INITIALIZER;
std::atomic<int> video_rec_state{0};
std::atomic<int> enablerec{1};
std::atomic<int> enableaudio{1};
// Set up by video_record_init and destroyed by video_record_deinit after the camera threads are
// joined, since the recorders are given its address.
pthread_attr_t global_attr;
bool with_mp = false;
bool with_sp = false;
bool with_adas = false;
bool disp_black = true;
int cif_id_num = 0;
std::atomic<bool> cif_mirror{false};
std::atomic<bool> set_cif_mirror{false};
rk_cams_dev_info g_test_cam_infos;
// Built before main, like every recorder's microphone user: muted only when the audio
// setting is 0, with the cameras' thread attributes.
AudioEncodeHandler global_audio_ehandler(0, enableaudio.load() == 0, &global_attr);

namespace {

constexpr int kMaxNodeId = 29;
constexpr int kLiveWidth = 800;
constexpr int kLiveHeight = 450;

bool g_LockReady = true;   // notelock starts initialised
bool record_init_flag = false;             // under notelock
std::list<pthread_t> record_id_list;       // under notelock
std::atomic<videos_inited_callback> videos_inited_cb{nullptr};
std::atomic<rec_event_callback> rec_event_call{nullptr};

// The flip setting at the previous start; 255 before the first.
int g_LastFlip = 255;

// Keeps the cameras in opening order. Like list_unlink, it needs notelock held for writing.
void list_append(Video* video) {
    if (!video_list) {
        video_list = video;
        return;
    }
    Video* last = video_list;
    while (last->next) last = last->next;
    last->next = video;
    video->pre = last;
}

void list_unlink(Video* video) {
    if (video->pre) video->pre->next = video->next;
    if (video->next) video->next->pre = video->pre;
    if (video_list == video) video_list = video->next;
    video->pre = video->next = nullptr;
}

bool list_has_isp() {
    for (Video* v = video_list; v; v = v->next)
        if (v->type == VIDEO_TYPE_ISP) return true;
    return false;
}

// A thread attribute with the cameras' stack size; the Part's messages on failure.
int stack_attr_init(pthread_attr_t* attr) {
    if (pthread_attr_init(attr) != 0) {
        printf("pthread_attr_init failed!\n");
        return -1;
    }
    if (pthread_attr_setstacksize(attr, kCameraThreadStack) != 0) {
        printf("pthread_attr_setstacksize failed!\n");
        pthread_attr_destroy(attr);
        return -1;
    }
    return 0;
}

void stack_attr_destroy(pthread_attr_t* attr) {
    if (pthread_attr_destroy(attr) != 0) printf("pthread_attr_destroy failed!\n");
}

// The camera thread's timed wait runs on the monotonic clock: a step of the wall clock
// (GPS or the user setting the time) never stalls the once-a-second graph check.
void record_sync_init(Video* video) {
    pthread_mutex_init(&video->record_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&video->record_cond, &attr);
    pthread_condattr_destroy(&attr);
}

void record_sync_destroy(Video* video) {
    pthread_cond_destroy(&video->record_cond);
    pthread_mutex_destroy(&video->record_mutex);
}

// The node's bus_info, terminated; the node is always closed again. 0 or -1.
int probe_businfo(int id, char* businfo, size_t size) {
    char path[32];
    snprintf(path, sizeof path, "/dev/video%d", id);
    int fd = board_open(path, O_RDWR);
    if (fd < 0) return -1;
    struct v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    int ret = board_ioctl(fd, VIDIOC_QUERYCAP, &cap);
    close(fd);
    if (ret < 0) return -1;
    // The kernel's text need not end inside its 32 bytes.
    memcpy(businfo, cap.bus_info, std::min(size, sizeof cap.bus_info));
    businfo[size - 1] = '\0';
    return 0;
}

// The sizes a camera offers; -1 for a kind without a rule.
int video_get_resolution(Video* video) {
    if (video->type == VIDEO_TYPE_ISP) {
        video->video_param[0] = video_param{};
        video->video_param[0].width = 2560;
        video->video_param[0].height = 1440;
        video->video_param[0].fps = 30;
        video->video_param[1] = video_param{};
        video->video_param[1].width = 1920;
        video->video_param[1].height = 1080;
        video->video_param[1].fps = 30;
        return 0;
    }
    if (video->type == VIDEO_TYPE_CIF || video->type == VIDEO_TYPE_USB) {
        video->video_param[0] = video_param{};
        video->video_param[0].width = static_cast<uint16_t>(video->frmFmt.frmSize.width);
        video->video_param[0].height = static_cast<uint16_t>(video->frmFmt.frmSize.height);
        video->video_param[0].fps = static_cast<uint16_t>(video->frmFmt.fps);
        return 0;
    }
    printf("%s : unsupport type\n", "video_get_resolution");
    return -1;
}

// The live-stream encoder and the phone-preview encoder of a camera, initialised for its
// recorded size. 0, or -1 when the live-stream encoder does not initialise.
int create_scale_handlers(Video* video) {
    MediaConfig config;
    memset(&config, 0, sizeof config);
    VideoConfig& v = config.video_config;
    v.fmt = PIX_FMT_NV12;
    v.width = kLiveWidth;
    v.height = kLiveHeight;
    v.bit_rate = 1000000;
    v.frame_rate = video->fps_d;
    v.level = 51;
    v.gop_size = 30;
    v.profile = 100;
    v.quality = 2;
    v.qp_step = 6;
    v.qp_min = 18;
    v.qp_max = 48;
    v.rc_mode = 1;
    // The constructors see the 800x450 destination; Init below sees the recorded size in the same
    // config. For a 1920x1080 camera the encoder is built with 800x450 and initialised with
    // 1920x1080, so the overwrite of width and height must stay between the two.
    video->ts_handler = new (std::nothrow) ScaleEncodeTSHandler(config);
    if (video->type == VIDEO_TYPE_ISP || video->type == VIDEO_TYPE_CIF)
        video->prv_handler = make_phone_preview(video->type, config);
    v.width = video->output_width;
    v.height = video->output_height;
    if (!video->ts_handler || video->ts_handler->Init(config) != 0) {
        fprintf(stderr, "create ts handler failed\n");
        return -1;
    }
    // A missing preview encoder is tolerated and its Init result is ignored; only the live-stream
    // encoder decides whether the camera opens.
    if (video->prv_handler) video->prv_handler->Init(config);
    return 0;
}

// What a camera's opening made, released again after a failed step.
int end_attempt(Video* video, int id) {
    if (is_record_mode) {
        video->save_en = 0;
        destroy_encode_handler(video->encode_handler);
    }
    video_ts_deinit(video);
    if (video->disp_position >= 0) display_reset_position(video->disp_position);
    if (video->hal) {
        if (video->hal->dev) video->hal->dev->deInitHw();
        delete video->hal;
        video->hal = nullptr;
    }
    record_sync_destroy(video);
    if (id >= 0) printf("video%d exit!\n", id);
    delete video;
    return -1;
}

// Spins until a flag of the frame path drops, saying so once a second.
void video_record_wait_flag(const std::atomic<bool>& flag, const char* name) {
    int64_t next = board_mono_ms() + 1000;
    while (flag.load()) {
        sched_yield();
        if (board_mono_ms() >= next) {
            printf("%s %s\n", "video_record_wait_flag", name);
            next += 1000;
        }
    }
}

// ---- Recorder release

// The rear recorder writes into the front one's file and the front one reads the rear's
// encoder: before a recorder goes, the other recorders let go of it, and a frame hand-over
// of theirs that may still hold it ends. Under notelock for writing.
void unlink_recorder_locked(Video* owner, EncodeHandler* handler) {
    for (Video* v = video_list; v; v = v->next) {
        if (v == owner || !v->encode_handler) continue;
        bool linked = false;
        if (v->encode_handler->get_main_handler() == handler) {
            v->encode_handler->add_main_handler(nullptr);
            linked = true;
        }
        if (v->encode_handler->get_cif_handler() == handler) {
            v->encode_handler->add_cif_handler(nullptr);
            linked = true;
        }
        // A hand-over that starts after the unlink no longer sees the handler.
        if (linked) video_record_wait_flag(v->mp4_encoding, "mp4_encoding");
    }
}

// Lives on the stack of stop_recording_without_frames, which joins the helper before it returns.
struct StopSender {
    Video* video;
    std::atomic<bool> done{false};
};

void* stop_sender_main(void* arg) {
    auto* s = static_cast<StopSender*>(arg);
    {
        // The read lock ends with this block, before done is set.
        CameraListReadLock lock;
        stop_record(s->video);
    }
    s->done.store(true);
    return nullptr;
}

// A camera that ended by itself while recording still has its file open, and no frame will
// run the stop any more: a helper sends the stop while this thread runs the recorder's
// frame steps without frames, so that the file gets its index and the recorder can go.
void stop_recording_without_frames(Video* video) {
    StopSender sender{video};
    pthread_t tid;
    if (pthread_create(&tid, nullptr, stop_sender_main, &sender) != 0) {
        printf("video%d: recording not stopped, no thread\n", video->deviceid);
        return;
    }
    const BufferData empty;
    // The stop and the frame steps must run side by side: this thread keeps stepping the encoder
    // with an empty buffer every 10 ms until the helper returns from stop_record. If no helper can
    // be started, the function returns without a stop.
    while (!sender.done.load()) {
        video->encode_handler->h264_encode_process(Buffer(empty), PIX_FMT_NV12, nullptr, 0);
        board_sleep_ms(10);
    }
    pthread_join(tid, nullptr);
}

// Frames stopped reaching the recorder (pthread_run is 0 and no hand-over runs); the
// recorder leaves the record under the write lock, so that no caller of the camera API
// still holds it, and is destroyed outside it.
void release_recorder(Video* video) {
    if (!video->encode_handler) return;
    // Must come before the write lock below: the helper takes the read lock, and waiting for it
    // with the write lock held would never end.
    if (video->encode_status & RECORD_STATUS_FILE) stop_recording_without_frames(video);
    EncodeHandler* handler;
    {
        CameraListWriteLock lock;
        video->save_en = 0;
        handler = video->encode_handler;
        video->encode_handler = nullptr;
        unlink_recorder_locked(video, handler);
    }
    destroy_encode_handler(handler);
}

// ---- The camera thread

int build_paths(Video* video) {
    if (video->type == VIDEO_TYPE_ISP) {
        if (isp_video_path(video) != 0) {
            printf("video%d isp_video_path err!\n", video->deviceid);
            return -1;
        }
        if (isp_video_start(video) != 0) {
            printf("isp video%d start err!\n", video->deviceid);
            return -1;
        }
    } else if (video->type == VIDEO_TYPE_CIF) {
        if (cif_video_path(video) != 0) {
            printf("video%d cif_video_path err!\n", video->deviceid);
            return -1;
        }
        if (cif_video_start(video) != 0) {
            printf("cif video%d start err!\n", video->deviceid);
            return -1;
        }
    }
    return 0;
}

void setup_watermarks(Video* video) {
    printf("video watermark\n");
    // The video watermark is drawn for recordings only, but the photo one is set up in either
    // mode. The recorder keeps a pointer into the Video, so it has to be destroyed before the
    // watermark is released, as teardown does.
    if (is_record_mode && watermark_config(video->output_width, video->output_height, &video->watermark) == 0) {
        watermark_init(&video->watermark);
        if (video->encode_handler) video->encode_handler->set_watermark(&video->watermark);
    }
    printf("photo watermark\n");
    photo_param* photo = parameter_get_photo_param();
    if (photo && watermark_config(photo->width, photo->height, &video->photo.watermark) == 0)
        watermark_init(&video->photo.watermark);
}

// One round of the loop: the front camera keeps its graph and waits a second, the others
// wait until they are told to end.
bool keep_running(Video* video) {
    // A failed graph check ends the front camera from within: pthread_run drops as if a stop had
    // been asked for, and the thread goes on to teardown.
    if (video->type == VIDEO_TYPE_ISP && video_isp_add_policy(video) != 0) {
        pthread_mutex_lock(&video->record_mutex);
        video->pthread_run = 0;
        pthread_mutex_unlock(&video->record_mutex);
        return false;
    }
    pthread_mutex_lock(&video->record_mutex);
    // Tested under record_mutex right before the wait, so a stop made under that mutex beforehand
    // is not slept through.
    if (video->pthread_run) {
        if (video->type == VIDEO_TYPE_ISP) {
            struct timespec deadline = board_host_deadline_ms(1000);
            pthread_cond_timedwait(&video->record_cond, &video->record_mutex, &deadline);
        } else {
            pthread_cond_wait(&video->record_cond, &video->record_mutex);
        }
    }
    // A timeout, a spurious wake-up and a signal all end here; pthread_run alone decides whether
    // another round follows.
    bool run = video->pthread_run != 0;
    pthread_mutex_unlock(&video->record_mutex);
    return run;
}

void close_camera(Video* video) {
    switch (video->type) {
        case VIDEO_TYPE_ISP: isp_video_deinit(video); break;
        case VIDEO_TYPE_CIF: cif_video_deinit(video); break;
        case VIDEO_TYPE_USB: usb_video_deinit(video); break;
        default: break;
    }
}

// Runs on the camera's own thread with notelock free. Frame users must finish first, then the
// recorder goes, then the camera closes, and only then is the Video unlinked and deleted. The same
// path serves a camera that never started, whose valid flag is still false.
void teardown(Video* video) {
    video_record_wait_flag(video->mp4_encoding, "mp4_encoding");
    video_record_wait_flag(video->jpeg_dec.decoding, "jpeg_dec.decoding");
    if (is_record_mode) release_recorder(video);
    close_camera(video);
    {
        CameraListWriteLock lock;
        video_ts_deinit(video);
    }
    // Copied out because the Video is deleted below. The record_id is complete by now:
    // video_record_addvideo stores it under the write lock, and this thread has already been
    // through that lock once.
    const bool was_valid = video->valid.load();
    const pthread_t self = video->record_id;
    {
        CameraListWriteLock lock;
        list_unlink(video);
        if (video->jpeg_dec.decode) {
            vpu_decode_jpeg_done(video->jpeg_dec.decode);
            delete video->jpeg_dec.decode;
            video->jpeg_dec.decode = nullptr;
        }
        watermark_deinit(&video->watermark);
        watermark_deinit(&video->photo.watermark);
        delete video->hal;
        video->hal = nullptr;
        record_sync_destroy(video);
        if (video->disp_position >= 0) {
            shield_the_window(video->disp_position, 1);
            display_reset_position(video->disp_position);
        }
        delete video;
    }
    video_record_display_switch_to_front(VIDEO_TYPE_ISP);
    // A camera that never became valid was holding back the ready callback; with it gone the
    // remaining ones may be complete. The call takes the write lock itself, so the block above had
    // to end first.
    if (!was_valid) check_videos_ready();
    CameraListWriteLock lock;
    // The flag settles who collects the thread. While it is set, no deinit has taken the ids, so
    // the thread detaches itself and drops its id. Once video_record_deinit has cleared it, the id
    // is in that function's list and is joined. A thread that fails while video_record_init is
    // still opening cameras also finds it clear; its id stays listed for the next deinit.
    if (record_init_flag) {
        // Ended by itself: video_record_deinit will not join it.
        printf("pthread_detach self: %lu\n", static_cast<unsigned long>(self));
        pthread_detach(self);
        record_id_list.remove_if([self](pthread_t t) { return pthread_equal(t, self); });
    }
}

int mjpg_decode_init(Video* video) {
    video->jpeg_dec.decode = new (std::nothrow) vpu_decode();
    if (!video->jpeg_dec.decode) {
        printf("no memory!\n");
        return -1;
    }
    if (vpu_decode_jpeg_init(video->jpeg_dec.decode, video->width, video->height) != 0) {
        printf("%s vpu_decode_jpeg_init fail\n", "mjpg_decode_init");
        // The pointer goes back to null so that teardown does not finish a decoder that was never
        // initialised.
        delete video->jpeg_dec.decode;
        video->jpeg_dec.decode = nullptr;
        return -1;
    }
    return 0;
}

void* video_record(void* arg) {
    Video* video = static_cast<Video*>(arg);
    // Thread names are limited to 16 bytes with the terminator; "video_record29" takes 15, so
    // every node number fits.
    char name[16];
    snprintf(name, sizeof name, "video_record%d", video->deviceid);
    prctl(PR_SET_NAME, name, 0, 0, 0);

    bool ok = true;
    if (video->type == VIDEO_TYPE_USB && video->usb_type == USB_TYPE_MJPEG && mjpg_decode_init(video) != 0) {
        printf("video%d mjpg_decode_init err!\n", video->deviceid);
        ok = false;
    }
    if (ok) {
        setup_watermarks(video);
        ok = build_paths(video) == 0;
    }
    if (ok) {
        printf("video%d start\n", video->deviceid);
        // Set before the check, which would otherwise find this very camera not ready and never
        // report the set complete.
        video->valid = true;
        check_videos_ready();
        video_record_display_switch_to_front(VIDEO_TYPE_ISP);
        while (keep_running(video)) {
        }
    }
    // Reached after a failed setup as well as after a normal stop, so every camera thread frees
    // its own record.
    teardown(video);
    return nullptr;
}

}  // namespace

// ---- Life of the list

void video_record_init_lock() {
    // The lock starts out initialised, so this happens only after video_record_destroy_lock;
    // initialising a live lock again would be undefined.
    if (!g_LockReady) {
        pthread_rwlock_init(&notelock, nullptr);
        g_LockReady = true;
    }
    memset(&g_test_cam_infos, 0, sizeof g_test_cam_infos);
    CamHwItf::getCameraInfos(&g_test_cam_infos);
}

void video_record_destroy_lock() {
    if (!g_LockReady) return;
    pthread_rwlock_destroy(&notelock);
    g_LockReady = false;
}

void video_record_init(video_param* front, video_param* back, video_param* cif) {
    if (stack_attr_init(&global_attr) != 0) return;
    with_mp = true;
    with_sp = true;
    const SysStatus* status = getSysStatus();
    with_adas = parameter_get_video_adas() && status->systemACC && status->manufacture != 1;
    printf("with_mp: %d, with_sp: %d, with_adas: %d\n", with_mp, with_sp, with_adas);
    disp_black = true;
    set_cif_mirror = getNandConfig()->camRNFlip != 0;
    cif_mirror = set_cif_mirror.load();
    printf("cif_mirror: %d\n", cif_mirror.load() ? 1 : 0);
    const int flip = parameter_get_video_flip();
    // With 255 as the starting value, the first start resets the display window for any other flip
    // setting; later starts do so only after a change.
    if (flip != g_LastFlip) {
        reset_display_window();
        g_LastFlip = flip;
    }
    cif_id_num = 0;
    const int wanted = parameter_get_cam_num();
    int opened = 0;
    // Only opened cameras count. With 2 wanted, if video0 opens, video1 is refused and video2
    // opens, the loop stops after video2. If too few exist, all 30 nodes are tried and the start
    // goes on with what was found.
    for (int id = 0; id <= kMaxNodeId && opened < wanted; ++id)
        if (video_record_addvideo(id, front, back, cif, 0, 0) == 0) ++opened;
    {
        CameraListWriteLock lock;
        // Camera threads may already be running, and their ready checks return early until this is
        // set. The check at the end of this function makes up for those that were valid too soon.
        record_init_flag = true;
    }
    video_rec_state = 1;
    check_videos_ready();
}

void video_record_deinit(unsigned black) {
    disp_black = black != 0;
    std::list<pthread_t> ids;
    {
        CameraListWriteLock lock;
        if (!record_init_flag) {
            printf("video record have been deinit!\n");
            return;
        }
        record_init_flag = false;
        for (Video* v = video_list; v; v = v->next) {
            // The photo path sets PHOTO_END before it takes the lock.
            while (v->photo.state != PHOTO_END) sched_yield();
            video_record_signal(v);
        }
        // The ids are taken over under the lock but joined outside it: each ending thread needs
        // the write lock in teardown, so joining with it held would deadlock.
        ids.swap(record_id_list);
    }
    for (pthread_t id : ids) {
        printf("pthread_join record id: %lu\n", static_cast<unsigned long>(id));
        pthread_join(id, nullptr);
    }
    stack_attr_destroy(&global_attr);
    video_rec_state = 0;
}

int video_record_addvideo(int id, video_param* front, video_param*, video_param* cif, int, int check_record_init) {
    // Held until return, so a new camera thread cannot unlink or delete its Video before the id is
    // stored and listed.
    CameraListWriteLock lock;
    // Refuses additions while the list is not up. video_record_init passes 0 because its own flag
    // is not set yet.
    if (check_record_init && !record_init_flag) return -1;
    if (id < 0 || id > kMaxNodeId) {
        printf("video%d exit!\n", id);
        return -1;
    }
    Video* video = new (std::nothrow) Video();
    if (!video) {
        printf("no memory!\n");
        return -1;
    }
    record_sync_init(video);
    // Must be 1 before the thread exists, or its first round would take it for a stop.
    video->pthread_run = 1;
    video->photo.state = PHOTO_END;
    video->disp_position = -1;

    // With fewer than 2 cameras wanted the node is not asked what it is; whichever is tried first
    // is treated as the ISP.
    if (parameter_get_cam_num() < 2) {
        snprintf(video->businfo, sizeof video->businfo, "%s", "isp");
    } else if (probe_businfo(id, video->businfo, sizeof video->businfo) != 0) {
        return end_attempt(video, -1);
    }

    if (strstr(video->businfo, "isp")) {
        // Only one ISP camera is kept; further nodes with "isp" in their bus_info are passed over.
        if (list_has_isp()) return end_attempt(video, -1);
        video->type = VIDEO_TYPE_ISP;
    } else if (strstr(video->businfo, "cif")) {
        video->type = VIDEO_TYPE_CIF;
    } else if (strstr(video->businfo, "gadget")) {
        // The gadget node is an output, not a camera. Its id goes to the gadget hook, and the -1
        // keeps it from counting as an opened camera.
        uvc_gadget_pthread_init(id);
        return end_attempt(video, -1);
    } else {
        printf("businfo error!\n");
        return end_attempt(video, -1);
    }

    unsigned int width, height, fps;
    if (video->type == VIDEO_TYPE_ISP) {
        if (!front) return end_attempt(video, -1);
        width = front->width;
        height = front->height;
        fps = front->fps;
        // The cap applies outside record mode only: a front setting of 60 fps becomes 30 there and
        // stays 60 when recording.
        if (fps > 30 && !is_record_mode) fps = 30;
        video->fps_d = static_cast<int>(fps);
        video->fps_n = 1;
        video->front = true;
    } else {
        if (!cif) return end_attempt(video, -1);
        width = cif->width;
        height = cif->height;
        fps = cif->fps;
        video->front = false;
    }
    // Needs video->front, which the branches above set; a camera left out by the setting is
    // dropped before its hardware is touched.
    if (!video_record_camera_selected(video)) return end_attempt(video, -1);

    video->hal = new (std::nothrow) hal();
    if (!video->hal) {
        printf("no memory!\n");
        return end_attempt(video, -1);
    }
    video->deviceid = id;
    video->save_en = 1;
    int opened;
    if (video->type == VIDEO_TYPE_ISP) {
        printf("video%d is isp\n", id);
        opened = isp_video_init(video, id, width, height, fps);
    } else {
        printf("video%d is cif\n", id);
        opened = cif_video_init(video, id, width, height, fps);
    }
    if (opened != 0) return end_attempt(video, id);
    if (video_get_resolution(video) != 0) return end_attempt(video, id);

    if (video->type == VIDEO_TYPE_USB && video->usb_type == USB_TYPE_H264) {
        video->disp_position = -1;
    } else {
        video->disp_position = display_set_position();
        // Having no display position is not an error; the camera still runs and records.
        if (video->disp_position < 0) printf("video%d will not display.\n", id);
    }

    pthread_attr_t attr;
    if (stack_attr_init(&attr) != 0) return end_attempt(video, id);
    // Taken from the record after the camera's init, not from the requested size, and before the
    // encoders below are made from it.
    video->output_width = video->width;
    video->output_height = video->height;
    if (create_scale_handlers(video) != 0 ||
        (is_record_mode && !(video->encode_handler = create_encode_handler(video, video->output_width,
                                                                           video->output_height)))) {
        stack_attr_destroy(&attr);
        return end_attempt(video, id);
    }

    // Listed before the thread starts, because that thread's teardown unlinks it. If the thread
    // cannot be made, the camera is unlinked again before end_attempt deletes it.
    list_append(video);
    if (pthread_create(&video->record_id, &attr, video_record, video) != 0) {
        printf("%s pthread create err!\n", "video_record_addvideo");
        list_unlink(video);
        stack_attr_destroy(&attr);
        return end_attempt(video, id);
    }
    record_id_list.push_back(video->record_id);
    stack_attr_destroy(&attr);
    return 0;
}

// Asks for the stop and returns without waiting; the camera's own thread unlinks and deletes the
// record later. The read lock keeps the record in place meanwhile. The result is 0 even when no
// camera has this id.
int video_record_deletevideo(int deviceid) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) {
        if (v->deviceid != deviceid) continue;
        stop_record(v);
        stop_ts_transfer(v);
        video_record_signal(v);
        break;
    }
    return 0;
}

void check_videos_ready() {
    CameraListWriteLock lock;
    if (!record_init_flag) {
        printf("video list have not been inited!\n");
        return;
    }
    for (Video* v = video_list; v; v = v->next)
        if (!v->valid) return;
    // Called with the write lock held, so the callback must not take notelock. It can run more
    // than once, since each camera that starts checks again, and an empty list counts as ready.
    if (videos_inited_callback cb = videos_inited_cb.load()) cb(is_record_mode ? 1 : 0);
}

// The same test as check_videos_ready, as an answer instead of a callback: 0 before the list is up
// or while a camera is starting, otherwise 1, also for an empty list.
int vexmora_check_videos_ready() {
    CameraListWriteLock lock;
    if (!record_init_flag) {
        printf("video list have not been inited!\n");
        return 0;
    }
    for (Video* v = video_list; v; v = v->next)
        if (!v->valid) return 0;
    return 1;
}

void set_video_init_complete_cb(videos_inited_callback cb) { videos_inited_cb.store(cb); }

int REC_RegEventCallback(rec_event_callback cb) {
    rec_event_call.store(cb);
    return 0;
}

int video_record_get_state() { return video_rec_state.load(); }

// Setting 0 takes the front camera, 1 the others and 2 both; an unknown value selects none, so no
// camera opens.
bool video_record_camera_selected(const Video* video) {
    switch (parameter_get_abmode()) {
        case 0: return video->front;
        case 1: return !video->front;
        case 2: return true;
        default: return false;
    }
}

int video_record_get_list_num() {
    CameraListReadLock lock;
    int n = 0;
    for (Video* v = video_list; v; v = v->next) ++n;
    return n;
}

// ---- The recorder of a camera

EncodeHandler* create_encode_handler(Video* video, int width, int height) {
    EncodeHandler* handler = EncodeHandler::create(video->deviceid, video->type, video->usb_type, width, height,
                                                   video->fps_d, -1, PIX_FMT_NV12);
    if (!handler) return nullptr;
    handler->set_global_attr(&global_attr);
    // Only the initial state: the audio setting is read once, as the recorder is made.
    handler->set_audio_mute(enableaudio.load() == 0);
    handler->set_file_format(parameter_get_storage_format());
    return handler;
}

// The caller's pointer is cleared too, so a second call does nothing. The watermark and the audio
// dispatcher are detached before the delete, since the shared microphone handler outlives this
// recorder and would otherwise keep a dispatcher that is gone.
void destroy_encode_handler(EncodeHandler*& handler) {
    if (!handler) return;
    handler->set_watermark(nullptr);
    global_audio_ehandler.RmPacketDispatcher(handler->get_pkts_dispatcher());
    delete handler;
    handler = nullptr;
}
