/*
 * Cuts a running packet stream into files limited by time or frame count, and keeps a window of
 * recent packets for events. push_packet may drop a packet or give it a substitute time before it
 * is queued; on the writing side muxer_write_collision_packet maintains the window and passes
 * packets to the free or time-lapse writer. is_frame_overduration clears run_recording when a file
 * is full, after which packets can be put back for the next file. The start time joins the two:
 * the first key frame written sets it and the length test reads it.
 */
#include "media/muxer/camera_file_muxer.h"

#include <cstdio>

extern "C" {
#include <libavutil/mem.h>
}

namespace {
// The empty style header of the data track's text encoder.
constexpr int kSubtitleHeaderSize = 265;
constexpr int64_t kRetryAfterFailureUs = 1000000;

int64_t to_us(const struct timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }

struct timeval from_us(int64_t us) {
    struct timeval t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
}

bool is_zero(const struct timeval& t) { return t.tv_sec == 0 && t.tv_usec == 0; }

// Milliseconds from a to b as the window and the length test count them.
int64_t diff_ms(const struct timeval& b, const struct timeval& a) {
    // Negative when b is earlier. The microsecond part is truncated by itself, so from 1.9995 s to
    // 2.0 s gives 1000 - 999 = 1.
    return (static_cast<int64_t>(b.tv_sec) - a.tv_sec) * 1000 + (b.tv_usec - a.tv_usec) / 1000;
}

bool is_key(const EncodedPacket* pkt) { return (pkt->av_pkt.flags & AV_PKT_FLAG_KEY) != 0; }

bool is_video_like(const EncodedPacket* pkt) {
    return pkt->type == VIDEO_PACKET || pkt->type == CIF_PACKET || pkt->type == USB_PACKET;
}
}  // namespace

CameraFileMuxer::CameraFileMuxer() {
    snprintf(class_name, sizeof class_name, "CameraFileMuxer");
    set_out_format("mp4");
    direct_piece = true;
    exit_id = MUXER_NORMAL_EXIT;
    collision_pkts = new PacketList();
}

CameraFileMuxer::~CameraFileMuxer() {
    // The jobs end first because writing uses the packet list freed below.
    stop_all_jobs();
    std::lock_guard<std::mutex> lock(collision_pkts_mutex);
    if (!collision_pkts->empty())
        printf("in %s, remain %u packets\n", "~CameraFileMuxer", static_cast<unsigned>(collision_pkts->size()));
    for (EncodedPacket* pkt : *collision_pkts) pkt->unref();
    delete collision_pkts;
    collision_pkts = nullptr;
}

CameraFileMuxer* CameraFileMuxer::create() {
    CameraFileMuxer* m = new CameraFileMuxer();
    if (m->init() != 0) {
        delete m;
        return nullptr;
    }
    return m;
}

struct timeval CameraFileMuxer::rec_start() const {
    std::lock_guard<std::mutex> lock(m_RecStartMutex);
    return rec_start_timeval;
}

void CameraFileMuxer::set_rec_start(const struct timeval& t) {
    std::lock_guard<std::mutex> lock(m_RecStartMutex);
    rec_start_timeval = t;
}

bool CameraFileMuxer::is_frame_overduration(struct timeval& now) {
    // A failed job is reported full one second after it is first seen here, which spaces out the
    // retries; a clock that stepped back ends the wait at once.
    if (job_failed()) {
        int64_t t = to_us(now);
        if (!m_FailSeen) {
            m_FailSeen = true;
            m_FailSeenUs = t;
            return false;
        }
        if (t - m_FailSeenUs < kRetryAfterFailureUs && t >= m_FailSeenUs) return false;
        m_FailSeen = false;
        run_recording.store(false);
        return true;
    }
    m_FailSeen = false;
    // Between a stop and the next job's start the limits are still the old file's: not full.
    if (!processor_ready.load()) return false;
    struct timeval start = rec_start();
    bool full;
    // In time-lapse, or before a start time is set, frames are counted instead: a limit of 300 is
    // reached at 299, a limit of 0 never.
    if (timelapse_file.load() || start.tv_sec == 0) {
        int limit = max_isp_video_frames.load();
        full = limit > 0 && isp_video_frames.load() >= limit - 1;
    } else {
        // Full from 60000 ms on. The cast turns a negative difference, as after a clock set back,
        // into a huge value, so that ends the file too.
        full = static_cast<uint64_t>(diff_ms(now, start)) > 59999;
    }
    if (full) {
        run_recording.store(false);
        set_rec_start({0, 0});
    }
    return full;
}

// Mode 0 does not switch an active mode straight off: it becomes 4, in which push_packet carries
// on from the substitute time until reset_lbr_time clears it. Returns whether the mode changed.
bool CameraFileMuxer::set_low_frame_rate(uint32_t mode, const struct timeval& t) {
    std::lock_guard<std::mutex> lock(m_LbrMutex);
    uint32_t old = low_frame_rate_mode.load();
    if (mode != 0) {
        if (old == 0) lbr_pre_timeval = t;
        low_frame_rate_mode.store(mode);
    } else if (old != 0) {
        low_frame_rate_mode.store(4);
    }
    return low_frame_rate_mode.load() != old;
}

void CameraFileMuxer::reset_lbr_time() {
    std::lock_guard<std::mutex> lock(m_LbrMutex);
    if (low_frame_rate_mode.load() == 0) return;
    lbr_pre_timeval = {0, 0};
    real_pre_timeval = {0, 0};
    low_frame_rate_mode.store(0);
}

void CameraFileMuxer::set_real_time(const struct timeval& t) {
    std::lock_guard<std::mutex> lock(m_LbrMutex);
    real_pre_timeval = t;
}

void CameraFileMuxer::push_packet(EncodedPacket* pkt) {
    uint32_t mode = low_frame_rate_mode.load();
    if (mode != 0 && pkt->type == AUDIO_PACKET) return;
    if (pkt->type != AUDIO_PACKET) {
        std::lock_guard<std::mutex> lock(m_LbrMutex);
        const struct timeval t = pkt->time_val;
        if (mode != 0) {
            // With bit 1 set only key frames go on; a dropped frame still gets the current
            // substitute time, or its own if there is none yet.
            if ((mode & 1) && !is_key(pkt)) {
                pkt->lbr_time_val = is_zero(lbr_pre_timeval) ? t : lbr_pre_timeval;
                return;
            }
            // Advances by the real gap since the last main video packet: substitute time 100.000
            // s, real times 160.000 s and then 160.033 s, give 100.033 s.
            if (mode & 4) {
                lbr_pre_timeval = from_us(to_us(lbr_pre_timeval) + to_us(t) - to_us(real_pre_timeval));
            } else if (is_zero(lbr_pre_timeval)) {
                lbr_pre_timeval = t;
            } else {
                // A gap under one frame period takes the real time, a longer one moves on by a
                // single period: at 30 fps, 20 ms gives 600 and takes t, while 1000 ms gives 30000
                // and adds 33333 us.
                int64_t d = diff_ms(t, lbr_pre_timeval);
                int r = video_sample_rate;
                if (r <= 0 || d * r < 1000)
                    lbr_pre_timeval = t;
                else
                    lbr_pre_timeval = from_us(to_us(lbr_pre_timeval) + 1000000 / r);
            }
            pkt->lbr_time_val = lbr_pre_timeval;
        }
        if (pkt->type == VIDEO_PACKET) real_pre_timeval = t;
    }
    CameraMuxer::push_packet(pkt);
}

int CameraFileMuxer::init_muxer_processor(MuxProcessor* p) {
    // Until this file's first key frame sets the start time, is_frame_overduration goes by the
    // frame count.
    set_rec_start({0, 0});
    return CameraMuxer::init_muxer_processor(p);
}

int CameraFileMuxer::muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt) {
    switch (pkt->type) {
    case VIDEO_PACKET:
        if (!p->got_first_video) {
            // A file begins at a key frame: what comes before one cannot be decoded.
            if (!is_key(pkt)) {
                pkt->unref();
                return 0;
            }
            p->v_first_timeval = pkt->time_val;
            p->got_first_video = true;
            // The start time is shared by the whole muxer, so a file already closing must not
            // overwrite it.
            if (!p->closing) set_rec_start(pkt->time_val);
        }
        break;
    case CIF_PACKET:
        // The rear track likewise starts at its first key frame after the main camera's.
        if (!p->got_first_video_cif && p->got_first_video && is_key(pkt)) {
            p->v_first_timeval_cif = pkt->time_val;
            p->got_first_video_cif = true;
        }
        break;
    case USB_PACKET:
        if (!p->got_first_video_usb) {
            p->v_first_timeval_usb = pkt->time_val;
            p->got_first_video_usb = true;
        }
        break;
    case AUDIO_PACKET:
        if (!p->got_first_audio) {
            p->audio_first_index = pkt->audio_index;
            p->got_first_audio = true;
        }
        break;
    default:
        break;
    }
    return CameraMuxer::muxer_write_free_packet(p, pkt);
}

// In the collision state the list is a queue: the new packet goes in at the back and the oldest
// goes to the file, and calls with a null pkt drain it. Otherwise the list is a window of recent
// packets, the new packet is also written directly, and a null pkt does nothing.
int CameraFileMuxer::muxer_write_collision_packet(MuxProcessor* p, EncodedPacket* pkt, bool end_of_job) {
    std::lock_guard<std::mutex> lock(collision_pkts_mutex);
    if (end_of_job) return 1;
    if (collision_state.load() && !p->closing) {
        if (!run_recording.load()) {
            if (pkt) requeue_packet(pkt);
            return 0;
        }
        if (pkt) collision_pkts->push_back(pkt);
        if (collision_pkts->empty()) {
            // Until the previous file has taken what was queued before the event, more
            // of the window is on its way.
            if (!queue_handed_over(p->job_id)) return 0;
            printf("%s: collision_state: off\n", "muxer_write_collision_packet");
            collision_state.store(false);
            return 0;
        }
        EncodedPacket* head = collision_pkts->front();
        collision_pkts->pop_front();
        return muxer_write_free_packet(p, head);
    }
    if (!pkt) return 0;
    if (!p->closing && !p->timelapse && !run_recording.load()) {
        // Taken just after the file was reported full: it opens the next file instead.
        requeue_packet(pkt);
        return 0;
    }
    // One reference is for the window, the other goes with the packet to the writer.
    pkt->ref();
    collision_pkts->push_back(pkt);
    if (pkt->type == VIDEO_PACKET) collision_last_ts = pkt->time_val;
    EncodedPacket* head = collision_pkts->front();
    // Only a video head moves the base, so an audio head is judged by the last video one. At most
    // one packet leaves per call, and while the base is still zero the head is dropped at once.
    if (head->type == VIDEO_PACKET) collision_base_ts = head->time_val;
    if (diff_ms(collision_last_ts, collision_base_ts) > collision_duration.load() || collision_base_ts.tv_sec == 0) {
        collision_pkts->pop_front();
        head->unref();
    }
    if (p->timelapse) return muxer_write_timelapse_packet(p, pkt);
    return muxer_write_free_packet(p, pkt);
}

// Makes the list start at a main camera key frame, releasing what comes before; false means that
// none was found and the list is now empty.
bool CameraFileMuxer::drop_none_keyframe() {
    std::lock_guard<std::mutex> lock(collision_pkts_mutex);
    while (!collision_pkts->empty()) {
        EncodedPacket* head = collision_pkts->front();
        if (head->type == VIDEO_PACKET && is_key(head)) return true;
        collision_pkts->pop_front();
        head->unref();
    }
    return false;
}

// Audio and the frames between key frames are released here, since they go no further.
int CameraFileMuxer::muxer_write_timelapse_packet(MuxProcessor* p, EncodedPacket* pkt) {
    if (is_video_like(pkt) && is_key(pkt)) return muxer_write_free_packet(p, pkt);
    pkt->unref();
    return 0;
}

bool CameraFileMuxer::init_subtitle_stream(MuxProcessor* p) {
    int f = get_video_encoder()->GetConfig().video_config.frame_rate;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    if (!codec || f <= 0) return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return false;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->codec_id = AV_CODEC_ID_MOV_TEXT;
    c->codec_type = AVMEDIA_TYPE_SUBTITLE;
    c->time_base = AVRational{1, f};
    // avcodec_free_context also frees this header, so it must come from libavutil's allocator.
    c->subtitle_header = static_cast<uint8_t*>(av_mallocz(kSubtitleHeaderSize));
    c->subtitle_header_size = c->subtitle_header ? kSubtitleHeaderSize : 0;
    // The encoder only gives the track its sample description; records are written as
    // they are. Its stream is added only once it opened, since a stream without codec
    // would fail the header of the whole file.
    AVCodecParameters* par = avcodec_parameters_alloc();
    AVStream* st = nullptr;
    if (!par || avcodec_open2(c, codec, nullptr) < 0 || avcodec_parameters_from_context(par, c) < 0 ||
        !(st = avformat_new_stream(p->av_format_context, nullptr)) || avcodec_parameters_copy(st->codecpar, par) < 0) {
        avcodec_parameters_free(&par);
        avcodec_free_context(&c);
        return false;
    }
    avcodec_parameters_free(&par);
    st->time_base = AVRational{1, 1000000};
    // Zero lets the output format choose its own tag for the track.
    st->codecpar->codec_tag = 0;
    p->dat_stream = st;
    // From here on the processor holds the codec context; the failure path above frees it instead.
    p->dat_codec_ctx = c;
    p->dat_tb = c->time_base;
    return true;
}
