/*
 * Adds live-stream start, stop and error rules to CameraMuxer. init_uri clears the stop stamp and
 * sizes the queue; each packet then passes TakeFirstPackets, which holds output back until a key
 * frame, before the base writes it and KeepError notes a failure. stop_current_job stamps the stop
 * time before the base's own stop, so writers on other threads can see it through the atomic
 * m_StopNs.
 */
#include "media/muxer/camera_ts_muxer.h"

#include <algorithm>
#include <chrono>

namespace {
int64_t host_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CameraTsMuxer::CameraTsMuxer() { exit_id = MUXER_IMMEDIATE_EXIT; }

void CameraTsMuxer::MarkStopping() {
    int64_t none = 0;
    // Succeeds only while the stamp is still 0, so a repeated call keeps the earlier time; the
    // floor of 1 stops a clock reading of 0 from meaning "not stopped".
    m_StopNs.compare_exchange_strong(none, std::max<int64_t>(host_ns(), 1));
}

bool CameraTsMuxer::StoppedFor(int64_t ms) const {
    const int64_t t = m_StopNs.load();
    return t != 0 && host_ns() - t >= ms * 1000000;
}

CameraTsMuxer::~CameraTsMuxer() {
    stop_all_jobs();
    state_.store(kClosed);
}

int CameraTsMuxer::muxer_write_collision_packet(MuxProcessor* p, EncodedPacket* pkt, bool) {
    if (!pkt) return 0;
    return muxer_write_free_packet(p, pkt);
}

int CameraTsMuxer::init_uri(const char* uri, int rate, int) {
    // Cleared before the base starts the job, because WriteCancelled takes a nonzero stamp as a
    // stop.
    m_StopNs.store(0);
    int ret = CameraMuxer::init_uri(uri, rate, 0);
    if (ret == 0) setMaxVideoNum(rate);
    return ret;
}

void CameraTsMuxer::stop_current_job() {
    MarkStopping();
    CameraMuxer::stop_current_job();
    free_packet_list();
}

int CameraTsMuxer::KeepError(int ret) {
    if (ret != 0) fatal_error_.store(ret);
    return ret;
}

// A viewer can only start decoding at a key frame, and the audio track starts with the
// video, so that both begin at the stream's time 0.
bool CameraTsMuxer::TakeFirstPackets(MuxProcessor* p, const EncodedPacket* pkt) {
    switch (pkt->type) {
    case VIDEO_PACKET:
        if (!p->got_first_video) {
            if (!(pkt->av_pkt.flags & AV_PKT_FLAG_KEY)) return false;
            p->v_first_timeval = pkt->time_val;
            p->got_first_video = true;
        }
        return true;
    case AUDIO_PACKET:
        if (!p->got_first_video) return false;
        if (!p->got_first_audio) {
            p->audio_first_index = pkt->audio_index;
            p->got_first_audio = true;
        }
        return true;
    default:
        return true;
    }
}

int CameraTsMuxer::muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt) {
    // The parking and long-file options shape recordings only.
    p->timelapse = false;
    // A refused packet is released here and reported as 0, so waiting for a key frame never counts
    // as an error.
    if (!TakeFirstPackets(p, pkt)) {
        pkt->unref();
        return 0;
    }
    return KeepError(CameraMuxer::muxer_write_free_packet(p, pkt));
}
