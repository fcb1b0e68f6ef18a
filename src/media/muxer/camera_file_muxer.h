#pragma once
// The muxer of the recording files: one job per file, in the reserved-index MP4 layout,
// with a data track of one 64-byte sensor record per main camera frame. It keeps the last
// 5,000 ms of written packets so that an event file can begin before its event, answers
// the recorder's file-length test on every frame, writes time-lapse files (key frames
// only) and stamps packets while the recorder encodes at a reduced rate.
// The recorder calls is_frame_overduration, the low-frame-rate calls and push_packet on its
// frame thread (the rear camera's packets come through the same dispatcher).

#include "media/muxer/camera_muxer.h"

#include <mutex>

class CameraFileMuxer : public CameraMuxer {
public:
    CameraFileMuxer();
    ~CameraFileMuxer() override;

    // A new muxer with init done, or null.
    static CameraFileMuxer* create();

    bool getReady() const { return processor_ready.load(); }
    // Capture time of the current file's first written main video frame; zero before it.
    struct timeval rec_start() const;
    void set_duration(int seconds) { collision_duration.store(seconds * 1000); }

    // True when the current file is full: 60,000 ms after its first written video frame,
    // or frame-counted (time-lapse files, and files with no video written yet) once the
    // job's frame limit is reached. A job whose output could not be opened reports full a
    // second after the recorder first asks, so that the file is tried again.
    bool is_frame_overduration(struct timeval& now);
    bool is_low_frame_rate() const { return low_frame_rate_mode.load() != 0; }
    bool set_low_frame_rate(uint32_t mode, const struct timeval& t);
    void reset_lbr_time();
    void set_real_time(const struct timeval& t);

    void push_packet(EncodedPacket* pkt) override;
    int init_muxer_processor(MuxProcessor* p) override;
    int muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt) override;
    int muxer_write_collision_packet(MuxProcessor* p, EncodedPacket* pkt, bool end_of_job) override;
    bool drop_none_keyframe() override;
    int muxer_write_timelapse_packet(MuxProcessor* p, EncodedPacket* pkt);
    bool init_subtitle_stream(MuxProcessor* p) override;

protected:
    bool main_frames_sparse() const override { return is_low_frame_rate(); }

private:
    void set_rec_start(const struct timeval& t);

    std::atomic<uint32_t> low_frame_rate_mode{0};
    struct timeval lbr_pre_timeval = {0, 0};
    struct timeval real_pre_timeval = {0, 0};
    std::mutex m_LbrMutex;                 // the stamping state: main and rear frame threads
    struct timeval rec_start_timeval = {0, 0};
    mutable std::mutex m_RecStartMutex;    // rec_start_timeval: frame thread and writer
    std::atomic<int> collision_duration{5000};
    struct timeval collision_base_ts = {0, 0};   // under collision_pkts_mutex
    struct timeval collision_last_ts = {0, 0};
    bool m_FailSeen = false;               // frame thread: when a failed open was first seen
    int64_t m_FailSeenUs = 0;
};
