/*
 * Sets up and tears down one camera's recorder and manages what its recording jobs share: the
 * H.264 encoder, the optional microphone encoder with its capture thread, and the bit-rate totals
 * of all recorders. Both encoders are reference counted, so a file and a cache can use the same
 * one. The first video reference builds the stream description and adds the rate to the running
 * total; the last one undoes both. The first audio reference starts the capture thread, which
 * feeds the packet dispatcher until the last reference is dropped and the thread is joined.
 */
#include "media/encode_handler/encode_handler.h"

#include "framework/parameter/parameter.h"
#include "fsmanage/fs_file.h"
#include "media/audio/capture/alsa_capture.h"
#include "media/audio/capture/audio_encode_handler.h"
#include "media/muxer/camera_cache_muxer.h"
#include "media/programming_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

TotalBitRate bitrate_statistics;
std::atomic<unsigned short> EncodeHandler::TimeLapseInterval{0};

EncodeHandler::EncodeHandler() = default;

// Also runs on a recorder whose init returned early, so each resource is checked before it is
// released. Recording must have ended by now: a live file, cache or audio encoder would still be
// using members that are about to go.
EncodeHandler::~EncodeHandler() {
    MEDIA_REQUIRE(!audio_enable);
    MEDIA_REQUIRE(!cameracache);
    MEDIA_REQUIRE(!camerafile);
    MEDIA_REQUIRE(!audio_encoder);
    // Mirrors the condition in init. After an early failure there, the configured bit rate is
    // still 0, so nothing is taken from a total that was never raised.
    if (usb_type != 2) DecreaseOneRecord();
    for (video_ion& ion : edb_ions) video_ion_free(&ion);
    edb_ions.clear();
    if (audio_capture) {
        if (audio_capture->handle) {
            printf("warning: audio capture is alive when exit encode\n");
            alsa_capture_done(audio_capture);
        }
        free(audio_capture);
        audio_capture = nullptr;
    }
    if (msg_queue) {
        if (!msg_queue->Empty()) {
            printf("warning: encoder handler msg_queue is not empty, camera error before??\n");
            // A waiting sender of a discarded command is woken (with a failure), never
            // left waiting for a frame step that will not come.
            while (std::unique_ptr<Message<EncoderMessageID>> msg = msg_queue->TryPopFront()) {
                // A queued dispatch command carries a reference on its packet, which would leak if
                // the command were merely deleted.
                if (msg->GetID() == ENCODE_DISPATCH && msg->arg1) static_cast<EncodedPacket*>(msg->arg1)->unref();
                if (msg->arg3) do_notify(msg->arg2, msg->arg3, -1);
            }
        }
        delete msg_queue;
        msg_queue = nullptr;
    }
    // The encoder of a recorder that was destroyed while still encoding (its camera
    // stopped before the stop command ran) is released here rather than leaked.
    while (h264_encoder) h264_encoder_unref();
    if (md_ready) md_handler.DeInit();
}

EncodeHandler* EncodeHandler::create(int dev_id, int video_type, int usb_type, int w, int h, int fps, int ac_dev_id,
                                     PixelFormat pixel_fmt) {
    EncodeHandler* handler = new EncodeHandler();
    // A failed init can leave buffers already allocated; deleting the handler frees them.
    if (handler->init(dev_id, video_type, usb_type, w, h, fps, ac_dev_id, pixel_fmt) != 0) {
        delete handler;
        return nullptr;
    }
    return handler;
}

int EncodeHandler::calc_bit_rate(int w, int h, int fps) {
    // 32-bit arithmetic with truncation, as the configured rates have always been computed.
    int32_t t = static_cast<int32_t>(static_cast<uint32_t>(get_dyna_bit_rate_per_pixel()) * static_cast<uint32_t>(w) *
                                     static_cast<uint32_t>(h) * static_cast<uint32_t>(fps) / 30u);
    // Rates above one million are cut down to whole millions. With a factor of 4, 1920 x 1080 at
    // 30 fps gives 8294400, which becomes 8000000; a result of 921600 stays as it is.
    if (t > 1000000) t = t / 1000000 * 1000000;
    return t;
}

// Returns -1 only when memory runs out, and both of those exits come before the bit rate is set
// and counted. A motion detection failure is not fatal: the recorder works without it.
int EncodeHandler::init(int dev_id, int vtype, int utype, int w, int h, int fps, int ac_dev_id, PixelFormat pixel_fmt) {
    // A type 2 camera gets no output buffers: its stream header comes from the device, and its
    // rate stays out of the configured total.
    if (utype == 2) {
        edb_num = 0;
    } else {
        for (int i = 0; i < edb_num; ++i) {
            video_ion ion = VIDEO_ION_INIT;
            if (video_ion_alloc_rational(&ion, w, h, 3, 2) != 0) {
                printf("no memory! %s : %d\n", "init", __LINE__);
                return -1;
            }
            edb_ions.push_back(ion);
        }
    }
    if (vtype == VIDEO_TYPE_ISP && ac_dev_id >= 0) {
        audio_capture = static_cast<alsa_capture*>(calloc(1, sizeof(alsa_capture)));
        if (!audio_capture) {
            printf("no memory! %s : %d\n", "init", __LINE__);
            return -1;
        }
        audio_capture->dev_id = ac_dev_id;
        audio_capture->sample_rate = 16000;
        audio_capture->format = SND_PCM_FORMAT_S16_LE;
    }
    VideoConfig& v = h264_config.video_config;
    v.fmt = pixel_fmt;
    v.width = w;
    v.height = h;
    v.frame_rate = fps;
    v.bit_rate = calc_bit_rate(w, h, fps);
    v.level = 51;
    // A group of pictures as long as the frame rate means about one key frame per second.
    v.gop_size = fps;
    v.profile = 100;
    v.quality = 6;
    v.qp_init = 26;
    v.qp_step = 8;
    v.qp_min = 22;
    v.qp_max = 38;
    v.rc_mode = 0;
    if (audio_capture) {
        AudioConfig& a = audio_config.audio_config;
        a.fmt = SAMPLE_FMT_S16;
        a.bit_rate = 24000;
        // At 16000 samples per second, 1024 samples make each audio packet 64 ms long.
        a.nb_samples = 1024;
        a.sample_rate = static_cast<int>(audio_capture->sample_rate);
        a.nb_channels = 0;
        a.channel_layout = audio_capture->channel == 1 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO;
    }
    if (md_handler.Init(h264_config) != 0) {
        // Undoes a partial Init at once; md_ready stays false, so the destructor does not repeat
        // it.
        md_handler.DeInit();
    } else {
        md_ready = true;
    }
    msg_queue = new MessageQueue<EncoderMessageID>();
    device_id = dev_id;
    video_type = vtype;
    usb_type = utype;
    // Has to follow the bit-rate setup above, because it adds that rate to the total.
    if (usb_type != 2) IncreaseOneRecord();
    return 0;
}

// Null becomes an empty format. The field has 8 bytes, so anything beyond 7 characters is cut off.
void EncodeHandler::set_file_format(const char* fmt) { snprintf(file_format, sizeof file_format, "%s", fmt ? fmt : ""); }

std::string EncodeHandler::current_file() const {
    // The frame thread may delete the muxer while another thread asks for the path; the lock keeps
    // the pointer valid during the call.
    std::lock_guard<std::mutex> lock(m_FileMutex);
    return camerafile ? camerafile->current_file() : std::string();
}

// ---- Bit-rate totals

void EncodeHandler::IncreaseOneRecord() {
    std::lock_guard<std::mutex> lock(bitrate_statistics.mtx_);
    bitrate_statistics.original_bitrate_ += h264_config.video_config.bit_rate;
    // Reported while the lock is still held, so that reports from several recorders arrive in the
    // order of the changes.
    fs_cache_set_bitrate(bitrate_statistics.current_bitrate_, bitrate_statistics.original_bitrate_);
}

void EncodeHandler::DecreaseOneRecord() {
    std::lock_guard<std::mutex> lock(bitrate_statistics.mtx_);
    bitrate_statistics.original_bitrate_ -= h264_config.video_config.bit_rate;
    fs_cache_set_bitrate(bitrate_statistics.current_bitrate_, bitrate_statistics.original_bitrate_);
}

// Starting passes (0, rate) and stopping passes (rate, 0), so one signed difference serves both.
void EncodeHandler::RecordChangeBitRate(int old_rate, int new_rate) {
    std::lock_guard<std::mutex> lock(bitrate_statistics.mtx_);
    bitrate_statistics.current_bitrate_ += new_rate - old_rate;
    fs_cache_set_bitrate(bitrate_statistics.current_bitrate_, bitrate_statistics.original_bitrate_);
}

// The running total counts a recorder only while its encoder runs, and the configured total
// always: both follow a new rate so that stopping or destroying the recorder later takes
// away what was added.
void EncodeHandler::RecordResetBitRate(int old_rate, int new_rate) {
    std::lock_guard<std::mutex> lock(bitrate_statistics.mtx_);
    bitrate_statistics.original_bitrate_ += new_rate - old_rate;
    if (ff_ctx) bitrate_statistics.current_bitrate_ += new_rate - old_rate;
    fs_cache_set_bitrate(bitrate_statistics.current_bitrate_, bitrate_statistics.original_bitrate_);
}

// ---- Encoder references

int EncodeHandler::h264_encoder_ref() {
    // Between calls, the encoder and ff_ctx exist together or not at all; a failure below restores
    // that by giving back the reference just taken.
    if (h264_encoder) {
        h264_encoder->ref();
    } else {
        MPPH264Encoder* enc = new MPPH264Encoder();
        if (enc->InitConfig(h264_config) != 0) {
            printf("create h264_encoder failed\n");
            enc->unref();
            return -1;
        }
        h264_encoder = enc;
        // Other threads read this atomic copy, since h264_encoder itself belongs to the frame
        // thread.
        m_EncoderView.store(enc);
    }
    printf("ref h264_encoder : %p, refcount : %d\n", static_cast<void*>(h264_encoder), h264_encoder->refcount());
    if (ff_ctx) return 0;

    // First reference: the stream description the muxers copy.
    FFContext* ctx = new FFContext();
    ctx->SetCodecId(AV_CODEC_ID_H264);
    void* header = nullptr;
    size_t header_size = 0;
    if (usb_type == 2) {
        header = extra_data;
        header_size = extra_data_size;
    } else {
        h264_encoder->GetExtraData(header, header_size);
    }
    // A pass-through camera's header comes from the device: none means no stream yet.
    if (!header || header_size == 0 || ctx->InitConfig(h264_config.video_config, false) != 0 ||
        copy_extradata(*ctx, header, header_size) != 0) {
        delete ctx;
        // Totals and references as before the attempt: the context never counted.
        h264_encoder_unref();
        return -1;
    }
    ff_ctx = ctx;
    h264_encoder->SetHelpContext(ff_ctx);
    // Reached by the first reference only, so a recorder with both a file and a cache counts once.
    RecordChangeBitRate(0, h264_config.video_config.bit_rate);
    return 0;
}

void EncodeHandler::h264_encoder_unref() {
    if (h264_encoder) {
        // Read before unref, which may destroy the object. At 2 the encoder and its context stay;
        // at 1 the pointers are cleared first, so that no thread can pick up the encoder from the
        // view once it is released.
        int count = h264_encoder->refcount();
        MPPH264Encoder* enc = h264_encoder;
        if (count <= 1) {
            h264_encoder = nullptr;
            m_EncoderView.store(nullptr);
        }
        enc->unref();
        printf("unref h264_encoder : %p, refcount : %d\n", static_cast<void*>(h264_encoder), count);
    }
    if (h264_encoder) return;
    if (ff_ctx) {
        // Deleted only after the encoder, which was given this context as its help context.
        delete ff_ctx;
        ff_ctx = nullptr;
        RecordChangeBitRate(h264_config.video_config.bit_rate, 0);
    }
}

int EncodeHandler::audio_encoder_ref() {
    // Having no microphone counts as success: the recording simply has no audio of its own.
    if (!audio_capture) return 0;
    if (audio_encoder) {
        audio_encoder->ref();
    } else {
        FFAudioEncoder* enc = new FFAudioEncoder();
        if (enc->InitConfig(audio_config) != 0) {
            printf("create audio_encoder failed\n");
            enc->unref();
            return -1;
        }
        audio_encoder = enc;
    }
    printf("ref audio_encoder : %p, refcount : %d\n", static_cast<void*>(audio_encoder), audio_encoder->refcount());
    // Only the first reference starts the thread; later users share its packets.
    if (audio_encoder->refcount() == 1 && encode_start_audio_thread() != 0) {
        printf("start audio thread failed\n");
        audio_encoder_unref();
        return -1;
    }
    return 0;
}

void EncodeHandler::audio_encoder_unref() {
    if (!audio_encoder) return;
    int count = audio_encoder->refcount();
    // The thread uses the encoder up to its final flush, so it has to be joined before the last
    // reference goes.
    if (count <= 1) encode_stop_audio_thread();
    FFAudioEncoder* enc = audio_encoder;
    if (count <= 1) audio_encoder = nullptr;
    enc->unref();
    printf("unref audio_encoder : %p, refcount : %d\n", static_cast<void*>(audio_encoder), count);
}

void EncodeHandler::force_idr() {
    if (h264_encoder) h264_encoder->SetForceIdrFrame();
}

int EncodeHandler::h264_audio_encoder_ref() {
    int ret = h264_encoder_ref();
    if (ret != 0) return ret;
    // A new user joins a stream that may already be running, and its output can only be decoded
    // from a key frame on.
    force_idr();
    ret = audio_encoder_ref();
    if (ret != 0) {
        h264_encoder_unref();
        return ret;
    }
    return 0;
}

void EncodeHandler::h264_audio_encoder_unref() {
    audio_encoder_unref();
    h264_encoder_unref();
}

// ---- The own microphone (no recorder has one in this system)

int EncodeHandler::encode_start_audio_thread() {
    if (!audio_capture || audio_capture->dev_id < 0 || audio_enable) return 0;
    if (alsa_capture_open(audio_capture, audio_capture->dev_id) != 0) {
        printf("alsa_capture_open err\n");
        alsa_capture_done(audio_capture);   // a failed open may leave the device open
        return -1;
    }
    pthread_t tid;
    // Set before the thread runs: a thread that ends at once clears it for good.
    audio_enable.store(true);
    if (pthread_create(&tid, global_attr, video_record_audio, this) != 0) {
        printf("create audio pthread err\n");
        audio_enable.store(false);
        alsa_capture_done(audio_capture);
        return -1;
    }
    audio_tid.store(tid);
    return 0;
}

void EncodeHandler::encode_stop_audio_thread() {
    // Tests the thread id and not audio_enable: a thread that ended by itself has cleared the flag
    // but must still be joined.
    if (audio_tid.load()) {
        audio_enable.store(false);
        pthread_join(audio_tid.load(), nullptr);
        audio_tid.store(0);
    }
    if (audio_capture) alsa_capture_done(audio_capture);
}

void* EncodeHandler::video_record_audio(void* arg) {
    EncodeHandler* h = static_cast<EncodeHandler*>(arg);
    char name[16];
    // Linux limits a thread name to 16 bytes with the terminator, so the 12-letter prefix leaves
    // room for three digits.
    snprintf(name, sizeof name, "record_audio%d", h->device_id);
    prctl(PR_SET_NAME, name, 0, 0, 0);
    FFAudioEncoder* enc = h->audio_encoder;
    AVPacket silence = {};
    if (gen_mute_packet(enc, silence) != 0) {
        printf("produce a mute packet failed\n");
        h->audio_enable = false;
        return nullptr;
    }
    uint64_t frames = 0;
    // A zero id means the creator has not stored it yet and counts as running; after that,
    // clearing audio_enable ends the loop.
    while (h->audio_tid.load() == 0 || h->audio_enable.load()) {
        void* data = nullptr;
        int nb_samples = 0, channels = 0;
        AVSampleFormat fmt;
        enc->GetAudioBuffer(&data, &nb_samples, &channels, &fmt);
        MEDIA_REQUIRE(data && nb_samples > 0);
        // Capture writes straight into the encoder's input buffer, so it must read exactly the
        // number of samples the encoder expects.
        h->audio_capture->buffer_frames = nb_samples;
        int got = alsa_capture_doing(h->audio_capture, static_cast<char*>(data));
        if (got <= 0) {
            printf("capture_samples : %d, expect samples: %d\n", got, nb_samples);
            // One reopen and one retry into the same buffer. If the retry delivers, the loop goes
            // on as usual; if not, the thread leaves for the flush below.
            alsa_capture_done(h->audio_capture);
            if (alsa_capture_open(h->audio_capture, h->audio_capture->dev_id) != 0 ||
                alsa_capture_doing(h->audio_capture, static_cast<char*>(data)) <= 0) {
                printf("there seems something wrong with audio capture, disable it\n");
                break;
            }
        }
        // Counts captured buffers, muted ones included, so the index keeps pace with time when
        // mute is toggled.
        ++frames;
        EncodedPacket* pkt = nullptr;
        if (h->mute.load()) {
            pkt = new EncodedPacket();
            pkt->type = AUDIO_PACKET;
            pkt->audio_index = frames;
            // Each muted packet refers to the one silent packet prepared above. If that reference
            // fails, nothing is sent for this buffer.
            if (silence.size > 0 && av_packet_ref(&pkt->av_pkt, &silence) == 0) h->pkts_dispatcher.Dispatch(pkt);
        } else {
            pkt = new_audio_packet(frames, enc);
            if (pkt) {
                h->pkts_dispatcher.Dispatch(pkt);
                // Dispatch leaves the special muxers out, so the cache needs this second call.
                h->pkts_dispatcher.DispatchToSpecial(pkt);
            }
        }
        // The dispatcher does not take over the packet, so the thread gives up its own reference
        // here.
        if (pkt) pkt->unref();
    }
    bool finish = false;
    // Drains the audio the encoder still holds, with indexes running on: after buffer 120 come
    // 121, 122 and so on. The call that reports finish yields no packet to send.
    while (!finish) {
        EncodedPacket* pkt = new EncodedPacket();
        pkt->type = AUDIO_PACKET;
        pkt->audio_index = ++frames;
        enc->EncodeFlushAudioData(&pkt->av_pkt, finish);
        printf("~~finish : %d\n", finish ? 1 : 0);
        if (!finish) h->pkts_dispatcher.Dispatch(pkt);
        pkt->unref();
    }
    printf("%s out\n", "video_record_audio");
    // Needed when the loop ended on a capture error and no stop has cleared the flag.
    h->audio_enable = false;
    av_packet_unref(&silence);
    return nullptr;
}

// ---- Motion detection

int EncodeHandler::attach_user_mdprocessor(VPUMDProcessor* p, MDAttributes* attr) {
    if (!p) return -1;
    return md_handler.AddMdProcessor(p, attr);
}

void EncodeHandler::detach_user_mdprocessor(VPUMDProcessor* p) {
    md_handler.RemoveMdProcessor(p);
    // Without the processor the file should not stay at a low frame rate. When the muxer answers
    // true, a key frame is requested so that the normal-rate stream starts from a full picture.
    if (camerafile && camerafile->set_low_frame_rate(0, {0, 0})) force_idr();
}
