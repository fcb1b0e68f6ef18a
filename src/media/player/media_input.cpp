#include "media/player/media_input.h"

#include "media/muxer/fs_avio.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

const char kMediaInputFormats[] = "mov,mp4,m4a,3gp,3g2,mj2,wav";

namespace {
// Every further file a demuxer would open (playlist entries, external references) comes
// here and is refused.
int refuse_nested_open(AVFormatContext* s, AVIOContext** pb, const char* url, int, AVDictionary**) {
    *pb = nullptr;
    av_log(s, AV_LOG_ERROR, "refused to open %s from inside a media file\n", url);
    return AVERROR(EPERM);
}
}  // namespace

int media_input_open(AVFormatContext** ic, const char* path, const AVIOInterruptCB* interrupt) {
    *ic = nullptr;
    AVIOContext* pb = nullptr;
    if (int err = fs_avio_open(&pb, path, AVIO_FLAG_READ); err < 0) return err;
    AVFormatContext* s = avformat_alloc_context();
    if (!s) {
        fs_avio_closep(&pb);
        return AVERROR(ENOMEM);
    }
    s->pb = pb;
    s->io_open = refuse_nested_open;
    if (interrupt) s->interrupt_callback = *interrupt;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", kMediaInputFormats, 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int err = avformat_open_input(&s, path, nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        // The context is freed by the failed open; the reader is ours.
        fs_avio_closep(&pb);
        return err;
    }
    *ic = s;
    return 0;
}

void media_input_close(AVFormatContext** ic) {
    if (!ic || !*ic) return;
    AVIOContext* pb = (*ic)->pb;
    avformat_close_input(ic);
    fs_avio_closep(&pb);
}
