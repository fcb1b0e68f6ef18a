/*
 * Turns requests for recording, live streaming, motion detection, photos and stamps into commands
 * for the cameras in video_list. The public operations that walk the list hold its read lock
 * meanwhile and choose cameras by type, device id or status; the helpers that are handed a Video
 * take no lock themselves. encode_status marks what runs on one camera, enablerec is a counter
 * across cameras, and video_rec_state becomes 2 after a successful start and 1 after a stop. Sound
 * comes from one shared microphone handler, which recorders and live streams join and leave
 * through their packet dispatchers.
 */
#include "camera/record_control.h"

#include "camera/units/nv12_encode.h"
#include "camera/camera_list.h"
#include "camera/phone_preview_encoder.h"
#include "camera/video_photo.h"
#include "framework/api/api.h"
#include "framework/sdkif/sdkif.h"
#include "fsmanage/fs_manage.h"
#include "media/audio/capture/audio_encode_handler.h"
#include "media/encode_handler/encode_handler.h"
#include "media/handler/scale_encode_ts_handler.h"
#include "media/watermark/watermark.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

// Narrows the thread id to an unsigned int for the log; two threads may print the same tag, so it
// identifies nothing beyond messages.
unsigned int thread_tag() { return static_cast<unsigned int>(pthread_self()); }

void print_enablerec(const char* func) { printf("%s, enablerec: %d\n", func, enablerec.load()); }

void print_out_of(const char* func) { printf("---- OUT OF %s, thread: 0x%x ----\n", func, thread_tag()); }

// Takes the first match in list order, or null. The caller holds the list lock and uses the
// pointer only while it does.
Video* first_of_type(int type) {
    for (Video* v = video_list; v; v = v->next)
        if (v->type == type) return v;
    return nullptr;
}

// The rear recorders write into the front recorder's file as its second video.
void link_rear_recorders(Video* front) {
    EncodeHandler* main = front->encode_handler;
    main->set_record_dat_cb(vexmora_dat_callback);
    for (Video* v = video_list; v; v = v->next) {
        if (v->type != VIDEO_TYPE_CIF || !v->encode_handler) continue;
        // The two recorders are linked in both directions before the rear encoder is started, so
        // the pairing is in place when it begins to run.
        main->add_cif_handler(v->encode_handler);
        v->encode_handler->add_main_handler(main);
        // A rear camera without signal runs no frame, so its encoder start is given up
        // after the recorder's bound; the front camera records on without it.
        if (v->encode_handler->send_encoder_cif_start() != 0)
            printf("video%d: rear encoder not started, the camera delivers no frames\n", v->deviceid);
    }
}

// Only the front camera writes the file; with the microphone's audio unless the recorder
// has its own.
void start_front_file(Video* video) {
    EncodeHandler* h = video->encode_handler;
    // The shared microphone is joined only when the recorder has no capture of its own.
    // stop_record tests the same condition before leaving it, so the two must change together. A
    // refused dispatcher costs the sound, not the recording.
    if (!h->get_audio_capture() && global_audio_ehandler.AddPacketDispatcher(h->get_pkts_dispatcher()) != 0)
        printf("video%d: no microphone, recording without sound\n", video->deviceid);
    h->send_encoder_start();
    h->send_record_file_start(global_audio_ehandler.GetEncoder());
    // stop_record and the event and next-file requests test this bit; without it they would pass
    // this recorder over.
    video->encode_status |= RECORD_STATUS_FILE;
}

bool any_file_recording() {
    for (Video* v = video_list; v; v = v->next)
        if (v->encode_status & RECORD_STATUS_FILE) return true;
    return false;
}

void stoprec_named(const char* func) {
    fprintf(stderr, "In %s, fastvideo: %p\n", func, static_cast<void*>(video_list));
    {
        CameraListReadLock lock;
        for (Video* v = video_list; v; v = v->next) {
            // Tested before the call because stop_record clears the bit; a test afterwards would
            // never reach the decrement.
            if (!(v->encode_status & RECORD_STATUS_FILE)) continue;
            stop_record(v);
            --enablerec;
        }
    }
    print_enablerec(func);
    video_rec_state = 1;
    print_out_of(func);
}

// Whether the camera's graph holds a photo unit that would end an armed shot.
bool takes_photos(const Video* video) {
    const struct hal* h = video->hal;
    return h && (h->nv12_mjpg || h->rga_mjpg || h->dnr_mjpg);
}

}  // namespace

// ---- Recording files

int video_record_startrec() {
    const char* func = "video_record_startrec";
    int ret = -1;
    {
        CameraListReadLock lock;
        if (video_list) {
            Video* front = first_of_type(VIDEO_TYPE_ISP);
            // Linking comes before the loop that starts the front file, so the front recorder
            // already knows its second video when the file start arrives.
            if (front && front->encode_handler) link_rear_recorders(front);
            bool eligible = false;
            for (Video* v = video_list; v; v = v->next) {
                eligible = v->encode_handler && !(v->encode_status & RECORD_STATUS_FILE) &&
                           video_record_camera_selected(v);
                if (!eligible) continue;
                ++enablerec;
                if (v->type == VIDEO_TYPE_ISP) start_front_file(v);
            }
            // Rear frames reach a file only through the front recorder: a start that left
            // no camera writing a file records nothing.
            ret = eligible && any_file_recording() ? 0 : -1;
        }
    }
    if (ret == 0) video_rec_state = 2;
    print_enablerec(func);
    print_out_of(func);
    return ret;
}

void video_record_stoprec() { stoprec_named("video_record_stoprec"); }

void video_record_stoprec_nosync() { stoprec_named("video_record_stoprec_nosync"); }

void stop_record(Video* video) {
    EncodeHandler* h = video->encode_handler;
    // The bit makes a repeated call harmless: the first one clears it, so the recorder is not told
    // to stop twice.
    if (!h || !(video->encode_status & RECORD_STATUS_FILE)) return;
    h->send_encoder_stop();
    // Lives on this stack frame, so send_record_file_stop must be done with the pointer when it
    // returns.
    FuncBefWaitMsg before_wait;
    before_wait.func_ = invoke_fake_buffer_ready;
    before_wait.arg_ = video;
    h->send_record_file_stop(&before_wait);
    // The microphone is left only after the file stop has returned, so sound can still reach the
    // file until then.
    if (!h->get_audio_capture()) global_audio_ehandler.RmPacketDispatcher(h->get_pkts_dispatcher());
    video->encode_status &= ~RECORD_STATUS_FILE;
}

void invoke_fake_buffer_ready(void* arg) {
    auto* video = static_cast<Video*>(arg);
    if (!video->hal) return;
    if (video->type == VIDEO_TYPE_CIF) {
        if (video->hal->nv12_enc) video->hal->nv12_enc->invokeFakeNotify();
    } else {
        printf("!!TODO, not usb video is dynamically deleted, unsupported now video_type[%d]\n", video->type);
    }
}

// The result is 0 also when no front camera is recording, so it does not tell the caller whether
// an event file was begun.
int video_collision_startrec(int type) {
    CameraListReadLock lock;
    Video* front = first_of_type(VIDEO_TYPE_ISP);
    fprintf(stderr, "In %s, fastvideo: %p\n", "video_collision_startrec", static_cast<void*>(front));
    if (front && front->encode_handler && (front->encode_status & RECORD_STATUS_FILE))
        front->encode_handler->send_collision_start(type);
    return 0;
}

int video_next_startrec() {
    CameraListReadLock lock;
    Video* front = first_of_type(VIDEO_TYPE_ISP);
    if (front && front->encode_handler && (front->encode_status & RECORD_STATUS_FILE))
        front->encode_handler->send_next_record_start();
    return 0;
}

void video_record_savefile() {
    CameraListReadLock lock;
    // enablerec also counts live streams and motion detectors, so a cache save can be sent while
    // no file is being recorded.
    for (Video* v = video_list; v; v = v->next)
        if (enablerec && v->valid && v->encode_handler) v->encode_handler->send_save_cache_start();
}

void video_record_blocknotify(int prev_num, int later_num) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) {
        if (!v->encode_handler) continue;
        const std::string name = v->encode_handler->current_file();
        printf("video_record_blocknotify filename = %s\n", name.c_str());
        fs_manage_blocknotify(prev_num, later_num, name.c_str());
    }
}

void video_record_reset_bitrate() {
    CameraListReadLock lock;
    for (Video* v = video_list; v && v->valid && v->encode_handler; v = v->next)
        v->encode_handler->reset_video_bit_rate();
}

void video_record_setaudio(int flag) {
    CameraListReadLock lock;
    enableaudio = flag;
    const bool mute = flag == 0;
    // The shared microphone and the recorders are muted separately, because a recorder may use its
    // own capture instead of the shared one.
    global_audio_ehandler.SetMute(mute);
    for (Video* v = video_list; v; v = v->next)
        if (v->encode_handler) v->encode_handler->set_audio_mute(mute);
}

void video_record_set_timelapseint(unsigned int val) {
    // The value is kept as an unsigned short: up to 65535 it survives, while 65536 would be stored
    // as 0.
    EncodeHandler::TimeLapseInterval.store(static_cast<unsigned short>(val));
}

void video_record_switch_next_recfile(char*) {}
void video_record_stop_savecache() {}
void video_record_start_cache(int) {}
void video_record_stop_cache() {}
void video_record_attach_user_muxer(void*) {}
void video_record_detach_user_muxer(void*) {}
void video_record_update_license(char*) {}

// ---- Live stream

void video_record_start_ts_transfer(char* url, int device_id) {
    const char* func = "video_record_start_ts_transfer";
    printf("%s, thread: 0x%x\n", func, thread_tag());
    {
        CameraListReadLock lock;
        // Stays null for a null url or an unknown device id, and the call then changes nothing.
        Video* video = nullptr;
        if (url)
            for (Video* v = video_list; v && !video; v = v->next)
                if (v->deviceid == device_id) video = v;
        // A camera that is already streaming is left alone, even when the url is a different one.
        if (video && video->ts_handler && !(video->encode_status & RECORD_STATUS_TS)) {
            // At most one camera streams at a time. The others are stopped before the new start is
            // tried, so if that fails, no stream is left running.
            for (Video* v = video_list; v; v = v->next) stop_ts_transfer(v);
            PacketDispatcher* d = video->ts_handler->GetPacketDispatcher();
            // The live stream leaves the microphone only when it is stopped here: a pause
            // asked by the reading program keeps its audio for the resume.
            global_audio_ehandler.AddPacketDispatcher(d);
            // The dispatcher has joined the microphone by now, so a failed start has to take it
            // off again. Bit and counter change only on success, because stop_ts_transfer lowers
            // the counter only for a camera that has the bit.
            if (video->ts_handler->StartTransferStream(url, &global_attr, global_audio_ehandler.GetEncoder()) != 0) {
                global_audio_ehandler.RmPacketDispatcher(d);
            } else {
                ++enablerec;
                video->encode_status |= RECORD_STATUS_TS;
            }
        }
    }
    print_enablerec(func);
}

void video_record_stop_ts_transfer(unsigned int) {
    const char* func = "video_record_stop_ts_transfer";
    printf("%s, thread: 0x%x\n", func, thread_tag());
    {
        CameraListReadLock lock;
        for (Video* v = video_list; v; v = v->next) stop_ts_transfer(v);
    }
    print_enablerec(func);
}

void stop_ts_transfer(Video* video) {
    // Callers walk the whole list, so the bit keeps enablerec from being lowered for cameras that
    // do not stream.
    if (!(video->encode_status & RECORD_STATUS_TS)) return;
    if (video->ts_handler) {
        global_audio_ehandler.RmPacketDispatcher(video->ts_handler->GetPacketDispatcher());
        video->ts_handler->StopTransferStream();
    }
    video->encode_status &= ~RECORD_STATUS_TS;
    --enablerec;
}

void video_ts_deinit(Video* video) {
    // The stop needs ts_handler, so it runs before the delete. Clearing both pointers makes a
    // second call harmless, since the bit is gone by then and deleting null does nothing.
    stop_ts_transfer(video);
    delete video->ts_handler;
    video->ts_handler = nullptr;
    delete video->prv_handler;
    video->prv_handler = nullptr;
}

// ---- Motion detectors

namespace {
int attach_mdprocessor(Video* video, VPUMDProcessor* processor, MDAttributes* attributes) {
    // Covers the null that first_of_type gives for an absent type; status and counter stay
    // unchanged on -1.
    if (!video || !video->encode_handler) return -1;
    video->encode_status |= RECORD_STATUS_USER_MOTION;
    ++enablerec;
    video->encode_handler->send_attach_user_mdprocessor(processor, attributes);
    return 0;
}
}  // namespace

int video_record_attach_user_mdprocessor(VPUMDProcessor* processor, MDAttributes* attributes) {
    int ret;
    {
        CameraListReadLock lock;
        ret = attach_mdprocessor(first_of_type(VIDEO_TYPE_ISP), processor, attributes);
    }
    print_enablerec("video_record_attach_user_mdprocessor");
    return ret;
}

int vexmora_video_record_attach_mdprocessor(int type, VPUMDProcessor* processor, MDAttributes* attributes) {
    int ret;
    {
        CameraListReadLock lock;
        ret = attach_mdprocessor(first_of_type(type), processor, attributes);
    }
    print_enablerec("vexmora_video_record_attach_mdprocessor");
    return ret;
}

int video_record_detach_user_mdprocessor(VPUMDProcessor* processor) {
    int ret = -1;
    {
        CameraListReadLock lock;
        for (Video* v = video_list; v; v = v->next) {
            // The processor is not compared with an attached one: the first valid camera with the
            // motion bit and a recorder gets the detach, and the walk ends there.
            if (!(v->encode_status & RECORD_STATUS_USER_MOTION) || !v->valid || !v->encode_handler) continue;
            v->encode_handler->sync_detach_user_mdprocessor(processor);
            v->encode_status &= ~RECORD_STATUS_USER_MOTION;
            --enablerec;
            ret = 0;
            break;
        }
    }
    print_enablerec("video_record_detach_user_mdprocessor");
    return ret;
}

int video_record_rate_change(VPUMDProcessor* processor, int low_frame_rate) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) {
        if (!(v->encode_status & RECORD_STATUS_USER_MOTION)) continue;
        // Only the first camera with the motion bit is considered. The result is 0 even when that
        // camera is not valid or has no recorder and nothing is sent.
        if (v->valid && v->encode_handler) v->encode_handler->send_rate_change(processor, low_frame_rate);
        return 0;
    }
    return -1;
}

// ---- Photos

int video_record_takephoto(unsigned int num) {
    bool empty, armed = false;
    {
        CameraListReadLock lock;
        empty = video_list == nullptr;
        for (Video* v = video_list; v; v = v->next) {
            if (v->type == VIDEO_TYPE_USB && v->usb_type == USB_TYPE_H264) continue;
            // A camera whose last shot has not ended keeps its picture count and is passed over,
            // as is one whose thread does not run.
            if (v->photo.state != PHOTO_END || !v->pthread_run) continue;
            // A camera without a photo unit would never end the shot, and the next
            // video_record_deinit would wait for it for good.
            if (!takes_photos(v)) continue;
            // The count is written before the state, so that it is already in place when the shot
            // is enabled.
            video_set_photo_user_num(v, num);
            v->photo.state = PHOTO_ENABLE;
            armed = true;
        }
    }
    // Sent after the read lock is released, so that handling the message does not happen under it.
    // An empty list gets both this message and -1; a list where no camera could be armed gets the
    // message and 0.
    if (!armed) api_send_msg(MSG_VIDEO_PHOTO_END, TYPE_BROADCAST, 0, 1);
    return empty ? -1 : 0;
}

// ---- Stamp of recorded video and photos

void video_record_update_time(unsigned int* src, unsigned int srclen) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) {
        if (!v->valid) continue;
        // Recorded video and photos have separate stamps with their own type bits, so one can show
        // the time while the other does not.
        if (v->watermark.type & WATERMARK_TIME) watermark_update_time(&v->watermark, src, srclen);
        if (v->photo.watermark.type & WATERMARK_TIME) watermark_update_time(&v->photo.watermark, src, srclen);
    }
}

void video_record_update_osd_num_region(int onoff, unsigned int mark) {
    CameraListReadLock lock;
    for (Video* v = video_list; v; v = v->next) {
        if (!v->valid) continue;
        watermark_update_osd_num_region(static_cast<watermark_format>(mark), onoff, &v->watermark);
        watermark_update_osd_num_region(static_cast<watermark_format>(mark), onoff, &v->photo.watermark);
    }
}

void video_record_watermark_refresh() {
    CameraListReadLock lock;
    const photo_param* photo = parameter_get_photo_param();
    for (Video* v = video_list; v; v = v->next) {
        if (!v->valid) continue;
        // The video stamp follows the camera's output size and is refreshed only in record mode;
        // the photo stamp below uses the configured photo size in either mode.
        if (is_record_mode) watermark_refresh(v->output_width, v->output_height, &v->watermark);
        watermark_refresh(photo->width, photo->height, &v->photo.watermark);
    }
}

// ---- Recording data

void vexmora_dat_callback(EncodeHandler*, unsigned char* buf) {
    file_dat_info info;
    get_dat_info(&info);
    // Copying from a local puts no alignment demand on buf, which must have room for
    // sizeof(file_dat_info) bytes.
    memcpy(buf, &info, sizeof info);
}
