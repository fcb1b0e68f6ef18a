// The output side of CameraMuxer: a job's libavformat output with one stream per encoder
// and the data track, its header and trailer, and the presentation times of the packets.

#include "media/encoder/ff_context.h"
#include "media/muxer/camera_muxer.h"
#include "media/muxer/fs_avio.h"
#include "media/muxer/recording_name.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
// A name met on the card moves on by up to this many seconds before the open gives up.
constexpr int kMaxNameSteps = 60;

std::string av_error(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

int frame_rate(BaseEncoder* enc) { return enc->GetConfig().video_config.frame_rate; }

// A new output stream described by an encoder's stream context; tb receives the time base
// its packets' times are computed in.
AVStream* copy_stream(AVFormatContext* oc, BaseEncoder* enc, AVRational* tb) {
    FFContext* ff = static_cast<FFContext*>(enc->GetHelpContext());
    if (!ff || !ff->GetAVCodecContext()) return nullptr;
    AVCodecContext* c = ff->GetAVCodecContext();
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st) {
        printf("Call avformat_new_stream function failed\n");
        return nullptr;
    }
    st->time_base = c->time_base;
    if (avcodec_parameters_from_context(st->codecpar, c) < 0)
        fprintf(stderr, "Failed to copy context from input to output stream codec context\n");
    st->codecpar->codec_tag = 0;
    *tb = c->time_base;
    return st;
}

// pts = e x r / 1,000,000 with e the microseconds since the track's first capture time
// (none before it), made to increase where capture times do not.
int64_t stamp_pts(const struct timeval& t, const struct timeval& first, int r, int64_t* pre) {
    int64_t e = (static_cast<int64_t>(t.tv_sec) - first.tv_sec) * 1000000 + (t.tv_usec - first.tv_usec);
    if (e < 0) e = 0;
    int64_t pts = e * r / 1000000;
    if (pts <= *pre) pts = *pre + 1;
    *pre = pts;
    return pts;
}

bool wants_reserved_index(const AVOutputFormat* fmt) {
    return strcmp(fmt->name, "mp4") == 0 || strcmp(fmt->name, "mov") == 0;
}

// Writes one packet and, for a recording, enters what the writer put into the file (from
// the output's position around the write) in the job's index.
int write_indexed(CameraMuxer* m, MuxProcessor* p, AVStream* st, AVPacket* pkt) {
    AVFormatContext* oc = p->av_format_context;
    int64_t before = p->index ? avio_tell(oc->pb) : 0;
    int ret = m->muxer_write_packet(oc, st, pkt);
    if (ret >= 0 && p->index) p->index->add(pkt, before, avio_tell(oc->pb));
    return ret;
}
}  // namespace

int copy_extradata(FFContext& ff_ctx, void* extra_data, size_t extra_data_size) {
    if (!extra_data) return -1;
    AVCodecContext* avctx = ff_ctx.GetAVCodecContext();
    MEDIA_REQUIRE(avctx);
    MEDIA_REQUIRE(extra_data_size > 0);
    if (static_cast<size_t>(avctx->extradata_size) != extra_data_size || !avctx->extradata) {
        av_freep(&avctx->extradata);
        avctx->extradata_size = 0;
        avctx->extradata = static_cast<uint8_t*>(av_mallocz(extra_data_size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!avctx->extradata) {
            printf("no memory! %s : %d\n", __func__, __LINE__);
            abort();
        }
        avctx->extradata_size = static_cast<int>(extra_data_size);
    }
    memcpy(avctx->extradata, extra_data, extra_data_size);
    avctx->codec_id = AV_CODEC_ID_H264;
    ff_ctx.SyncStreamParameters();
    return 0;
}

int CameraMuxer::init_muxer_processor(MuxProcessor* p) {
    BaseEncoder* video = get_video_encoder();
    const char* name = format;
    if (strcmp(name, "mkv") == 0) name = "matroska";
    if (strcmp(name, "ts") == 0) name = "mpegts";
    AVFormatContext* oc = nullptr;
    int ret = avformat_alloc_output_context2(&oc, nullptr, name, nullptr);
    if (ret < 0 || !oc) {
        fprintf(stderr, "avformat_alloc_output_context2 failed for %s, ret: %d\n", name, ret);
        return -1;
    }
    p->av_format_context = oc;
    // The track order of every recording: main camera, second camera, audio, data.
    p->video_avstream = copy_stream(oc, video, &p->video_tb);
    if (!p->video_avstream) return -1;
    if (cif_encoder) {
        p->cif_avstream = copy_stream(oc, cif_encoder, &p->cif_tb);
        if (!p->cif_avstream) return -1;
    } else {
        printf("%s: %d: cif_encoder %p\n", __func__, __LINE__, static_cast<void*>(cif_encoder));
    }
    if (a_encoder && a_encoder->GetHelpContext()) {
        p->audio_avstream = copy_stream(oc, a_encoder, &p->audio_tb);
        if (!p->audio_avstream) return -1;
    }
    if (!init_subtitle_stream(p)) p->dat_stream = nullptr;
    p->early_hold = p->dat_stream && !p->timelapse;
    return 0;
}

void CameraMuxer::deinit_muxer_processor(MuxProcessor* p) {
    AVFormatContext* oc = p->av_format_context;
    if (p->dat_codec_ctx) avcodec_free_context(&p->dat_codec_ctx);   // frees its style header too
    if (!oc) return;
    if (!(oc->oformat->flags & AVFMT_NOFILE)) fs_avio_closep(&oc->pb);
    avformat_free_context(oc);
    p->av_format_context = nullptr;
}

int CameraMuxer::muxer_write_header(AVFormatContext* oc, std::string& url) {
    if (oc->oformat->flags & AVFMT_NOFILE) {
        av_freep(&oc->url);
        oc->url = av_strdup(url.c_str());
    } else {
        FileOptions options;
        options.exclusive = true;
        int flags = AVIO_FLAG_WRITE | (direct_piece ? AVIO_FLAG_DIRECT_PIECE : 0);
        int err = fs_avio_open(&oc->pb, url.c_str(), flags, options);
        for (int i = 0; (err == AVERROR(EEXIST) || err == AVERROR(EBUSY)) && i < kMaxNameSteps; ++i) {
            std::string next;
            if (recording_name_next_second(url, &next) != 0) break;
            printf("%s: %s exists, recording into %s\n", class_name, url.c_str(), next.c_str());
            url = next;
            err = fs_avio_open(&oc->pb, url.c_str(), flags, options);
        }
        if (err < 0) {
            fprintf(stderr, "Could not open '%s': %s\n", url.c_str(), av_error(err).c_str());
            return -1;
        }
        av_freep(&oc->url);
        oc->url = av_strdup(url.c_str());
    }
    AVDictionary* options = nullptr;
    if (wants_reserved_index(oc->oformat)) av_dict_set_int(&options, "moov_size", kReservedMoovSize, 0);
    int ret = avformat_write_header(oc, &options);
    av_dict_free(&options);
    if (ret < 0) {
        fprintf(stderr, "Error occurred when opening output file: %s\n", av_error(ret).c_str());
        return -1;
    }
    return 0;
}

int CameraMuxer::muxer_write_tailer(AVFormatContext* oc) {
    // After a failed write (a full or missing card) no index can reach the file; the
    // writer's attempt would only fail on its first seek.
    if (oc->pb && oc->pb->error < 0) {
        fprintf(stderr, "muxer_write_tailer failed!!!\n");
        fprintf(stderr, "'%s' lost its index: %s\n", oc->url ? oc->url : "", av_error(oc->pb->error).c_str());
        return -1;
    }
    if (av_write_trailer(oc) < 0) {
        fprintf(stderr, "muxer_write_tailer failed!!!\n");
        return -1;
    }
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        int err = fs_avio_closep(&oc->pb);
        if (err < 0) {
            fprintf(stderr, "Error closing '%s': %s\n", oc->url ? oc->url : "", av_error(err).c_str());
            return -1;
        }
    }
    return 0;
}

int CameraMuxer::muxer_write_packet(AVFormatContext* oc, AVStream* st, AVPacket* pkt) {
    if (pkt->time_base.num > 0) av_packet_rescale_ts(pkt, pkt->time_base, st->time_base);
    pkt->time_base = st->time_base;
    pkt->stream_index = st->index;
    int ret = av_write_frame(oc, pkt);
    if (ret < 0) fprintf(stderr, "Error while writing frame: %s\n", av_error(ret).c_str());
    return ret;
}

// The data track is a text track, and the MP4 writer puts an empty 2-byte sample into it
// wherever its samples do not touch (comparing times across tracks). So every record
// waits for the next one and is written with the duration up to it; and until the first
// record is written, packets of other tracks with a time past 0 wait, so that the track
// does not begin with an empty sample. The data track's 1/1,000,000 time base is the
// finest of the file, which keeps the other tracks' times below its end.
int CameraMuxer::write_ordered(MuxProcessor* p, AVStream* st, AVPacket* pkt, bool is_dat) {
    if (!p->dat_stream || p->timelapse) return write_indexed(this, p, st, pkt);
    av_packet_rescale_ts(pkt, pkt->time_base, st->time_base);
    pkt->time_base = st->time_base;
    int ret = 0;
    if (is_dat) {
        if (!p->dat_started) {
            p->dat_started = true;
            p->early_hold = false;
            ret = write_indexed(this, p, st, pkt);
            for (auto& e : p->early) {
                write_indexed(this, p, e.first, e.second);
                av_packet_free(&e.second);
            }
            p->early.clear();
            return ret;
        }
        if (p->held_dat) {
            p->held_dat->duration = pkt->dts - p->held_dat->dts;
            ret = write_indexed(this, p, st, p->held_dat);
            av_packet_free(&p->held_dat);
        }
        p->held_dat = av_packet_clone(pkt);
        return ret;
    }
    if (p->early_hold && pkt->dts > 0) {
        if (st != p->video_avstream) {
            AVPacket* copy = av_packet_clone(pkt);
            if (copy) {
                p->early.emplace_back(st, copy);
                return 0;
            }
        }
        // The main camera goes on without a first record: write in plain order.
        p->early_hold = false;
        for (auto& e : p->early) {
            write_indexed(this, p, e.first, e.second);
            av_packet_free(&e.second);
        }
        p->early.clear();
    }
    return write_indexed(this, p, st, pkt);
}

void CameraMuxer::flush_ordered(MuxProcessor* p) {
    if (p->held_dat) {
        // The last record lasts one frame interval.
        p->held_dat->duration = av_rescale_q(1, p->dat_tb, p->dat_stream->time_base);
        write_indexed(this, p, p->dat_stream, p->held_dat);
        av_packet_free(&p->held_dat);
    }
    for (auto& e : p->early) {
        write_indexed(this, p, e.first, e.second);
        av_packet_free(&e.second);
    }
    p->early.clear();
}

int CameraMuxer::muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt) {
    AVPacket* local = av_packet_alloc();
    if (!local) {
        pkt->unref();
        return 0;
    }
    if (!pkt->is_phy_buf && !pkt->av_pkt.buf && pkt->av_pkt.size <= 0) {
        // An encoder's start-up delay gives empty packets: nothing to write.
        av_packet_free(&local);
        pkt->unref();
        return 0;
    }
    if (pkt->is_phy_buf) {
        // A synchronous writer may write straight from the encoder's buffer.
        MEDIA_REQUIRE(!pkt->av_pkt.buf);
        local->data = pkt->av_pkt.data;
        local->size = pkt->av_pkt.size;
        local->flags = pkt->av_pkt.flags;
    } else {
        MEDIA_REQUIRE(pkt->av_pkt.buf);
        if (av_packet_ref(local, &pkt->av_pkt) < 0) {
            fprintf(stderr, "av_packet_ref failed, %s:%d\n", __func__, __LINE__);
            av_packet_free(&local);
            pkt->unref();
            return 0;
        }
    }
    AVStream* st = nullptr;
    bool is_dat = false;
    switch (pkt->type) {
    case VIDEO_PACKET: {
        int r = p->timelapse ? 3 : frame_rate(get_video_encoder());
        int64_t pts = stamp_pts(pkt->time_val, p->v_first_timeval, r, &p->pre_video_pts);
        MEDIA_REQUIRE(pts >= 0);
        if (!p->closing) isp_video_frames.fetch_add(1);
        local->pts = local->dts = pts;
        local->duration = p->timelapse ? 3 : 1;
        local->time_base = p->video_tb;
        st = p->video_avstream;
        break;
    }
    case CIF_PACKET:
        if (cif_encoder && p->cif_avstream && p->got_first_video && p->got_first_video_cif) {
            int r = p->timelapse ? 3 : frame_rate(cif_encoder);
            int64_t pts = stamp_pts(pkt->time_val, p->v_first_timeval_cif, r, &p->pre_cif_pts);
            MEDIA_REQUIRE(pts >= 0);
            local->pts = local->dts = pts;
            local->duration = p->timelapse ? 3 : 1;
            local->time_base = p->cif_tb;
            st = p->cif_avstream;
        }
        break;
    case DAT_PACKET:
        if (p->dat_stream && p->got_first_video) {
            int r = frame_rate(get_video_encoder());
            local->pts = local->dts = stamp_pts(pkt->time_val, p->v_first_timeval, r, &p->pre_dat_pts);
            local->duration = 1;
            local->time_base = p->dat_tb;
            st = p->dat_stream;
            is_dat = true;
        }
        break;
    case AUDIO_PACKET:
        if (a_encoder && p->audio_avstream && p->got_first_video) {
            int64_t n = a_encoder->GetConfig().audio_config.nb_samples;
            local->pts = local->dts = static_cast<int64_t>(pkt->audio_index - p->audio_first_index) * n;
            local->duration = n;
            local->time_base = p->audio_tb;
            st = p->audio_avstream;
        }
        break;
    default:
        break;
    }
    int ret = st ? write_ordered(p, st, local, is_dat) : 0;
    // Between two packets, once a main-camera frame is in the file.
    if (ret >= 0 && st && st == p->video_avstream && p->index)
        p->index->main_packet_written(p->av_format_context, static_cast<int64_t>(pkt->time_val.tv_sec) * 1000000 +
                                                                pkt->time_val.tv_usec);
    av_packet_free(&local);
    pkt->unref();
    return ret;
}
