#pragma once
// The base of the live-stream muxers: a muxer whose one job is a stream rather than a file.
// Its queue holds at most one second of video, a stop leaves at once and drops what is
// queued, and the first failed write is kept, so that the live handler stops the stream
// at its next frame. A live stream is never a time-lapse file: packets are timed by the
// encoder's frame rate, from the stream's first key frame on.
// The state is written by the live handler's control thread and read by the frame thread.
// Derived muxers call stop_all_jobs first in their destructors (base rule).

#include "media/muxer/camera_muxer.h"

#include <atomic>
#include <cstdint>

class CameraTsMuxer : public CameraMuxer {
public:
    enum State {
        kWaiting = 0,   // a pipe stream before its first start request
        kRunning = 1,
        kPausing = 2,
        kClosed = 3,    // its pipes could not be opened, or it is being destroyed
    };

    CameraTsMuxer();
    ~CameraTsMuxer() override;

    // Writes a queued packet at once; the end-of-job call has nothing to write.
    int muxer_write_collision_packet(MuxProcessor* p, EncodedPacket* pkt, bool end_of_job) override;
    bool drop_none_keyframe() override { return true; }
    int muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt) override;
    // The base's job start with no event window; the queue then holds rate video packets.
    int init_uri(const char* uri, int rate, int type) override;
    // The base's stop, then the queue is dropped. A writer that waits on its output gives up.
    void stop_current_job() override;
    // True for a stream whose packets flow only once an outside program asks for them.
    virtual bool StartByOutside() const { return false; }

    bool Running() const { return state_.load() == kRunning; }
    void SetRunning() { state_.store(kRunning); }
    void SetPausing() { state_.store(kPausing); }
    int State() const { return state_.load(); }
    int Error() const { return fatal_error_.load(); }

protected:
    // The stop of the job or the muxer's destruction has begun: outputs stop waiting.
    bool WriteCancelled() const { return m_StopNs.load() != 0 || !write_enable.load(); }
    // The stop began at least ms ago (host time): what still writes then is cut off.
    bool StoppedFor(int64_t ms) const;
    // Notes the start of a stop or of the destruction (the first one counts).
    void MarkStopping();
    // Keeps a failed write's result.
    int KeepError(int ret);

    std::atomic<int> state_{kRunning};
    std::atomic<int> fatal_error_{0};

private:
    // Drops what precedes the first key frame and notes the first packets' times.
    bool TakeFirstPackets(MuxProcessor* p, const EncodedPacket* pkt);

    std::atomic<int64_t> m_StopNs{0};   // host monotonic time the stop began, 0 before
};
