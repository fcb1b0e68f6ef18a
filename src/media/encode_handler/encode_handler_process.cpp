// The recorder's frame step: at most one command, the pending file switch, the side
// encoders, the H.264 encode, the dispatch of the video and sensor-data packets and the
// file-length test; and the file jobs that open, switch and close recording files.

#include "media/encode_handler/encode_handler.h"

#include "board/shell.h"
#include "framework/card/storage_table.h"
#include "framework/parameter/parameter.h"
#include "framework/sdkif/sdkif.h"
#include "framework/settings/Environment.h"
#include "fsmanage/fs_storage.h"
#include "media/audio/capture/audio_encode_handler.h"
#include "media/muxer/camera_cache_muxer.h"
#include "media/watermark/watermark.h"
#include "mpp/mpp_enc_cfg.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <time.h>

namespace {
constexpr const char* kReadyOn = "echo true > /sys/bus/platform/drivers/vexmora/vexmora.21/ready";

int64_t us_of(const struct timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }
bool is_zero(const struct timeval& t) { return t.tv_sec == 0 && t.tv_usec == 0; }

// Marks a frame step as running for the senders that watch the recorder's progress.
class StepMark {
public:
    StepMark(std::atomic<bool>& in_step, std::atomic<uint64_t>& steps) : m_InStep(in_step) {
        m_InStep.store(true);
        steps.fetch_add(1);
    }
    ~StepMark() { m_InStep.store(false); }
    StepMark(const StepMark&) = delete;
    StepMark& operator=(const StepMark&) = delete;

private:
    std::atomic<bool>& m_InStep;
};

int64_t thread_cpu_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool is_event_folder(int type) {
    return type == FOLDER_TYPE_EVENT || type == FOLDER_TYPE_MOTION || type == FOLDER_TYPE_MANUAL;
}
}  // namespace

int EncodeHandler::h264_encode_process(const Buffer& input_buf, const PixelFormat& fmt, void* extradata,
                                       size_t extradata_size) {
    StepMark mark(m_InStep, m_FrameSteps);
    const int fd = input_buf.GetFd();
    const unsigned interval = TimeLapseInterval.load();
    const struct timeval now = input_buf.GetTimeval();

    if (fmt != h264_config.video_config.fmt) {
        if (camerafile)
            printf("<%s>warning: fmt change from [%d] to [%d]\n", "h264_encode_process", h264_config.video_config.fmt,
                   fmt);
        else
            h264_config.video_config.fmt = fmt;
    }
    extra_data = extradata;
    extra_data_size = extradata_size;

    MEDIA_REQUIRE(msg_queue);
    if (std::unique_ptr<Message<EncoderMessageID>> msg = msg_queue->TryPopFront()) {
        pthread_t self = pthread_self();
        if (process_pid == 0)
            process_pid = self;
        else if (!pthread_equal(process_pid, self))
            printf("warning: h264_encode_process run in different thread!\n");
        int ret = handle_message(msg.get(), now, fd);
        if (msg->arg3) do_notify(msg->arg2, msg->arg3, ret);
        if (ret != 0) {
            if (msg->GetID() == START_RECODEFILE && record_time_notify) record_time_notify(this, -11);
            printf("error: handle msg < %d > failed\n", msg->GetID());
            return -1;
        }
    }

    if (input_buf.Size() == 0) return 0;
    if (usb_type == 2) {
        if (!input_buf.GetVirAddr()) return 0;
    } else if (fd < 0) {
        return 0;
    } else {
        // A frame shorter than one picture of the configured size would be read past its
        // end by the encoder.
        const VideoConfig& v = h264_config.video_config;
        int need = BaseEncoder::CalPixelSize(v.width, v.height, static_cast<PixelFormat>(v.fmt));
        if (need <= 0 || input_buf.Size() < static_cast<size_t>(need)) return 0;
    }

    if (switch_need && camerafile) {
        switch_need = false;
        if (file_encode_restart_job() != 0) return -1;
    }

    if (video_type == VIDEO_TYPE_CIF) {
        EncodeHandler* main = main_encode_handler.load();
        if (main && !main->is_camerafile_ready()) return 0;
    }

    bool stamped = false;
    if (usb_type != 2) {
        bool stamp = watermark && watermark->type > 0 && h264_config.video_config.fmt == PIX_FMT_NV12;
        const VideoConfig& v = h264_config.video_config;
        if (camerafile && thumbnail_gen && stamp) {
            watermark_draw_on_nv12(watermark, static_cast<uint8_t*>(input_buf.GetVirAddr()), v.width, v.height);
            if (thumbnail_handler.Process(fd, v, filename)) thumbnail_gen = false;
            stamped = true;
        } else if (cameracache && stamp) {
            watermark_draw_on_nv12(watermark, static_cast<uint8_t*>(input_buf.GetVirAddr()), v.width, v.height);
            stamped = true;
        }
        if (md_ready) md_handler.Process(fd, v);
    }

    int recorded_sec = 0;
    if (h264_encoder) {
        recorded_sec = recorded_seconds(now);
        if (camerafile) {
            if (interval > 0) {
                if (usb_type == 2) {
                    camerafile->set_low_frame_rate(1, now);
                } else {
                    bool changed = camerafile->set_low_frame_rate(2, now);
                    int64_t since = us_of(now) - us_of(pre_frame_time);
                    if (!changed && since >= 1 && since < static_cast<int64_t>(interval) * 1000000) {
                        camerafile->set_real_time(now);
                        return 0;
                    }
                    pre_frame_time = now;
                }
            } else {
                if (record_time_notify && !camerafile->is_low_frame_rate()) record_time_notify(this, recorded_sec);
                camerafile->set_low_frame_rate(0, now);
            }
        }

        EncodedPacket* dat = nullptr;
        if (video_type == VIDEO_TYPE_ISP) dat = new (std::nothrow) EncodedPacket();
        EncodedPacket* video = new (std::nothrow) EncodedPacket();
        if (!video) {
            printf("alloc EncodedPacket failed\n");
            if (dat) dat->unref();
            return -1;
        }
        int dropped = usb_type == 2 ? pass_through_frame(input_buf, video) : encode_frame(input_buf, fd, video, stamped);
        if (!dropped)
            dispatch_frame(video, dat, now);
        else if (usb_type != 2)
            m_FramesDropped.fetch_add(1);
        video->unref();
        if (dat) dat->unref();
    }

    if (video_type == VIDEO_TYPE_ISP && camerafile) {
        struct timeval t = now;
        if (camerafile->job_failed() && !m_JobFailSeen) {
            // The file could not be opened: the muxer retries it; the owner hears of it.
            m_JobFailSeen = true;
            if (record_time_notify) record_time_notify(this, -11);
        }
        if (isOperParking()) {
            if (camerafile->is_frame_overduration(t)) request_switch(__LINE__);
        } else if (camerafile->is_frame_overduration(t)) {
            request_switch(__LINE__);
        } else if (parameter_get_recodetime() > 0 && recorded_sec >= parameter_get_recodetime()) {
            request_switch(__LINE__);
        }
    }
    return 0;
}

int EncodeHandler::recorded_seconds(const struct timeval& now) {
    if (is_zero(start_timestamp)) {
        start_timestamp = now;
        pre_frame_time = now;
        return 0;
    }
    int sec = static_cast<int>((us_of(now) - us_of(start_timestamp)) / 1000000);
    if (camerafile && us_of(now) < us_of(start_timestamp)) {
        printf("**recorded_sec: %d, pls stop record before data change\n", sec);
        request_switch(__LINE__);
    }
    return sec;
}

void EncodeHandler::request_switch(int place) {
    switch_need = true;
    printf("%s: %d: switch_need: %d\n", "h264_encode_process", place, switch_need ? 1 : 0);
}

int EncodeHandler::encode_frame(const Buffer& input_buf, int, EncodedPacket* video, bool stamped) {
    BufferData bd;
    int index = -1;
    get_writeable_edb(bd, index);
    if (index < 0) return 1;
    Buffer out(bd);
    if (watermark && watermark->type > 0 && !stamped)
        h264_encode_control(MPP_ENC_SET_OSD_DATA_CFG, &watermark->mpp_osd_data[watermark_get_buffer_index(watermark)]);
    if (precfg.change) h264_encode_control(MPP_ENC_SET_PREP_CFG, &precfg);
    Buffer in(input_buf);
    int64_t cpu = thread_cpu_ns();
    int ret = h264_encoder->EncodeOneFrame(&in, &out, nullptr);
    m_EncodeCpuNs.fetch_add(thread_cpu_ns() - cpu);
    m_FramesEncoded.fetch_add(1);
    if (ret != 0) return 1;
    // An empty output is the coder's fault, not the camera's: the frame is dropped.
    if (out.GetValidDataSize() <= 0) return 1;
    if (FFContext::PackEncodedDataToAVPacket(out, video->av_pkt, false) != 0) return 1;
    if (out.GetUserFlag() & Buffer::kIntraFrame) video->av_pkt.flags |= AV_PKT_FLAG_KEY;
    video->user_flags |= AV_PKT_FLAG_ONE_NAL;
    return 0;
}

// The camera delivers H.264 itself: its frames are forwarded from the first IDR frame on.
// The frame comes from a USB device, so every NAL header read is bounds-checked.
int EncodeHandler::pass_through_frame(const Buffer& input_buf, EncodedPacket* video) {
    Buffer in(input_buf);
    in.SetValidDataSize(static_cast<int>(input_buf.Size()));
    if (FFContext::PackEncodedDataToAVPacket(in, video->av_pkt, false) != 0) return 1;
    const uint8_t* d = video->av_pkt.data;
    const size_t n = video->av_pkt.size > 0 ? static_cast<size_t>(video->av_pkt.size) : 0;
    auto nal_type = [&](size_t at, int& type) {
        if (!d || n < at + 5) return false;
        type = (d[at + 2] == 0 ? d[at + 4] : d[at + 3]) & 0x1f;
        return true;
    };
    int type = 0;
    if (!nal_type(0, type)) return 1;
    if ((type == 7 || type == 8) && !nal_type(extra_data_size, type)) return 1;
    if (type == 5) {
        pkt_accpet = true;
        video->av_pkt.flags |= AV_PKT_FLAG_KEY;
    }
    return pkt_accpet ? 0 : 1;
}

void EncodeHandler::dispatch_frame(EncodedPacket* video, EncodedPacket* dat, const struct timeval& now) {
    video->type = VIDEO_PACKET;
    video->is_phy_buf = true;
    video->time_val = now;
    video->lbr_time_val = now;
    if (video_type == VIDEO_TYPE_CIF) {
        video->type = CIF_PACKET;
        if (EncodeHandler* main = main_encode_handler.load()) main->Dispatch(video);
    } else {
        pkts_dispatcher.Dispatch(video);
        if ((video->av_pkt.flags & AV_PKT_FLAG_KEY) && camerfile_ready.load()) release_rear_track();
        if (video_type == VIDEO_TYPE_ISP && dat && av_new_packet(&dat->av_pkt, kDatPacketSize) == 0) {
            memset(dat->av_pkt.data, 0, kDatPacketSize);
            if (record_dat_cb) record_dat_cb(this, dat->av_pkt.data);
            dat->type = DAT_PACKET;
            dat->is_phy_buf = false;
            dat->time_val = now;
            dat->lbr_time_val = now;
            dat->av_pkt.flags = video->av_pkt.flags & AV_PKT_FLAG_KEY;
            pkts_dispatcher.Dispatch(dat);
        }
        if (cameracache) pkts_dispatcher.DispatchToSpecial(video);
    }
    if (camerafile && camerafile->is_low_frame_rate() && record_time_notify && !is_zero(start_timestamp)) {
        int sec = static_cast<int>((us_of(video->lbr_time_val) - us_of(start_timestamp)) / 1000000);
        record_time_notify(this, sec);
    }
}

// This camera's first key frame of the new file is queued: the rear track may begin. The
// rear's key frame is asked for now, not at the job's start: asked for earlier, it is encoded
// while this camera still encodes its larger one, and dropped.
void EncodeHandler::release_rear_track() {
    if (!m_AwaitMainKey.load()) return;
    std::lock_guard<std::mutex> lock(m_FileMutex);
    m_AwaitMainKey.store(false);
    m_RearFramesLost = false;
    if (EncodeHandler* rear = cif_encode_handler.load()) rear->send_gen_idr_frame();
}

void EncodeHandler::Dispatch(EncodedPacket* pkt) {
    if (pkts_dispatcher.Empty()) {
        printf("drop: pkt: %d\n", pkt->type);
        return;
    }
    std::lock_guard<std::mutex> lock(m_FileMutex);
    if (!camerafile || !camerafile->getReady() || m_AwaitMainKey.load()) {
        // Dropped while the new file opens or waits for its first key frame: that may be
        // the key frame asked for at the start, without which the rear track would start
        // up to a second late.
        m_RearFramesLost = true;
        return;
    }
    EncodeHandler* rear = cif_encode_handler.load();
    if (m_RearFramesLost && !(pkt->av_pkt.flags & AV_PKT_FLAG_KEY) && rear) rear->send_gen_idr_frame();
    m_RearFramesLost = false;
    pkts_dispatcher.Dispatch(pkt);
}

int EncodeHandler::h264_encode_control(int cmd, void* param) {
    if (!h264_encoder) return 0;
    int ret = h264_encoder->EncodeControl(cmd, param);
    if (ret != 0) printf("EncodeHandler::h264_encode_control cmd 0x%08x param %p\n", static_cast<unsigned>(cmd), param);
    return ret;
}

void EncodeHandler::get_writeable_edb(BufferData& bd, int& w_index) {
    MEDIA_REQUIRE(!edb_ions.empty());
    const video_ion& ion = edb_ions[0];
    w_index = 0;
    bd.width_ = ion.width;
    bd.height_ = ion.height;
    bd.vir_addr_ = ion.buffer;
    bd.mem_size_ = ion.size;
    bd.ion_data_.client_ = ion.client;
    bd.ion_data_.fd_ = ion.fd;
    bd.ion_data_.handle_ = ion.handle;
    bd.ion_data_.offset_ = ion.phys;
}

// ---- Commands

int EncodeHandler::handle_message(Message<EncoderMessageID>* msg, const struct timeval& now, int fd) {
    switch (msg->GetID()) {
    case START_ENCODE:
        return h264_audio_encoder_ref();
    case STOP_ENCODE:
        h264_audio_encoder_unref();
        return 0;
    case ENCODE_DISPATCH: {
        EncodedPacket* pkt = static_cast<EncodedPacket*>(msg->arg1);
        if (pkt) {
            Dispatch(pkt);
            pkt->unref();   // the sender's reference, taken when it queued the packet
        }
        return 0;
    }
    case START_ENCODE_CIF:
    case START_ENCODE_USB: {
        int ret = h264_encoder_ref();
        pkt_accpet = false;
        return ret;
    }
    case STOP_ENCODE_CIF:
    case STOP_ENCODE_USB:
        h264_encoder_unref();
        return 0;
    case START_CACHE:
        return start_cache(static_cast<int>(reinterpret_cast<intptr_t>(msg->arg1)),
                           static_cast<FFAudioEncoder*>(msg->arg2));
    case STOP_CACHE:
        stop_cache();
        return 0;
    case START_RECODEFILE:
        return start_record_file(static_cast<FFAudioEncoder*>(msg->arg1));
    case START_NEXT_RECODEFILE:
    case START_SAVE_CACHE:
        request_switch(__LINE__);
        return 0;
    case STOP_RECODEFILE:
        stop_record_file(msg->arg1 != nullptr);
        return 0;
    case STOP_SAVE_CACHE:
        stop_save_cache();
        return 0;
    case START_COLLISION:
        collision = true;
        collision_type = static_cast<int>(reinterpret_cast<intptr_t>(msg->arg1));
        request_switch(__LINE__);
        return 0;
    case ATTACH_USER_MDP:
        return attach_user_mdprocessor(static_cast<VPUMDProcessor*>(msg->arg1), static_cast<MDAttributes*>(msg->arg2));
    case DETACH_USER_MDP:
        detach_user_mdprocessor(static_cast<VPUMDProcessor*>(msg->arg1));
        return 0;
    case RECORD_RATE_CHANGE: {
        VPUMDProcessor* p = static_cast<VPUMDProcessor*>(msg->arg1);
        bool low = msg->arg2 != nullptr;
        if (!low) {
            bool lbr = camerafile && camerafile->is_low_frame_rate();
            printf("RECORD_RATE_CHANGE: low frame rate off, file in low frame rate: %d\n", lbr ? 1 : 0);
            if (lbr) request_switch(__LINE__);
        } else if (camerafile && fd >= 0) {
            camerafile->set_low_frame_rate(1, now);
            force_idr();
        }
        if (p && md_ready && md_handler.ProcessorCount() > 0) p->set_low_frame_rate(low ? 1 : 0);
        return 0;
    }
    case GEN_IDR_FRAME:
        force_idr();
        return 0;
    case RESET_RECORD_BITRATE: {
        if (usb_type == 2) return 0;
        VideoConfig& v = h264_config.video_config;
        int old_rate = v.bit_rate;
        int new_rate = calc_bit_rate(v.width, v.height, v.frame_rate);
        v.bit_rate = new_rate;
        if (h264_encoder) h264_encoder->SetNewBitRate(new_rate);
        RecordResetBitRate(old_rate, new_rate);
        return 0;
    }
    default:
        return 0;
    }
}

bool EncodeHandler::make_file_name() {
    const char* folder = fs_storage_folder_get_bytype(dir_type, 0);
    if (!folder) {
        printf("no storage folder of type %d\n", dir_type);
        return false;
    }
    sdkif_video_record_getfilename(filename, sizeof filename, folder, file_format[0] ? file_format : "mp4");
    // A name cut short would lose its extension, or meet another file's name.
    if (strlen(filename) >= sizeof filename - 1) {
        printf("file name too long in %s\n", folder);
        filename[0] = 0;
        return false;
    }
    return true;
}

int EncodeHandler::start_record_file(FFAudioEncoder* shared_audio) {
    dir_type = isOperParking() ? FOLDER_TYPE_TIMELAPSE : FOLDER_TYPE_DRIVE;
    MEDIA_REQUIRE(!camerafile);
    if (!make_file_name()) return -1;
    start_timestamp = {0, 0};
    pre_frame_time = {0, 0};
    printf("Process START_RECODEFILE file %s.\n", filename);
    CameraFileMuxer* m = nullptr;
    if (shared_audio) MEDIA_REQUIRE(!audio_encoder);
    int ret = h264_audio_encoder_ref();
    if (ret != 0) return -1;
    m = CameraFileMuxer::create();
    if (!m) {
        printf("create camerafile fail\n");
        h264_audio_encoder_unref();
        return -1;
    }
    m->set_out_format(file_format[0] ? file_format : "mp4");
    int rate = h264_encoder->GetVideoConfig().frame_rate;
    if (m->init_uri(filename, rate, false) < 0) {
        h264_audio_encoder_unref();
        delete m;
        return -1;
    }
    BaseEncoder* audio = shared_audio ? static_cast<BaseEncoder*>(shared_audio) : audio_encoder;
    EncodeHandler* rear_handler = cif_encode_handler.load();
    BaseEncoder* rear = rear_handler ? rear_handler->get_h264_encoder() : nullptr;
    m->set_encoder(h264_encoder, audio, rear);
    if (m->start_new_job(global_attr) < 0) {
        h264_audio_encoder_unref();
        delete m;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_FileMutex);
        camerafile = m;
    }
    m_JobFailSeen = false;
    board_system(kReadyOn);
    pkts_dispatcher.AddHandler(m);
    pkt_accpet = false;
    // The rear track starts with this one, as it does at a switch: its key frame is asked
    // for once this camera's first one is queued.
    m_AwaitMainKey.store(true);
    camerfile_ready.store(true);
    return 0;
}

void EncodeHandler::stop_record_file(bool wait) {
    switch_need = false;
    if (!camerafile) return;
    printf("Process STOP_RECODEFILE file %s.\n", filename);
    camerafile->set_exit_id(CameraMuxer::MUXER_FLUSH_EXIT);
    // Rear packets stop reaching the muxer here: it leaves the dispatcher, and the rear
    // camera encodes nothing while no file is ready.
    camerfile_ready.store(false);
    file_encode_stop_current_job();
    // The muxer keeps the rear encoder without a reference of its own, so that encoder
    // stops only once the writer threads, which read it, have finished (and still before
    // the muxer goes). Without the wait the file stays, and so does the rear encoder.
    if (!wait) return;
    camerafile->sync_jobs_complete();
    printf("camerafile job completed, file %s.\n", filename);
    if (EncodeHandler* rear = cif_encode_handler.load()) rear->send_encoder_cif_stop();
    CameraFileMuxer* m;
    {
        std::lock_guard<std::mutex> lock(m_FileMutex);
        m = camerafile;
        camerafile = nullptr;
    }
    delete m;
    h264_audio_encoder_unref();
    printf("camerafile done, file %s.\n", filename);
}

int EncodeHandler::file_encode_start_job() {
    dir_type = isOperParking() ? FOLDER_TYPE_TIMELAPSE : FOLDER_TYPE_DRIVE;
    if (collision) {
        // The cause comes from outside the recorder: an unknown one still records, in the
        // normal folder, rather than ending recording.
        if (is_event_folder(collision_type))
            dir_type = collision_type;
        else
            printf("unknown event folder type %d, recording in %d\n", collision_type, dir_type);
    }
    bool named = make_file_name();
    if (named) printf("camerafile restart, file %s.\n", filename);
    int rate = h264_encoder ? h264_encoder->GetVideoConfig().frame_rate : h264_config.video_config.frame_rate;
    if (!named || camerafile->init_uri(filename, rate, collision && is_event_folder(collision_type)) < 0) {
        CameraFileMuxer* m;
        {
            std::lock_guard<std::mutex> lock(m_FileMutex);
            m = camerafile;
            camerafile = nullptr;
        }
        delete m;
        // The file's encoder reference goes with its muxer; nothing else would drop it.
        h264_audio_encoder_unref();
        return -1;
    }
    start_timestamp = {0, 0};
    pre_frame_time = {0, 0};
    if (camerafile->start_new_job(global_attr) != 0) return -1;
    m_JobFailSeen = false;
    pkts_dispatcher.AddHandler(camerafile);
    return 0;
}

void EncodeHandler::file_encode_stop_current_job() {
    pkts_dispatcher.RemoveHandler(camerafile);
    camerafile->stop_current_job();
    camerafile->reset_lbr_time();
    pkt_accpet = false;
}

int EncodeHandler::file_encode_restart_job() {
    camerfile_ready.store(false);
    file_encode_stop_current_job();
    if (file_encode_start_job() != 0) return -1;
    force_idr();
    // An event file begins with the packets before its cause, the rear camera's among
    // them: its rear track runs on without waiting, from a key frame asked for now. In any
    // other file the rear's key frame is asked for with this camera's first one.
    m_AwaitMainKey.store(!collision);
    EncodeHandler* rear = cif_encode_handler.load();
    if (collision && rear) rear->send_gen_idr_frame();
    collision = false;
    collision_type = FOLDER_TYPE_EVENT;
    camerfile_ready.store(true);
    return 0;
}

// ---- The cache

int EncodeHandler::start_cache(int seconds, FFAudioEncoder* shared_audio) {
    MEDIA_REQUIRE(!cameracache);
    if (h264_audio_encoder_ref() != 0) return -1;
    CameraCacheMuxer<CameraFileMuxer>* c = CameraCacheMuxer<CameraFileMuxer>::create();
    if (!c) {
        printf("create cameracache fail\n");
        h264_audio_encoder_unref();
        return -1;
    }
    c->set_out_format(file_format[0] ? file_format : "mp4");
    if (c->init_uri(nullptr, h264_encoder->GetVideoConfig().frame_rate, false) < 0) {
        h264_audio_encoder_unref();
        delete c;
        return -1;
    }
    c->set_encoder(h264_encoder, shared_audio ? static_cast<BaseEncoder*>(shared_audio) : audio_encoder, nullptr);
    c->SetCacheDuration(seconds);
    cameracache = c;
    pkts_dispatcher.AddSpecialMuxer(c);
    AudioEncodeHandler::recheck_enc_pcm_always_.store(true);
    return 0;
}

void EncodeHandler::stop_cache() {
    if (cameracache) pkts_dispatcher.RemoveSpecialMuxer(cameracache);
    AudioEncodeHandler::recheck_enc_pcm_always_.store(true);
    if (!cameracache) return;
    cameracache->stop_current_job();
    delete cameracache;
    cameracache = nullptr;
    h264_audio_encoder_unref();
}

void EncodeHandler::stop_save_cache() {
    if (cameracache) cameracache->StopSave();
}
