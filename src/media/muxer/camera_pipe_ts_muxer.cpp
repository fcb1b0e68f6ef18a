/*
 * Feeds a live H.264 and audio stream to a reading program through two FIFOs. init_uri opens both
 * and queues a job with the base muxer; the job's header step sends the parameter sets, and each
 * later video or audio packet becomes one record. Both paths end in WriteRecord and share the two
 * descriptors, which stay open until the destructor has stopped the jobs.
 */
#include "media/muxer/camera_pipe_ts_muxer.h"

#include "board/clock.h"
#include "media/encoder/h264_startcode.h"
#include "media/muxer/live_pipe.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kPipePrefix = 7;   // "pipe://"
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// Shifting an unsigned copy fixes the byte order on any host: 300 (0x12C) becomes 2C 01 00 00.
void put_le32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// 4 for 00 00 00 01 at p, else 3 (p is where find_h264_startcode reported a code).
int start_code_length(const uint8_t* p, const uint8_t* end) {
    // The length test comes first so that p[3] is not read past the end; 00 00 01 67 fails on p[2]
    // and gives 3.
    return end - p >= 4 && p[2] == 0 && p[3] == 1 ? 4 : 3;
}

Register_CameraPipeTSAlloc g_register_pipe;
}  // namespace

// Named in the media library's link options, so that every program that links the library
// keeps this file, and with it the registration above.
extern "C" void camera_pipe_ts_registration() {}

CameraPipeTSAlloc* CameraPipeTSAlloc::Instance() {
    static CameraPipeTSAlloc instance;
    return &instance;
}

Register_CameraPipeTSAlloc::Register_CameraPipeTSAlloc() {
    CameraPipeTSAlloc* f = CameraPipeTSAlloc::Instance();
    CameraTs::Instance().RegisterFactory(f->Identifier(), f);
}

CameraPipeTsMuxer::CameraPipeTsMuxer() { snprintf(class_name, sizeof class_name, "CameraPipeTsMuxer"); }

// Jobs stop before the descriptors close, since a running job still writes to them. Stopping here,
// not only in a base destructor, also keeps this class's overrides reachable meanwhile.
CameraPipeTsMuxer::~CameraPipeTsMuxer() {
    stop_all_jobs();
    ClosePipe(ext_video_fd_);
    ClosePipe(ext_audio_fd_);
}

int CameraPipeTsMuxer::OpenLivePipe(const char* video_path) {
    ext_video_fd_ = OpenPipe(video_path);
    ext_audio_fd_ = ext_video_fd_ >= 0 ? OpenPipe(kAudioPath) : -1;
    if (ext_video_fd_ >= 0 && ext_audio_fd_ >= 0) return 0;
    state_.store(kClosed);
    ClosePipe(ext_video_fd_);
    ClosePipe(ext_audio_fd_);
    return -1;
}

int CameraPipeTsMuxer::init_uri(const char* uri, int rate, int) {
    // Only the FIFO the reading program knows: a path taken from the URI could be anything.
    if (!uri || strcmp(uri, kVideoUri) != 0) {
        fprintf(stderr, "live pipe uri %s refused, only %s\n", uri ? uri : "(null)", kVideoUri);
        return -1;
    }
    // An open video descriptor means the muxer is already in use, so a second call fails without
    // touching the running pipes. Skipping the prefix leaves the path with its leading slash.
    if (ext_video_fd_ >= 0 || OpenLivePipe(uri + kPipePrefix) != 0) return -1;
    char job_uri[256];
    // Descriptors 5 and 6 give "pipe:5&6".
    snprintf(job_uri, sizeof job_uri, "pipe:%d&%d", ext_video_fd_, ext_audio_fd_);
    // Set before the base class gets the job, so that the job starts out waiting for the reader.
    state_.store(kWaiting);
    set_out_format("h264");
    return CameraTsMuxer::init_uri(job_uri, rate, 0);
}

int CameraPipeTsMuxer::muxer_write_header(AVFormatContext* oc, std::string&) {
    for (unsigned i = 0; oc && i < oc->nb_streams; ++i) {
        const AVCodecParameters* par = oc->streams[i]->codecpar;
        if (par->codec_id != AV_CODEC_ID_H264 || !par->extradata || par->extradata_size <= 0) continue;
        struct timeval now;
        board_gettimeofday(&now);
        if (PipeWriteSpsPps(par->extradata, static_cast<size_t>(par->extradata_size), now) == 0) return 0;
    }
    fprintf(stderr, "Error: could not get the sps pps info\n");
    return -1;
}

// The reader cannot decode without both parameter sets, so a header without them fails
// rather than start a stream nobody can show.
int CameraPipeTsMuxer::PipeWriteSpsPps(const uint8_t* spspps, size_t spspps_size, const struct timeval& time) {
    if (!spspps || spspps_size == 0) return -1;
    const uint8_t* end = spspps + spspps_size;
    const uint8_t* p = find_h264_startcode(spspps, end);
    bool sps = false, pps = false;
    // Each pass handles one NAL unit, from its start code up to the next one or the end. The type
    // is the low five bits of the first byte: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS). Other types
    // are skipped.
    while (p < end) {
        const uint8_t* nal = p + start_code_length(p, end);
        if (nal >= end) break;
        const uint8_t* next = find_h264_startcode(nal, end);
        const int type = nal[0] & 0x1F;
        if (type == kNalSps || type == kNalPps) {
            if (WriteRecord(ext_video_fd_, time, p, static_cast<int32_t>(next - p)) != 0) return -1;
            (type == kNalSps ? sps : pps) = true;
        }
        p = next;
    }
    return sps && pps ? 0 : -1;
}

// A record takes up to three writes on the FIFO, so two threads must not call this for the same
// descriptor at once. A size of 0 sends the header alone.
int CameraPipeTsMuxer::WriteRecord(int fd, const struct timeval& time, const uint8_t* data, int32_t size) {
    // Fixed 32-bit fields, whatever this host's timeval holds.
    uint8_t stamp[8], length[4];
    put_le32(stamp, static_cast<int32_t>(time.tv_sec));
    put_le32(stamp + 4, static_cast<int32_t>(time.tv_usec));
    put_le32(length, size);
    auto cancelled = [this] { return WriteCancelled(); };
    if (pipe_write(fd, stamp, sizeof stamp, cancelled) != 0) return -1;
    if (pipe_write(fd, length, sizeof length, cancelled) != 0) return -1;
    if (size > 0 && pipe_write(fd, data, static_cast<size_t>(size), cancelled) != 0) return -1;
    return 0;
}

// Types other than video and audio leave fd at -1 and write nothing. The packet is released on
// every path, but only after the write, which reads its data in place.
int CameraPipeTsMuxer::muxer_write_free_packet(MuxProcessor*, EncodedPacket* pkt) {
    int fd = -1;
    struct timeval time = {0, 0};
    if (pkt->type == VIDEO_PACKET) {
        fd = ext_video_fd_;
        time = pkt->time_val;
    } else if (pkt->type == AUDIO_PACKET) {
        fd = ext_audio_fd_;
        board_gettimeofday(&time);
    }
    int ret = 0;
    if (fd >= 0 && pkt->av_pkt.size > 0) ret = WriteRecord(fd, time, pkt->av_pkt.data, pkt->av_pkt.size);
    pkt->unref();
    return KeepError(ret);
}
