#pragma once
// The per-camera recorder: turns the camera's NV12 frames into H.264 packets and hands them,
// with the microphone's audio and a 64-byte sensor record per main frame, to the recording
// file muxer. The front camera's recorder owns the file; the rear camera's recorder writes
// its packets into that file as the second video track.
// Callers: h264_encode_process only on the camera's frame thread, which is also the only
// thread that executes commands; every other change comes through the senders, from any
// other thread. A recorder is destroyed only after recording was stopped (no file, no
// cache) and its dispatcher was unregistered from the microphone.

#include "camera/ion/video_ion_alloc.h"
#include "media/dispatcher/packet_dispatcher.h"
#include "media/encode_handler/encoder_message.h"
#include "media/encoder/buffer.h"
#include "media/encoder/ff_audio_encoder.h"
#include "media/encoder/ff_context.h"
#include "media/encoder/mpp_h264_encoder.h"
#include "media/handler/thumbnail_handler.h"
#include "media/media_config.h"
#include "media/message_queue/message_queue.h"
#include "media/motion_detection/motion_detect_handler.h"
#include "media/muxer/camera_file_muxer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <vector>

struct alsa_capture;
struct watermark_info;
template <class T>
class CameraCacheMuxer;

// Camera kinds (video_type).
enum {
    VIDEO_TYPE_ISP = 3,   // front camera: owns the recording file
    VIDEO_TYPE_CIF = 4,   // rear analogue camera: the file's second video track
    VIDEO_TYPE_USB = 5,
};

class EncodeHandler;
typedef void (*record_time_notifier)(EncodeHandler* handler, int seconds);
typedef void (*record_dat_callback)(EncodeHandler* handler, uint8_t* record);

// The bit rates of all recorders, reported to the file-system manager after every change
// (it sizes its write cache from them).
struct TotalBitRate {
    int original_bitrate_ = 0;   // configured rates of all existing recorders
    int current_bitrate_ = 0;    // rates of the recorders whose encoder runs
    std::mutex mtx_;
};
extern TotalBitRate bitrate_statistics;

// The sensor-data record of one main frame: file_dat_info, then 32 reserved zero bytes.
constexpr int kDatPacketSize = 64;

// How long a waiting sender waits while the recorder runs no frame step before it takes
// its command back and gives up (host milliseconds: a loaded machine slows frames, not
// this bound's meaning).
constexpr int kSenderStallMs = 2000;

class EncodeHandler {
public:
    EncodeHandler();
    ~EncodeHandler();
    EncodeHandler(const EncodeHandler&) = delete;
    EncodeHandler& operator=(const EncodeHandler&) = delete;

    // A recorder with init done, or null. ac_dev_id: -1 (no recorder has its own
    // microphone in this system).
    static EncodeHandler* create(int dev_id, int video_type, int usb_type, int w, int h, int fps, int ac_dev_id,
                                 PixelFormat pixel_fmt);
    int init(int dev_id, int video_type, int usb_type, int w, int h, int fps, int ac_dev_id, PixelFormat pixel_fmt);

    // The bit rate of a w x h camera at fps with the current bit-rate factor.
    static int calc_bit_rate(int w, int h, int fps);

    void set_pixel_format(PixelFormat fmt) { h264_config.video_config.fmt = fmt; }
    // The links between the front and the rear recorder; any thread, also while frames
    // flow (the frame threads read them at every frame).
    void add_cif_handler(EncodeHandler* h) { cif_encode_handler.store(h); }
    void add_main_handler(EncodeHandler* h) { main_encode_handler.store(h); }
    void add_usb_handler(EncodeHandler* h) { cif_encode_handler.store(h); }
    EncodeHandler* get_cif_handler() const { return cif_encode_handler.load(); }
    EncodeHandler* get_main_handler() const { return main_encode_handler.load(); }
    // Any thread (the main recorder reads the rear one's when a file starts).
    MPPH264Encoder* get_h264_encoder() const { return m_EncoderView.load(); }
    FFAudioEncoder* get_audio_encoder() { return audio_encoder; }
    PacketDispatcher* get_pkts_dispatcher() { return &pkts_dispatcher; }
    alsa_capture* get_audio_capture() { return audio_capture; }
    bool is_camerafile_ready() const { return camerfile_ready.load(); }
    bool is_audio_enable() const { return audio_enable.load(); }
    void set_enable_audio(bool on) { audio_enable.store(on); }
    pthread_t get_audio_tid() const { return audio_tid.load(); }
    bool get_audio_mute() const { return mute.load(); }
    void set_audio_mute(bool m) { mute.store(m); }
    void set_global_attr(pthread_attr_t* attr) { global_attr = attr; }
    bool is_cache_writing() const { return cameracache != nullptr; }
    MppEncPrepCfg& get_mpp_enc_prepcfg() { return precfg; }
    void reset_mpp_enc_prepcfg() { precfg = MppEncPrepCfg(); }
    void set_file_format(const char* fmt);
    void set_record_dat_cb(record_dat_callback cb) { record_dat_cb = cb; }
    void set_record_time_notify(record_time_notifier cb) { record_time_notify = cb; }
    void set_watermark(watermark_info* w) { watermark = w; }
    const VideoConfig& video_config() const { return h264_config.video_config; }
    int get_video_type() const { return video_type; }
    int get_device_id() const { return device_id; }
    // CPU time this recorder's frame thread spent inside the H.264 encoder (for the
    // benchmark's split of a recording's cost).
    int64_t encoder_cpu_ns() const { return m_EncodeCpuNs.load(); }
    // Frames given to the H.264 encoder, for the same split.
    uint64_t frames_encoded() const { return m_FramesEncoded.load(); }
    // Frames the frame step took but could not encode or pass on (no free output buffer,
    // a coder error), for the camera pipeline's account of lost frames.
    unsigned int frames_dropped() const { return m_FramesDropped.load(); }
    // The path of the file the current job writes, "" when none.
    std::string current_file() const;

    // The frame step (frame thread only). 0 when the frame was handled, skipped or dropped;
    // -1 when a command or a file switch failed.
    int h264_encode_process(const Buffer& input_buf, const PixelFormat& fmt, void* extradata, size_t extradata_size);
    // The main recorder's entry for the rear recorder's packets (rear frame thread).
    void Dispatch(EncodedPacket* pkt);
    int h264_encode_control(int cmd, void* param);
    void get_writeable_edb(BufferData& bd, int& w_index);
    void set_ebd_writeable(int) {}

    // The command queue.
    int send_message(EncoderMessageID id, void* arg1, void* arg2, void* arg3, bool sync,
                     FuncBefWaitMsg* call_func = nullptr);
    // Takes every queued command of this id out (in order) and deletes it, after
    // release_func when given; a waiting sender of such a command is woken with -1.
    // True when at least one was removed.
    bool remove_message_of_id(EncoderMessageID id, void (*release_func)(Message<EncoderMessageID>*) = nullptr);

    // Senders (any thread but the frame thread, except where the system says otherwise).
    // Waiting senders return 0 once their command ran, -1 when it failed, was cancelled
    // or discarded, or when the recorder ran no frame for kSenderStallMs (the command is
    // then taken back). The others return 0, or -1 when nothing could be queued.
    int send_encoder_start();
    int send_encoder_stop();
    int send_encoder_dispatch(EncodedPacket* pkt);
    int send_encoder_cif_start();
    int send_encoder_cif_stop();
    int send_encoder_usb_start();
    int send_encoder_usb_stop();
    int send_cache_data_start(int cache_duration, FFAudioEncoder* audio_enc);
    int send_cache_data_stop();
    int send_record_file_start(FFAudioEncoder* audio_enc);
    int send_next_record_start();
    int send_record_file_stop(FuncBefWaitMsg* call_func = nullptr);
    int send_record_file_switch();
    int send_save_cache_start();
    int send_save_cache_stop();
    int send_collision_start(int type);
    int send_attach_user_mdprocessor(VPUMDProcessor* p, MDAttributes* attr);
    int sync_detach_user_mdprocessor(VPUMDProcessor* p);
    int send_rate_change(VPUMDProcessor* p, int low_frame_rate);
    int send_gen_idr_frame();
    int reset_video_bit_rate();

    static std::atomic<unsigned short> TimeLapseInterval;

private:
    int h264_encoder_ref();
    void h264_encoder_unref();
    int audio_encoder_ref();
    void audio_encoder_unref();
    int h264_audio_encoder_ref();
    void h264_audio_encoder_unref();
    int encode_start_audio_thread();
    void encode_stop_audio_thread();
    static void* video_record_audio(void* arg);
    void IncreaseOneRecord();
    void DecreaseOneRecord();
    void RecordChangeBitRate(int old_rate, int new_rate);
    void RecordResetBitRate(int old_rate, int new_rate);
    void force_idr();
    void release_rear_track();

    int attach_user_mdprocessor(VPUMDProcessor* p, MDAttributes* attr);
    void detach_user_mdprocessor(VPUMDProcessor* p);

    int handle_message(Message<EncoderMessageID>* msg, const struct timeval& now, int fd);
    int start_record_file(FFAudioEncoder* shared_audio);
    void stop_record_file(bool wait);
    int start_cache(int seconds, FFAudioEncoder* shared_audio);
    void stop_cache();
    void stop_save_cache();
    void request_switch(int place);
    bool make_file_name();

    int file_encode_start_job();
    void file_encode_stop_current_job();
    int file_encode_restart_job();

    int encode_frame(const Buffer& input_buf, int fd, EncodedPacket* video, bool stamped);
    int pass_through_frame(const Buffer& input_buf, EncodedPacket* video);
    void dispatch_frame(EncodedPacket* video, EncodedPacket* dat, const struct timeval& now);
    int recorded_seconds(const struct timeval& now);

    int wait_command(CommandWaiter* waiter, FuncBefWaitMsg* call_func);
    int send_waiting(EncoderMessageID id, void* arg1, FuncBefWaitMsg* call_func = nullptr);

    int device_id = -1;
    int video_type = 0;
    int dir_type = 0;
    int usb_type = 0;
    bool collision = false;
    int collision_type = 11;
    MessageQueue<EncoderMessageID>* msg_queue = nullptr;
    alsa_capture* audio_capture = nullptr;
    std::atomic<bool> audio_enable{false};   // read by the own audio thread
    std::atomic<bool> mute{false};   // read by the own audio thread
    std::atomic<pthread_t> audio_tid{0};
    pthread_t process_pid = 0;
    int edb_num = 1;
    std::vector<video_ion> edb_ions;
    struct timeval start_timestamp = {0, 0};
    FFContext* ff_ctx = nullptr;
    MPPH264Encoder* h264_encoder = nullptr;
    FFAudioEncoder* audio_encoder = nullptr;
    PacketDispatcher pkts_dispatcher;
    std::atomic<EncodeHandler*> cif_encode_handler{nullptr};
    std::atomic<EncodeHandler*> main_encode_handler{nullptr};
    CameraFileMuxer* camerafile = nullptr;
    ThumbnailHandler thumbnail_handler;
    bool thumbnail_gen = false;
    CameraCacheMuxer<CameraFileMuxer>* cameracache = nullptr;
    MotionDetectHandler md_handler;
    bool md_ready = false;
    struct timeval pre_frame_time = {0, 0};
    void* extra_data = nullptr;
    size_t extra_data_size = 0;
    bool pkt_accpet = false;
    MppEncPrepCfg precfg = {};
    bool switch_need = false;
    std::atomic<bool> camerfile_ready{false};
    bool small_encodeing = false;
    char filename[128] = {};
    char file_format[8] = {};
    pthread_attr_t* global_attr = nullptr;
    record_time_notifier record_time_notify = nullptr;
    record_dat_callback record_dat_cb = nullptr;
    MediaConfig h264_config = {};
    MediaConfig audio_config = {};
    watermark_info* watermark = nullptr;

    // The file muxer pointer as the rear frame thread reads it in Dispatch, against its
    // deletion on this recorder's frame thread.
    mutable std::mutex m_FileMutex;
    // Frame steps started, and whether one runs now: a waiting sender's sign of life.
    std::atomic<uint64_t> m_FrameSteps{0};
    std::atomic<bool> m_InStep{false};
    std::atomic<int64_t> m_EncodeCpuNs{0};
    std::atomic<uint64_t> m_FramesEncoded{0};
    std::atomic<unsigned int> m_FramesDropped{0};
    // h264_encoder as other threads may read it.
    std::atomic<MPPH264Encoder*> m_EncoderView{nullptr};
    // Rear packets were dropped since the last one that reached the file (under m_FileMutex).
    bool m_RearFramesLost = false;
    // A file job that begins at this camera's key frame has not yet been given that frame:
    // the writer would drop a rear packet queued before it, key frame or not.
    std::atomic<bool> m_AwaitMainKey{false};
    // The file job failed to open its output; reported once per failure.
    bool m_JobFailSeen = false;
};
