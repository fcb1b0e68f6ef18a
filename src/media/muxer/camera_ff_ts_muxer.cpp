#include "media/muxer/camera_ff_ts_muxer.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
struct Scheme {
    const char* prefix;
    const char* format;
};
// A stream address names one of these; libavformat would open anything it knows (files
// included) for any other text.
const Scheme kSchemes[] = {
    {"rtsp://", "rtsp"},
    {"rtp://", "rtp_mpegts"},
    {"rtmp://", "flv"},
};

std::string av_error(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

bool has_file(const AVFormatContext* oc) { return !(oc->oformat->flags & AVFMT_NOFILE); }

Register_CameraFFTSAlloc g_register_ff;
}  // namespace

// Named in the media library's link options, so that every program that links the library
// keeps this file, and with it the registration above.
extern "C" void camera_ff_ts_registration() {}

CameraFFTSAlloc* CameraFFTSAlloc::Instance() {
    static CameraFFTSAlloc instance;
    return &instance;
}

Register_CameraFFTSAlloc::Register_CameraFFTSAlloc() {
    CameraFFTSAlloc* f = CameraFFTSAlloc::Instance();
    CameraTs::Instance().RegisterFactory(f->Identifier(), f);
}

CameraFFTsMuxer::CameraFFTsMuxer() { snprintf(class_name, sizeof class_name, "CameraFFTsMuxer"); }

CameraFFTsMuxer::~CameraFFTsMuxer() {
    MarkStopping();
    stop_all_jobs();
}

int CameraFFTsMuxer::init_uri(const char* uri, int rate, int) {
    const char* format = nullptr;
    for (const Scheme& s : kSchemes)
        if (uri && strncmp(uri, s.prefix, strlen(s.prefix)) == 0) format = s.format;
    if (!format) {
        fprintf(stderr, "warning, unrecognized uri: %s!\n", uri ? uri : "(null)");
        return -1;
    }
    set_out_format(format);
    return CameraTsMuxer::init_uri(uri, rate, 0);
}

// A stopped stream still sends what it holds; only a peer that takes nothing for the grace
// time (a stalled connection) is cut off, so that the stop returns.
int CameraFFTsMuxer::interrupted(void* opaque) {
    return static_cast<CameraFFTsMuxer*>(opaque)->StoppedFor(kStopGraceMs);
}

int CameraFFTsMuxer::muxer_write_header(AVFormatContext* oc, std::string& url) {
    oc->interrupt_callback.callback = interrupted;
    oc->interrupt_callback.opaque = this;
    av_freep(&oc->protocol_whitelist);
    oc->protocol_whitelist = av_strdup(kProtocolWhitelist);
    av_freep(&oc->url);
    oc->url = av_strdup(url.c_str());
    if (!oc->protocol_whitelist || !oc->url) return -1;
    if (has_file(oc)) {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", kProtocolWhitelist, 0);
        int err = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &options);
        av_dict_free(&options);
        if (err < 0) {
            fprintf(stderr, "Could not open '%s': %s\n", url.c_str(), av_error(err).c_str());
            return -1;
        }
    }
    int ret = avformat_write_header(oc, nullptr);
    if (ret < 0) {
        fprintf(stderr, "Error occurred when opening output file: %s\n", av_error(ret).c_str());
        return -1;
    }
    return 0;
}

int CameraFFTsMuxer::muxer_write_tailer(AVFormatContext* oc) {
    int ret = av_write_trailer(oc);
    if (ret < 0) fprintf(stderr, "muxer_write_tailer failed!!!\n");
    if (has_file(oc)) avio_closep(&oc->pb);
    return ret < 0 ? -1 : 0;
}

int CameraFFTsMuxer::muxer_write_packet(AVFormatContext* oc, AVStream* st, AVPacket* pkt) {
    if (pkt->time_base.num > 0) av_packet_rescale_ts(pkt, pkt->time_base, st->time_base);
    pkt->time_base = st->time_base;
    pkt->stream_index = st->index;
    int ret = av_interleaved_write_frame(oc, pkt);
    if (ret < 0) fprintf(stderr, "Error while writing frame: %s\n", av_error(ret).c_str());
    return ret;
}

void CameraFFTsMuxer::deinit_muxer_processor(MuxProcessor* p) {
    // Opened by libavformat, so closed by it: the base would close a recording's file.
    if (p->av_format_context && has_file(p->av_format_context)) avio_closep(&p->av_format_context->pb);
    CameraMuxer::deinit_muxer_processor(p);
}
