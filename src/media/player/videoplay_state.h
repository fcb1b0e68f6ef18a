#pragma once
// The inside of the file player: the state of one playback, its packet and frame queues,
// its clocks, and the operations its five threads share. One playback has
//   - the display thread ("videoplay_thread"): creates the state, shows the pictures at
//     their time, decides the end and reports the time and the end;
//   - the read thread: opens the file and keeps the two packet queues filled;
//   - the video decoder thread ("video_thread"): packets into pictures that stay in the
//     hardware decoder's buffers (a handle each), queued for the display;
//   - the audio decoder thread ("audio_thread"): packets into sample frames;
//   - the audio output thread: sample frames, resampled to the mixer's format, into the
//     mixer in 4,096-byte buffers.
// All five start on one thread attribute (256 KiB of stack). The words the threads poll
// across each other are atomic; a clock is read and written whole under its own lock; a
// queue's contents move under its own lock. Only the entry points (videoplay.h) create and
// end a playback; a state is freed only after all its threads are joined.

#include "media/audio/playback/audio_dev.h"
#include "media/decoder/mpp_decoder.h"
#include "media/player/decoded_buffer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace videoplay {

constexpr int VIDEO_PICTURE_QUEUE_SIZE = 3;
constexpr int SAMPLE_QUEUE_SIZE = 9;
constexpr int FRAME_QUEUE_SIZE = 9;   // the largest ring
constexpr size_t kThreadStackSize = 0x40000;

// Longest sleep of the display thread between two looks at the pictures.
constexpr double REFRESH_RATE = 0.01;
// Pictures later than their time by less than this are shown, not corrected.
constexpr double AV_SYNC_THRESHOLD_MIN = 0.04;
constexpr double AV_SYNC_THRESHOLD_MAX = 0.1;
// A picture longer than this is not repeated to catch up: its delay grows by the lag.
constexpr double AV_SYNC_FRAMEDUP_THRESHOLD = 0.1;
// Clocks further apart than this are not synchronised (a seek, a broken time stamp).
constexpr double AV_NOSYNC_THRESHOLD = 10.0;
constexpr int AUDIO_DIFF_AVG_NB = 20;

enum { AV_SYNC_AUDIO_MASTER = 0, AV_SYNC_VIDEO_MASTER = 1, AV_SYNC_EXTERNAL_CLOCK = 2 };
enum ShowMode { SHOW_MODE_NONE = -1, SHOW_MODE_VIDEO = 0, SHOW_MODE_WAVES = 1, SHOW_MODE_RDFT = 2 };

struct MyAVPacketList {
    AVPacket* pkt = nullptr;   // owned by the entry
    MyAVPacketList* next = nullptr;
    int serial = 0;
};

// A locked FIFO of packets. The counters are written under the lock and may be read
// without it. abort_request is 1 until a decoder starts on the queue.
struct PacketQueue {
    MyAVPacketList* first_pkt = nullptr;
    MyAVPacketList* last_pkt = nullptr;
    std::atomic<int> nb_packets{0};
    std::atomic<int> size{0};   // packet bytes plus one entry's size per packet
    std::atomic<int> abort_request{1};
    std::atomic<int> serial{0};   // raised by every flush marker queued
    std::mutex mutex;
    std::condition_variable cond;
};

// One decoded picture or sample frame in a ring slot.
struct Frame {
    AVFrame* frame = nullptr;
    int serial = 0;
    double pts = 0;        // seconds, NaN when unknown
    double duration = 0;   // seconds
    int64_t pos = -1;      // byte position of its packet
    image_handle vpu_mem_handle = nullptr;   // a picture's buffer; null once shown or released
    int width = 0, height = 0;
    // The decoder's strides and pixel format for this picture, taken when it was queued:
    // the decoder may meet another size while the display shows this one.
    int coded_width = 0, coded_height = 0;
    int format = AV_PIX_FMT_NONE;
    AVRational sar = {0, 1};
    int frame_drops = 0;   // the decoder's early drops when it was queued
};

// A ring of decoded frames with one writer and one reader. The last frame read stays
// (counted as shown) until the next one is read. Its feeding packet queue's abort also
// aborts it.
struct FrameQueue {
    Frame queue[FRAME_QUEUE_SIZE];
    int rindex = 0;
    int windex = 0;
    std::atomic<int> size{0};
    int max_size = 0;
    int keep_last = 0;
    std::atomic<int> rindex_shown{0};
    std::mutex mutex;
    std::condition_variable cond;
    PacketQueue* pktq = nullptr;
    bool ready = false;   // initialised and not yet destroyed
};

// A clock that runs from its last setting. Read and set whole under its lock.
struct Clock {
    double pts = 0;
    double pts_drift = 0;
    double last_updated = 0;
    double speed = 1.0;
    int serial = -1;
    int paused = 0;
    const std::atomic<int>* queue_serial = nullptr;   // the serial it follows
    mutable std::mutex lock;
};

struct Decoder {
    AVPacket* pkt = nullptr;        // the packet being decoded
    bool packet_pending = false;
    PacketQueue* queue = nullptr;
    AVCodecContext* avctx = nullptr;
    MppDecoder* hw = nullptr;       // video: the hardware decoder behind avctx
    int pkt_serial = 0;
    std::atomic<int> finished{0};   // the serial at which it ran dry, 0 otherwise
    std::condition_variable* empty_queue_cond = nullptr;
    int64_t start_pts = AV_NOPTS_VALUE;
    AVRational start_pts_tb = {0, 1};
    int64_t next_pts = AV_NOPTS_VALUE;
    AVRational next_pts_tb = {0, 1};
    bool drain_sent = false;        // audio: the end of the stream went to the decoder
    pthread_t decoder_tid = 0;
};

struct VideoState {
    pthread_t read_tid = 0;
    std::atomic<int> abort_request{0};
    int force_refresh = 0;
    std::atomic<int> paused{0};
    int last_paused = 0;   // the read thread's copy
    int queue_attachments_req = 0;
    std::atomic<int> seek_req{0};
    std::atomic<int> seek_flags{0};
    std::atomic<int64_t> seek_pos{0};
    std::atomic<int64_t> seek_rel{0};
    std::atomic<int> read_pause_return{0};
    std::atomic<AVFormatContext*> ic{nullptr};
    int realtime = 0;

    Clock audclk;
    Clock vidclk;
    Clock extclk;

    FrameQueue pictq;
    image_handle pre_pic = nullptr;   // the picture on screen; the display thread's
    double pre_queued_pts = 0;
    FrameQueue sampq;

    Decoder auddec;
    Decoder viddec;
    MppDecoder video_hw;
    int viddec_width = 0, viddec_height = 0;

    std::atomic<int> audio_stream{-1};
    std::atomic<int> av_sync_type{AV_SYNC_AUDIO_MASTER};
    double audio_clock = 0;
    int audio_clock_serial = -1;
    double audio_diff_cum = 0;
    double audio_diff_avg_coef = 0;
    double audio_diff_threshold = 0;
    int audio_diff_avg_count = 0;
    std::atomic<AVStream*> audio_st{nullptr};
    PacketQueue audioq;
    int audio_hw_buf_size = 0;
    const uint8_t* audio_buf = nullptr;
    uint8_t* audio_buf1 = nullptr;
    unsigned audio_buf_size = 0;
    unsigned audio_buf1_size = 0;
    int audio_buf_index = 0;
    int audio_write_buf_size = 0;
    int audio_volume = 128;
    int muted = 0;
    AudioParams audio_src = {};
    AudioParams audio_tgt = {};
    SwrContext* swr_ctx = nullptr;

    std::atomic<int> frame_drops_early{0};
    std::atomic<int> frame_drops_late{0};
    ShowMode show_mode = SHOW_MODE_VIDEO;
    std::atomic<double> frame_timer{0};   // when the picture on screen was due
    double last_display_time = 0;

    std::atomic<int> video_stream{-1};
    std::atomic<AVStream*> video_st{nullptr};
    PacketQueue videoq;
    std::atomic<double> max_frame_duration{3600.0};
    std::atomic<int> eof{0};
    char* filename = nullptr;
    std::atomic<int> step{0};
    int last_video_stream = -1, last_audio_stream = -1;

    std::condition_variable continue_read_thread;
    pthread_t audio_out_tid = 0;
    std::atomic<int> audio_out_running{0};
    std::atomic<int> pack_read_signaled{0};
    int rga_fd = -1;
    std::atomic<int> action{0};
    // Set once the read thread has ended its loop and reported how: a playback without
    // video ends on the read thread's word, so its FILEERROR comes before the EXIT.
    std::atomic<int> read_ended{0};
    // Pause toggles come from the page, the read and the display thread: one at a time.
    std::mutex pause_mutex;
};

// The one playback's record behind the entry points (videoplay.cpp keeps the pointer to it).
struct sVideoplay_paramate {
    char* filename = nullptr;
    pthread_t tid = 0;                   // the display thread
    std::atomic<char> pthread_run{0};    // 1 while the display thread should run
    VideoState* is = nullptr;            // null until the display thread made it; under the instance lock
};
// Makes the display thread's new state reachable from the entry points.
void publish_state(sVideoplay_paramate* inst, VideoState* is);
// Runs fn with the playback's state (null when there is none) under the instance lock, so
// the state stays while fn looks at it; for tests and benchmarks. fn must not call an
// entry point.
void inspect_state(void (*fn)(VideoState* is, void* arg), void* arg);

// The player's option statics, reset by every videoplay_init (reset_states); the threads
// of a playback read them while an init of another file may reset them.
struct PlayerOptions {
    std::atomic<int> g_max_cache_size{0x100000};
    std::atomic<int> speed{1};
    std::atomic<int> pre_speed{1};
    std::atomic<int> seek_by_bytes{-1};
    std::atomic<int> framedrop{-1};
    std::atomic<int> infinite_buffer{-1};
    std::atomic<int> decoder_reorder_pts{-1};
    std::atomic<int> autoexit{1};
    std::atomic<int> loop{1};
    std::atomic<int64_t> start_time{AV_NOPTS_VALUE};
    std::atomic<int64_t> duration{AV_NOPTS_VALUE};
    std::atomic<int> av_sync_type{AV_SYNC_AUDIO_MASTER};
    std::atomic<int> audio_disable{0};
    std::atomic<int> video_disable{0};
    std::atomic<int> display_disable{0};
    std::atomic<int> show_mode{SHOW_MODE_VIDEO};
    std::atomic<int> genpts{0};
};
PlayerOptions& options();
void reset_states();

// The resume of a reversal (not reset by an init): the position in seconds, whether the
// next playback switches to another video stream, and the video stream the last playback
// opened.
extern std::atomic<double> play_video_start;
extern std::atomic<bool> play_video_switch;
extern std::atomic<int> play_video_stream;

// The attribute every player thread starts on; set up by videoplay_init.
pthread_attr_t* thread_attr();
// Posts a player event to the API channel (TYPE_BROADCAST, second argument 0).
void post_event(int id, intptr_t param);
// Seconds of the clock seam's monotonic time.
double now_seconds();

// Packet queue. put takes the packet's reference (the packet is left blank), also when it
// refuses it (-1 after abort, the packet then released).
AVPacket* flush_packet();
bool is_flush_packet(const AVPacket* pkt);
int packet_queue_init(PacketQueue* q);
int packet_queue_put(PacketQueue* q, AVPacket* pkt);
int packet_queue_put_nullpacket(PacketQueue* q, int stream_index);
void packet_queue_flush(PacketQueue* q);
void packet_queue_abort(PacketQueue* q);
void packet_queue_start(PacketQueue* q);
// Blocks until a packet comes (1, moved into pkt) or the queue is aborted (-1).
int packet_queue_get(PacketQueue* q, AVPacket* pkt, int* serial);
void packet_queue_destroy(PacketQueue* q);

// Frame queue.
int frame_queue_init(FrameQueue* f, PacketQueue* pktq, int max_size, int keep_last);
void frame_queue_destory(FrameQueue* f);   // also on a queue never set up, and twice
void frame_queue_signal(FrameQueue* f);
Frame* frame_queue_peek_writable(FrameQueue* f);
void frame_queue_push(FrameQueue* f);
Frame* frame_queue_peek_readable(FrameQueue* f);
Frame* frame_queue_peek(FrameQueue* f);
Frame* frame_queue_peek_next(FrameQueue* f);
Frame* frame_queue_peek_last(FrameQueue* f);
void frame_queue_next(FrameQueue* f);
int frame_queue_nb_remaining(FrameQueue* f);

// Picture handles: released through their decoder, then the record freed.
void free_image_from_vpu(image_handle handle);
void free_picture(Frame* vp);

// Clocks.
void init_clock(Clock* c, const std::atomic<int>* queue_serial);
void set_clock_at(Clock* c, double pts, int serial, double time);
void set_clock(Clock* c, double pts, int serial);
double get_clock(const Clock* c);
int clock_serial(const Clock* c);
int get_master_sync_type(VideoState* is);
double get_master_clock(VideoState* is);
double compute_target_delay(double delay, VideoState* is);
double vp_duration(VideoState* is, const Frame* vp, const Frame* nextvp);
int synchronize_audio(VideoState* is, int nb_samples);
void update_audio_clk(VideoState* is, int bytes);

// Pause and step.
void stream_toggle_pause(VideoState* is);
void toggle_pause(VideoState* is);
void step_to_next_frame(VideoState* is);
void stream_seek_time(VideoState* is, double incr);

// The state's life.
VideoState* vpu_player_main(const char* filename);
AVIOInterruptCB interrupt_callback_of(VideoState* is);   // ends blocking reads once closing
void stream_close(VideoState* is);
void do_exit(VideoState* is);

// Threads and streams.
void* read_thread(void* arg);
void* audio_refresh_thread(void* arg);
void* videoplay_thread(void* arg);
int stream_component_open(VideoState* is, int stream_index);
void stream_component_close(VideoState* is, int stream_index);
int decoder_decode_frame(VideoState* is, Decoder* d, AVFrame* frame, image_handle handle);
// An audio stream's length in units of tb (one over its sample rate), -1 when unknown.
int64_t audio_duration_in_samples(const AVStream* st, AVRational tb);
// The decoder's early drop of a late picture (pts in the stream's time base).
bool video_frame_is_late(VideoState* is, int64_t pts);

// Display.
int display_rotation();
int display(int rga_fd, int fd, int w, int h, int stride_w, int stride_h, int fmt);
void videoplay_set_fb_black();

}  // namespace videoplay
