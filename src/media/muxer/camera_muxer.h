#pragma once
// The base of the recording engine's muxers. The dispatchers push reference-counted packets
// on the frame and microphone threads; the muxer queues them and one writer thread per job
// stamps and writes them into one libavformat output (an MP4 file for recordings). A job
// runs from init_uri and start_new_job to stop_current_job; the same muxer runs one job
// after another, and the next job may start while the previous one's thread still
// finishes its file.
// Callers: set_encoder before the first job, with encoders that outlive every job; the job
// operations from one thread (the recorder's frame thread); push_packet from any thread.

#include "media/encoded_packet.h"
#include "media/encoder/base_encoder.h"
#include "media/message_queue/message_queue.h"
#include "media/muxer/mp4_index.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

class FFContext;

// The size of the index area reserved after the file type box of every MP4 output.
constexpr int kReservedMoovSize = 0x200000;

// Makes extra_data (the H.264 parameter sets in start-code form) the extradata of the
// stream context's codec context, with the codec id H.264. -1 for null data, else 0.
int copy_extradata(FFContext& ff_ctx, void* extra_data, size_t extra_data_size);

// The output state of one job, owned by the job's thread.
struct MuxProcessor {
    AVFormatContext* av_format_context = nullptr;
    AVStream* audio_avstream = nullptr;
    AVStream* video_avstream = nullptr;
    AVStream* cif_avstream = nullptr;
    AVStream* usb_avstream = nullptr;   // never created
    AVStream* dat_stream = nullptr;
    AVCodecContext* dat_codec_ctx = nullptr;   // the data track's text encoder, owned
    // Time bases the presentation times are computed in (the encoders' codec time bases).
    AVRational video_tb = {0, 1};
    AVRational cif_tb = {0, 1};
    AVRational audio_tb = {0, 1};
    AVRational dat_tb = {0, 1};
    struct timeval v_first_timeval = {0, 0};
    struct timeval v_first_timeval_cif = {0, 0};
    struct timeval v_first_timeval_usb = {0, 0};
    int64_t pre_video_pts = -1;
    int64_t pre_cif_pts = -1;
    int64_t pre_usb_pts = -1;
    int64_t pre_dat_pts = -1;
    uint64_t audio_first_index = 0;
    bool got_first_video = false;
    bool got_first_video_cif = false;
    bool got_first_video_usb = false;
    bool got_first_audio = false;

    bool header_written = false;   // the trailer is due
    std::unique_ptr<Mp4Index> index;   // a recording's index while it is written

    // Latched when the job starts, so that an operation change while the queue is still
    // being written does not change the rules in the middle of a file.
    int job_id = 0;
    bool collision_file = false;
    bool timelapse = false;
    // The job was stopped: it writes what was queued before its stop, whatever the
    // muxer-wide state (which belongs to the next job by then).
    bool closing = false;

    // Data-track write order: the last record waits for the next one, which gives its
    // duration; until the first record is in the file, packets that would start the
    // track with an empty sample wait too.
    AVPacket* held_dat = nullptr;
    bool dat_started = false;
    bool early_hold = false;
    std::vector<std::pair<AVStream*, AVPacket*>> early;
};

// Frees what the record holds besides the output and makes it a fresh job's record.
void mux_processor_reset(MuxProcessor* p);

class CameraMuxer {
public:
    enum MUXER_MSG_ID {
        MUXER_NONE = 0,
        MUXER_START = 1,           // open the output and start writing
        MUXER_NORMAL_EXIT = 2,     // acknowledge at once, write what came before the stop, close
        MUXER_FLUSH_EXIT = 3,      // drop the queue, close the file, then acknowledge
        MUXER_IMMEDIATE_EXIT = 4,  // acknowledge at once, close the file
    };
    using Runnable = void* (*)(void*);
    using PacketList = std::list<EncodedPacket*>;

    CameraMuxer();
    virtual ~CameraMuxer();
    CameraMuxer(const CameraMuxer&) = delete;
    CameraMuxer& operator=(const CameraMuxer&) = delete;

    // The data track: opens its encoder and only then adds its stream to the output (a
    // stream without codec would fail the whole header). The base has none.
    virtual bool init_subtitle_stream(MuxProcessor* p);
    // The writer's entry for every packet it takes (null: nothing was queued); owns pkt.
    virtual int muxer_write_collision_packet(MuxProcessor* p, EncodedPacket* pkt, bool end_of_job) = 0;
    virtual bool drop_none_keyframe() = 0;
    virtual int init();
    virtual void push_packet(EncodedPacket* pkt);
    virtual int init_muxer_processor(MuxProcessor* p);
    virtual void deinit_muxer_processor(MuxProcessor* p);
    // Opens url for writing and writes the header. A recording never opens over an existing
    // file: when the name is taken, the next free second of the same name is used and url
    // is updated. 0 or -1.
    virtual int muxer_write_header(AVFormatContext* oc, std::string& url);
    virtual int muxer_write_tailer(AVFormatContext* oc);
    virtual int muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt);
    // Rescales pkt from pkt->time_base to the stream's and writes it unbuffered.
    virtual int muxer_write_packet(AVFormatContext* oc, AVStream* st, AVPacket* pkt);
    virtual int init_uri(const char* uri, int rate, int collision);
    virtual void stop_current_job();
    virtual void set_encoder(BaseEncoder* video, BaseEncoder* audio, BaseEncoder* cif);

    int start_new_job(pthread_attr_t* attr);
    void sync_jobs_complete();
    void remove_wtid(pthread_t tid);
    std::unique_ptr<Message<MUXER_MSG_ID>> getMessage();
    // The head of the queue (the reference passes to the caller). A job's writer passes its
    // job id: it takes nothing while an earlier job still writes what was queued before
    // that job's stop. With wait, blocks until a packet can be taken or writing is disabled.
    EncodedPacket* wait_pop_packet(bool wait, int job_id = 0);
    EncodedPacket* pop_packet(int job_id = 0) { return wait_pop_packet(false, job_id); }
    void clear_packet_list();
    void free_packet_list();
    void set_packet_list(PacketList* new_list, PacketList** old_list);

    BaseEncoder* get_video_encoder() const {
        MEDIA_REQUIRE(v_encoder);
        return v_encoder;
    }
    BaseEncoder* get_audio_encoder() const { return a_encoder; }
    const char* get_out_format() const { return format; }
    void set_out_format(const char* fmt);
    int getVSampleRate() const { return video_sample_rate; }
    void setMaxVideoNum(int num) { max_video_num = num; }
    // True for a synchronous muxer: packets are written on the pushing thread, not queued.
    bool use_data_async() const { return no_async; }
    void set_async(bool sync) { no_async = sync; }
    void set_exit_id(MUXER_MSG_ID id) { exit_id = id; }
    void set_processor_ready(bool ready) { processor_ready.store(ready); }
    // Recording files flush their index while they are written; benchmarks and tests turn
    // it off to compare. Takes effect at the next job.
    void set_index_flush(bool on) { m_IndexFlush.store(on); }
    void set_video_packet_num(int num);
    int get_video_packet_num();
    int get_packet_num();

    // The current job's output could not be opened (its thread has ended without writing);
    // cleared when the next job starts.
    bool job_failed() const { return m_JobFailed.load(); }
    // The path the current job writes (the name given to init_uri, or the free name used
    // in its place), "" before the output is open.
    std::string current_file() const;

    // The time-lapse condition for a file: not an event file, and the parking time-lapse
    // option while parking or the long-file option while driving.
    static bool timelapse_condition(bool collision_file);

protected:
    static void* muxer_process(void* arg);

    // Puts a packet the writer took back at the head of the queue (it belongs to the next
    // file). The reference passes to the queue; without a queue the packet is released.
    void requeue_packet(EncodedPacket* pkt);
    // False while an earlier job still writes the packets queued before its stop.
    bool queue_handed_over(int job_id);
    // Disables writing and waits for every job thread; a derived destructor calls it first,
    // since the threads call its virtual operations.
    void stop_all_jobs();
    bool is_marker(const EncodedPacket* pkt) const { return pkt == empty_packet; }

    // True while main-camera frames come far apart (a low frame rate): every packet then
    // wakes the writer. The base has none.
    virtual bool main_frames_sparse() const { return false; }

    // Writes one data-track record, or a packet of another track, under the write order.
    int write_ordered(MuxProcessor* p, AVStream* st, AVPacket* pkt, bool is_dat);
    // Writes the held record and the held packets before the trailer.
    void flush_ordered(MuxProcessor* p);

    std::atomic<bool> collision_state{false};
    std::atomic<bool> collision_file{false};
    std::atomic<int> max_isp_video_frames{0};
    std::atomic<int> isp_video_frames{0};
    std::atomic<bool> run_recording{false};
    std::atomic<bool> timelapse_file{false};   // the current job is a time-lapse file
    PacketList* collision_pkts = nullptr;
    std::mutex collision_pkts_mutex;
    BaseEncoder* v_encoder = nullptr;
    BaseEncoder* cif_encoder = nullptr;
    BaseEncoder* a_encoder = nullptr;
    pthread_t write_tid = 0;
    std::list<pthread_t> w_tid_list;
    std::mutex w_tidlist_mutex;
    int video_packet_num = 0;
    PacketList* packet_list = nullptr;
    std::mutex packet_list_mutex;
    std::condition_variable packet_list_cond;
    MessageQueue<MUXER_MSG_ID> msg_queue;
    Runnable run_func = nullptr;
    char format[16] = {};
    bool direct_piece = false;
    int video_sample_rate = 0;
    MUXER_MSG_ID exit_id = MUXER_FLUSH_EXIT;
    int max_video_num = 0;
    bool no_async = false;
    MuxProcessor global_processor;
    std::atomic<bool> processor_ready{false};
    std::condition_variable global_processor_cond;
    char class_name[32] = {};
    std::atomic<bool> write_enable{false};
    EncodedPacket* empty_packet = nullptr;

private:
    struct StopAck {
        bool done = false;
    };

    int start_sync_job();
    void stop_sync_job();
    bool thread_alive(pthread_t tid) const;
    void reap_threads();
    bool has_packet_list();
    void queue_marker(int job_id);
    void remove_markers(int job_id);
    bool may_pop(int job_id) const;
    bool wakes_writer(const EncodedPacket* pkt);
    bool writer_paced_by_frames() const;
    int64_t writer_sleep_ns() const;
    void hand_over_unsignalled();
    void acknowledge(void* ack);
    void set_current_file(const std::string& path);
    void release_list(PacketList* list);

    // Writer steps, on the job's thread.
    int start_job(MuxProcessor* p, Message<MUXER_MSG_ID>* msg);
    void write_until_marker(MuxProcessor* p);
    void finish_output(MuxProcessor* p);

    // The frame rate the writer's wake-ups are paced by before a job has given its own.
    static constexpr int kDefaultFrameRate = 30;

    std::condition_variable w_tid_cond;    // with w_tidlist_mutex: a thread ended, a stop acknowledged
    std::list<pthread_t> m_EndedTids;      // ended job threads not yet joined
    std::deque<int> m_MarkerJobs;          // the job of each stop marker in the queue, in order
    // With packet_list_mutex: a packet was queued without waking the writer, and a final
    // stop waits for the writer to take such packets.
    bool m_Unsignalled = false;
    bool m_HandOverWaited = false;
    int m_PacedRate = kDefaultFrameRate;   // the job's frame rate, which paces the writer
    uint64_t m_Popped = 0;                 // packets and markers the writers have taken
    int m_JobSeq = 0;                      // id of the last job queued by init_uri
    int m_CurrentJob = 0;                  // id of the job write_tid runs
    std::atomic<bool> m_JobFailed{false};
    std::atomic<bool> m_IndexFlush{true};
    mutable std::mutex m_FileMutex;
    std::string m_CurrentFile;
};
