// The threads that fill and drain the player's queues: the read thread (opens the file,
// chooses the streams, keeps the packet queues filled without reading far ahead, seeks,
// meets the end of the file), the decoder of each stream, and the opening and closing of
// a stream with its threads.

#include "media/player/videoplay_state.h"

#include "board/clock.h"
#include "framework/api/api_types.h"
#include "media/audio/playback/audio_output.h"
#include "media/player/media_input.h"
#include "media/player/videoplay.h"
#include "media/programming_error.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>

extern "C" {
#include <libavutil/dict.h>
}

namespace videoplay {

namespace {

constexpr int MIN_FRAMES = 59;   // per packet queue, beyond which the reader waits

// The buffer starts zeroed and av_strerror gets its size, so the text is terminated and cut to 63
// characters at most.
std::string error_text(int err) {
    char text[64] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The decoders wake the reader once per wait when the queues run low, every time when they
// are empty; the reader's timed waits cover a wake-up that comes before it waits.
void wake_reader_if_low(VideoState* is) {
    // Both queues count together: 8 video and 4 audio packets make 12, so no wake-up. At 10 or
    // fewer the flag decides; wait_for_room clears it before each wait.
    const int n = is->videoq.nb_packets + is->audioq.nb_packets;
    if (n > 10) return;
    if (is->pack_read_signaled == 0 || n == 0) {
        is->continue_read_thread.notify_one();
        is->pack_read_signaled = 1;
    }
}

// Takes the next packet of the current serial; false when the queue was aborted.
bool take_packet(VideoState* is, Decoder* d) {
    AVPacket* pkt = d->pkt;
    for (;;) {
        // Asked before each get, so a reader asleep in wait_for_room is roused before this thread
        // may run out of packets.
        wake_reader_if_low(is);
        if (packet_queue_get(d->queue, pkt, &d->pkt_serial) < 0) return false;
        // The marker run_seek queues after emptying the queue. The codec drops the pictures or
        // sound it still holds, so nothing from before the seek mixes with what follows.
        if (is_flush_packet(pkt)) {
            if (d->hw)
                d->hw->Flush();
            else
                avcodec_flush_buffers(d->avctx);
            d->drain_sent = false;
            // A finished value left standing would end the loop in decoder_decode_frame after one
            // packet, even when that packet gave no frame.
            d->finished = 0;
            // The predicted time falls back to the start time, which is AV_NOPTS_VALUE unless
            // open_audio took one from the stream.
            d->next_pts = d->start_pts;
            d->next_pts_tb = d->start_pts_tb;
            pkt->data = nullptr;
            continue;
        }
        // A packet read before the last flush carries an older serial. With the queue at serial 3,
        // a packet of serial 2 is released and the next one taken.
        if (d->queue->serial == d->pkt_serial) return true;
        av_packet_unref(pkt);
    }
}

// One decode step on the audio decoder with the contract the reader expects of a codec:
// the bytes of pkt taken (0 when a frame of an earlier packet came first, so the packet
// stays pending) or an error; an empty packet drains the decoder, one frame per call.
int decode_audio(Decoder* d, AVFrame* frame, int* got_frame, const AVPacket* pkt) {
    *got_frame = 0;
    // Receiving comes before sending, so frames left from an earlier packet leave in order and the
    // decoder has room for the new one.
    int ret = avcodec_receive_frame(d->avctx, frame);
    if (ret == 0) {
        *got_frame = 1;
        // 0 is less than the packet's size, so decoder_decode_frame keeps the packet pending and
        // offers it again on the next call.
        return 0;
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return ret;
    // The end of the stream. The drain request goes out once; later calls fetch the remaining
    // frames through the receive at the top, until a call gives none and the caller marks the
    // stream finished.
    if (!pkt->data || pkt->size <= 0) {
        if (d->drain_sent) return 0;
        d->drain_sent = true;
        avcodec_send_packet(d->avctx, nullptr);
        if (avcodec_receive_frame(d->avctx, frame) == 0) *got_frame = 1;
        return 0;
    }
    ret = avcodec_send_packet(d->avctx, pkt);
    if (ret == AVERROR_EOF) {
        // Drained before: the decoder takes a new stream once flushed.
        avcodec_flush_buffers(d->avctx);
        d->drain_sent = false;
        ret = avcodec_send_packet(d->avctx, pkt);
    }
    if (ret < 0) return ret;
    ret = avcodec_receive_frame(d->avctx, frame);
    if (ret == 0)
        *got_frame = 1;
    else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        return ret;
    // The packet counts as taken whole even when no frame came out yet, since a decoder may need
    // more input first.
    return pkt->size;
}

// Rewrites the frame's time in samples, so that following times add up without rounding. At 48000
// Hz a pts of 2000 in a 1/1000 time base becomes 96000; with 1024 samples the next frame is
// expected at 97024. A frame without a pts takes that prediction.
void stamp_audio_frame(VideoState* is, Decoder* d, AVFrame* frame) {
    const AVRational tb = {1, frame->sample_rate};
    if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
    else if (d->next_pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(d->next_pts, d->next_pts_tb, tb);
    // With neither a pts nor a prediction the frame stays untimed, and audio_thread passes it on
    // with NAN.
    if (frame->pts == AV_NOPTS_VALUE) return;
    d->next_pts = frame->pts + frame->nb_samples;
    d->next_pts_tb = tb;
    // Sound that runs past its stream's end (shorter than the pictures) can no longer lead:
    // the pictures keep their own pace from here.
    const int64_t length = audio_duration_in_samples(is->audio_st.load(), tb);
    // The switch comes with the frame that reaches the end: for 10 s at 48000 Hz the length is
    // 480000, met by a frame of 1024 samples starting at 478976. An unknown length (-1) switches
    // too.
    if (length < 0 || d->next_pts >= length) is->av_sync_type = AV_SYNC_VIDEO_MASTER;
}

}  // namespace

// The stream's duration counted in units of tb, or -1 for no stream, no known duration or an
// unusable time base, such as one built from a sample rate of 0.
int64_t audio_duration_in_samples(const AVStream* st, AVRational tb) {
    if (!st || st->duration == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0) return -1;
    return av_rescale_q(st->duration, st->time_base, tb);
}

// Feeds packets until a frame comes out. Returns 1 with a frame, 0 when the stream is drained or
// still marked finished, and -1 when the queue was aborted. The handle reaches the hardware
// decoder alone; sound passes null.
int decoder_decode_frame(VideoState* is, Decoder* d, AVFrame* frame, image_handle handle) {
    int got_frame = 0;
    do {
        if (d->queue->abort_request) return -1;
        // A packet not fully used is offered again, unless the queue's serial has moved on since
        // it was taken; then it is given up for one of the new serial.
        if (!d->packet_pending || d->queue->serial != d->pkt_serial) {
            if (!take_packet(is, d)) return -1;
            d->packet_pending = true;
        }
        const AVPacket* pkt = d->pkt;
        int ret;
        if (d->hw) {
            ret = d->hw->DecodeFrame(frame, &got_frame, pkt, handle);
            if (got_frame) {
                // -1 takes FFmpeg's best guess, 0 takes the packet's dts, and another value leaves
                // the pts as the decoder set it.
                if (options().decoder_reorder_pts == -1)
                    frame->pts = frame->best_effort_timestamp;
                else if (!options().decoder_reorder_pts)
                    frame->pts = frame->pkt_dts;
            }
        } else {
            ret = decode_audio(d, frame, &got_frame, pkt);
            if (got_frame) stamp_audio_frame(is, d, frame);
        }
        // A packet that fails to decode is given up and the loop goes on with the next one, so a
        // damaged packet does not end playback.
        if (ret < 0) {
            d->packet_pending = false;
        } else {
            // Cleared so that a packet offered again does not stamp a second frame with the same
            // time. A sound frame without a pts then gets its time from next_pts in
            // stamp_audio_frame.
            d->pkt->pts = d->pkt->dts = AV_NOPTS_VALUE;
            if (pkt->data) {
                // The hardware decoder takes a packet whole, whatever count it returns; for sound
                // the returned bytes decide.
                if (d->hw || ret >= pkt->size) d->packet_pending = false;
            } else if (!got_frame) {
                // The empty packet stays pending while frames still come out, one per call. The
                // first call without a frame ends the drain, and the serial noted here is what
                // streams_finished compares with the queue's.
                d->packet_pending = false;
                d->finished = d->pkt_serial;
            }
        }
    } while (!got_frame && !d->finished);
    return got_frame;
}

// --- decoder threads ---

static void* audio_thread(void* arg) {
    VideoState* is = static_cast<VideoState*>(arg);
    prctl(PR_SET_NAME, "audio_thread", 0, 0, 0);
    AVFrame* frame = av_frame_alloc();
    if (frame) {
        for (;;) {
            const int got = decoder_decode_frame(is, &is->auddec, frame, nullptr);
            if (got < 0) break;
            // The end of the stream does not end the thread: after a seek backwards the same
            // thread decodes the new packets.
            if (!got) continue;
            const AVRational tb = {1, frame->sample_rate};
            Frame* af = frame_queue_peek_writable(&is->sampq);
            if (!af) break;
            // The pts is in samples here, so 96000 at 48000 Hz becomes 2.0 seconds. NAN marks an
            // unknown time.
            af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : double(frame->pts) * av_q2d(tb);
            af->pos = frame->pkt_pos;
            af->serial = is->auddec.pkt_serial;
            af->duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
            // Moving the reference hands the samples to the queue without a copy and leaves frame
            // blank for the next decode. The fields above must be read before this.
            av_frame_move_ref(af->frame, frame);
            frame_queue_push(&is->sampq);
        }
    }
    av_frame_free(&frame);
    printf("%s out\n", "audio_thread");
    return nullptr;
}

// Tells whether a decoded picture should be dropped before it is queued, because it is behind the
// master clock or because fast playback skips it.
bool video_frame_is_late(VideoState* is, int64_t pts) {
    const PlayerOptions& o = options();
    const int framedrop = o.framedrop, speed = o.speed;
    const int master = get_master_sync_type(is);
    if (pts == AV_NOPTS_VALUE) return false;
    // A positive framedrop allows dropping in every mode and 0 forbids it. A negative one allows
    // it when the pictures follow another clock or the speed is above 1.
    if (!(framedrop > 0 || (framedrop && (master != AV_SYNC_VIDEO_MASTER || speed > 1)))) return false;
    AVStream* st = is->video_st.load();
    if (!st) return false;
    const double dpts = av_q2d(st->time_base) * double(pts);
    // In fast playback the picture is measured against the last one queued, not the clock.
    // queue_picture updates that time, so dropped pictures do not move it.
    const double diff = dpts - (speed > 1 ? is->pre_queued_pts : get_master_clock(is));
    const AVRational rate = av_guess_frame_rate(is->ic.load(), st, nullptr);
    // The length of one picture in seconds, 0.04 at 25 pictures a second; without a known rate one
    // tick of the time base stands in.
    const double d = rate.num && rate.den ? av_q2d(av_inv_q(rate)) : av_q2d(st->time_base);
    // An unknown time cannot be judged, and a gap this large is a jump in the timestamps rather
    // than lateness; both keep the picture.
    if (std::isnan(diff) || std::fabs(diff) >= AV_NOSYNC_THRESHOLD) return false;
    // Example at 25 pictures a second and speed 3: the limit is 0.04 * 2 = 0.08 s, so a picture
    // 0.04 s after the last queued one is dropped and one 0.12 s after it is kept.
    const bool behind = (master != AV_SYNC_VIDEO_MASTER && diff + d < 0) || (speed > 1 && diff <= d * (speed - 1));
    // Just after a seek the video clock still has the old serial and says nothing about the new
    // pictures, so none is dropped. With no packet waiting the picture is kept too, as no
    // successor is at hand.
    return behind && is->viddec.pkt_serial == clock_serial(&is->vidclk) && is->videoq.nb_packets > 0;
}

// Hands a decoded picture to the display; false when the queue was aborted (the handle is
// then still the caller's).
static bool queue_picture(VideoState* is, AVFrame* src, image_handle handle, double pts, double duration,
                          int64_t pos, int serial) {
    Frame* vp = frame_queue_peek_writable(&is->pictq);
    if (!vp) return false;
    vp->sar = src->sample_aspect_ratio;
    vp->width = src->width;
    vp->height = src->height;
    // The slot is partly filled but not pushed, so the display does not get it, and the handle
    // stays with video_thread, which frees it.
    if (is->videoq.abort_request) return false;
    MEDIA_REQUIRE(handle);
    // From the push below the queue owns the handle; video_thread must forget its own pointer once
    // this function returns true.
    vp->vpu_mem_handle = handle;
    vp->coded_width = is->viddec.avctx->coded_width;
    vp->coded_height = is->viddec.avctx->coded_height;
    vp->format = is->viddec.avctx->pix_fmt;
    vp->pts = pts;
    vp->duration = duration;
    vp->pos = pos;
    vp->serial = serial;
    vp->frame_drops = is->frame_drops_early;
    // The reference for the spacing test of video_frame_is_late in fast playback.
    is->pre_queued_pts = pts;
    frame_queue_push(&is->pictq);
    av_frame_unref(src);
    return true;
}

// A blank frame asking the decoder for a picture of the last size met, straight into its
// buffer.
static void prepare_zero_copy(VideoState* is, AVFrame* frame) {
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_NV12;
    frame->width = is->viddec_width;
    frame->height = is->viddec_height;
    // In NV12 both planes have the same bytes per row: a width of 1920 gives 1920 luma bytes, and
    // 960 chroma pairs of 2 bytes each.
    frame->linesize[0] = frame->linesize[1] = is->viddec_width;
    frame->linesize[2] = 0;
    frame->data[0] = frame->data[1] = frame->data[2] = nullptr;
}

static void* video_thread(void* arg) {
    VideoState* is = static_cast<VideoState*>(arg);
    prctl(PR_SET_NAME, "video_thread", 0, 0, 0);
    AVFrame* frame = av_frame_alloc();
    image_handle handle = nullptr;
    AVStream* st = is->video_st.load();
    const AVRational tb = st->time_base;
    const AVRational frame_rate = av_guess_frame_rate(is->ic.load(), st, nullptr);
    while (frame) {
        // One handle is made per turn, and before the next turn it has been queued or freed.
        // Leaving through break keeps it set, and the cleanup after the loop frees it.
        MEDIA_REQUIRE(!handle);
        handle = static_cast<image_handle>(calloc(1, sizeof(DataBuffer_VPU_t)));
        if (!handle) av_log(nullptr, AV_LOG_FATAL, "alloc DataBuffer_VPU_t fail, no memory!!\n");
        prepare_zero_copy(is, frame);
        const int ret = decoder_decode_frame(is, &is->viddec, frame, handle);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "get video frame return %d\n", ret);
            break;
        }
        // The stream is drained and no picture went into this handle, so it is released; the
        // thread stays for packets that follow a seek.
        if (!ret) {
            free_image_from_vpu(handle);
            handle = nullptr;
            continue;
        }
        frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(is->ic.load(), st, frame);
        // The size just decoded is what prepare_zero_copy asks for next time, so a change of size
        // within the stream is followed.
        is->viddec_width = frame->width;
        is->viddec_height = frame->height;
        const bool no_buffer = !handle || handle->image_buf.phy_fd <= 0;
        if (no_buffer || video_frame_is_late(is, frame->pts)) {
            // The running count travels with the next queued picture as its frame_drops.
            is->frame_drops_early++;
            printf(no_buffer ? "drop one video frame--\n" : "drop one video frame-\n");
            free_image_from_vpu(handle);
            handle = nullptr;
            av_frame_unref(frame);
            continue;
        }
        // The inverse of the rate: 25/1 gives 1/25 = 0.04 s. 0 means the rate is unknown.
        const double duration = frame_rate.num && frame_rate.den ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
        const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : double(frame->pts) * av_q2d(tb);
        if (!queue_picture(is, frame, handle, pts, duration, frame->pkt_pos, is->viddec.pkt_serial)) break;
        handle = nullptr;
    }
    av_frame_free(&frame);
    free_image_from_vpu(handle);
    printf("%s out\n", "video_thread");
    return nullptr;
}

// --- stream components ---

static int decoder_start(Decoder* d, void* (*fn)(void*), VideoState* is) {
    // The queue is started before the thread exists, because the thread first tests abort_request
    // and would leave at once on an aborted queue.
    packet_queue_start(d->queue);
    int err = pthread_create(&d->decoder_tid, thread_attr(), fn, is);
    if (err != 0) {
        av_log(nullptr, AV_LOG_ERROR, "CreateThread(): %s\n", strerror(err));
        // pthread_create leaves the id undefined when it fails; 0 tells decoder_abort that there
        // is nothing to join.
        d->decoder_tid = 0;
        return AVERROR(ENOMEM);
    }
    return 0;
}

static int decoder_init(Decoder* d, AVCodecContext* avctx, PacketQueue* queue, std::condition_variable* cond) {
    // Stored before the allocation that can fail, so that close_codec finds the context and frees
    // it.
    d->avctx = avctx;
    d->pkt = av_packet_alloc();
    if (!d->pkt) return AVERROR(ENOMEM);
    d->queue = queue;
    d->empty_queue_cond = cond;
    // Must run before open_audio, which may replace this with the stream's real start time.
    d->start_pts = AV_NOPTS_VALUE;
    d->pkt_serial = -1;
    return 0;
}

// The order matters: the abort ends a wait for packets, the signal wakes a thread waiting for a
// free frame slot, and the join then returns. The queue is flushed last, when its decoder thread
// no longer reads it.
static void decoder_abort(Decoder* d, FrameQueue* fq) {
    packet_queue_abort(d->queue);
    frame_queue_signal(fq);
    if (d->decoder_tid) pthread_join(d->decoder_tid, nullptr);
    d->decoder_tid = 0;
    packet_queue_flush(d->queue);
}

static void decoder_destroy(Decoder* d) { av_packet_free(&d->pkt); }

// The hardware decoder was initialised with this context, so it is shut down before the context is
// freed. It is a member of VideoState; just the pointer to it is dropped.
static void close_codec(Decoder* d) {
    if (d->hw) d->hw->Deinit();
    d->hw = nullptr;
    avcodec_free_context(&d->avctx);
}

// The codec context of a stream: FFmpeg's decoder for sound, the hardware decoder for
// H.264 pictures (the only pictures the display can take without a copy).
static int open_decoder(VideoState* is, AVStream* st, AVCodecContext** out) {
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const AVCodec* codec = video ? nullptr : avcodec_find_decoder(st->codecpar->codec_id);
    if (video ? st->codecpar->codec_id != AV_CODEC_ID_H264 : !codec) {
        av_log(nullptr, AV_LOG_WARNING, "No decoder could be found for codec %s\n",
               avcodec_get_name(st->codecpar->codec_id));
        return -1;
    }
    printf("codec name: %s, code longname: %s\n", video ? MppDecoder::kName : codec->name,
           video ? MppDecoder::kLongName : codec->long_name);
    // For pictures codec is null, which gives a plain context that holds the stream's parameters
    // for the hardware decoder.
    AVCodecContext* avctx = avcodec_alloc_context3(codec);
    if (!avctx) return AVERROR(ENOMEM);
    int ret = avcodec_parameters_to_context(avctx, st->codecpar);
    // stamp_audio_frame converts from this time base, so it must be that of the packets.
    avctx->pkt_timebase = st->time_base;
    if (ret >= 0 && video) {
        ret = is->video_hw.Init(avctx);
    } else if (ret >= 0) {
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "threads", "auto", 0);
        ret = avcodec_open2(avctx, codec, &opts);
        // avcodec_open2 leaves the options it did not recognise in the dictionary, so anything
        // still there counts as a failure.
        if (ret >= 0 && opts) {
            const AVDictionaryEntry* t = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
            av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
            ret = AVERROR_OPTION_NOT_FOUND;
        }
        av_dict_free(&opts);
    }
    // Each failure after the allocation ends here: the context is freed and out stays unset, so
    // the caller has nothing to release.
    if (ret < 0) {
        avcodec_free_context(&avctx);
        return ret;
    }
    *out = avctx;
    return 0;
}

static int open_audio(VideoState* is, AVStream* st) {
    default_audio_params(&is->audio_src);
    is->audio_hw_buf_size = is->audio_src.audio_hw_buf_size;
    is->audio_tgt = is->audio_src;
    is->audio_buf_size = 0;
    is->audio_buf_index = 0;
    // The factor whose power AUDIO_DIFF_AVG_NB is 0.01, so a weight multiplied by it that many
    // times falls to one hundredth. For a count of 20 it would be about 0.794.
    is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
    is->audio_diff_avg_count = 0;
    // The playing time of one hardware buffer in seconds: 8192 bytes at 192000 bytes a second
    // would give about 0.043.
    is->audio_diff_threshold = double(is->audio_hw_buf_size) / is->audio_tgt.bytes_per_sec;
    printf("is->audio_diff_threshold: %f\n", is->audio_diff_threshold);
    is->audio_stream = st->index;
    is->audio_st = st;
    const AVInputFormat* fmt = is->ic.load()->iformat;
    // For formats with such seek limits and no seek function of their own, sound without
    // timestamps counts from the stream's start. Set before the thread starts, since take_packet
    // reads it at a flush.
    if ((fmt->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) && !fmt->read_seek) {
        is->auddec.start_pts = st->start_time;
        is->auddec.start_pts_tb = st->time_base;
    }
    if (int ret = decoder_start(&is->auddec, audio_thread, is); ret < 0) return ret;
    // Set before the output thread is created, so that the thread finds it on from its first look.
    is->audio_out_running = 1;
    int err = pthread_create(&is->audio_out_tid, thread_attr(), audio_refresh_thread, is);
    if (err != 0) {
        av_log(nullptr, AV_LOG_ERROR, "audio_out CreateThread(): %s\n", strerror(err));
        is->audio_out_tid = 0;
        is->audio_out_running = 0;
    }
    return 0;
}

static int open_video(VideoState* is, AVStream* st) {
    is->video_stream = st->index;
    // Stored before decoder_start because video_thread reads the stream's time base at once. The
    // size below is likewise needed for its first blank frame.
    is->video_st = st;
    is->viddec_width = is->viddec.avctx->width;
    is->viddec_height = is->viddec.avctx->height;
    if (int ret = decoder_start(&is->viddec, video_thread, is); ret < 0) return ret;
    // Makes read_loop queue a cover picture, if this stream is one.
    is->queue_attachments_req = 1;
    return 0;
}

int stream_component_open(VideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic.load();
    if (stream_index < 0 || unsigned(stream_index) >= ic->nb_streams) return -1;
    AVStream* st = ic->streams[stream_index];
    const AVMediaType type = st->codecpar->codec_type;
    MEDIA_REQUIRE(type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO);
    const bool audio = type == AVMEDIA_TYPE_AUDIO;
    if (audio)
        is->last_audio_stream = stream_index;
    else
        is->last_video_stream = stream_index;
    AVCodecContext* avctx = nullptr;
    int ret = open_decoder(is, st, &avctx);
    if (ret < 0) return ret;
    is->eof = 0;
    // open_file set every stream to be discarded; the demuxer now delivers packets of this one
    // again.
    st->discard = AVDISCARD_DEFAULT;
    Decoder* d = audio ? &is->auddec : &is->viddec;
    // This pointer makes the decoder functions take the hardware path. It is set after
    // open_decoder has succeeded, so close_codec does not shut down a decoder that never started.
    if (!audio) d->hw = &is->video_hw;
    if ((ret = decoder_init(d, avctx, audio ? &is->audioq : &is->videoq, &is->continue_read_thread)) < 0) {
        close_codec(d);
        st->discard = AVDISCARD_ALL;
        return ret;
    }
    ret = audio ? open_audio(is, st) : open_video(is, st);
    // What was started closes as at the end of a playback.
    if (ret < 0) stream_component_close(is, stream_index);
    return ret;
}

// Stops the threads of a stream first, then frees what they used. Calling it with no open file or
// an index out of range does nothing.
void stream_component_close(VideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic.load();
    if (!ic || stream_index < 0 || unsigned(stream_index) >= ic->nb_streams) return;
    AVStream* st = ic->streams[stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Cleared before the decoder is stopped and the output thread joined. The resampler and
        // buffers are freed after both threads have ended.
        is->audio_out_running = 0;
        decoder_abort(&is->auddec, &is->sampq);
        fprintf(stderr, "CloseAudio\n");
        if (is->audio_out_tid) pthread_join(is->audio_out_tid, nullptr);
        is->audio_out_tid = 0;
        decoder_destroy(&is->auddec);
        swr_free(&is->swr_ctx);
        av_freep(&is->audio_buf1);
        is->audio_buf1_size = 0;
        is->audio_buf = nullptr;
        st->discard = AVDISCARD_ALL;
        close_codec(&is->auddec);
        is->audio_st = nullptr;
        is->audio_stream = -1;
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The decoder thread is joined here, so no new picture can enter the queue while it is
        // being destroyed.
        decoder_abort(&is->viddec, &is->pictq);
        decoder_destroy(&is->viddec);
        // Every picture goes back to the decoder before the decoder closes.
        frame_queue_destory(&is->pictq);
        // The picture kept outside the queue must be returned before close_codec as well.
        free_image_from_vpu(is->pre_pic);
        is->pre_pic = nullptr;
        st->discard = AVDISCARD_ALL;
        close_codec(&is->viddec);
        is->video_st = nullptr;
        is->video_stream = -1;
    }
}

// --- the read thread ---

namespace {

// The condition variable needs a mutex to wait with. The reader alone locks this one, so it does
// not protect the queues or flags shared with the decoders.
struct ReadWait {
    std::mutex mutex;
};

// Returns after a wake-up or at the deadline, whichever is first. An early return does no harm, as
// read_loop checks everything again.
void wait_for_room(VideoState* is, ReadWait* w, int ms) {
    std::unique_lock<std::mutex> lock(w->mutex);
    is->pack_read_signaled = 0;
    is->continue_read_thread.wait_until(lock, board_deadline_ms(ms));
}

// The reader reads on only while the master's queue runs low, or while there is room in
// the cache, in a frame queue and in a packet queue.
bool wants_packet(VideoState* is) {
    const PlayerOptions& o = options();
    const int master = get_master_sync_type(is);
    // A nearly empty queue of the leading stream goes before the cache limit, since the clock
    // everything follows would otherwise stall.
    if (master == AV_SYNC_AUDIO_MASTER && is->audioq.nb_packets <= 3 && !is->audioq.abort_request) return true;
    if (master == AV_SYNC_VIDEO_MASTER && is->videoq.nb_packets == 0 && !is->videoq.abort_request) return true;
    if (o.infinite_buffer > 0) return true;
    // This limit counts bytes in both queues together, whereas the limits below count frames and
    // packets.
    if (is->audioq.size + is->videoq.size > o.g_max_cache_size) return false;
    const bool frame_room = (!o.video_disable && is->pictq.size < VIDEO_PICTURE_QUEUE_SIZE) ||
                            (!o.audio_disable && is->sampq.size < SAMPLE_QUEUE_SIZE);
    AVStream* vst = is->video_st.load();
    // A queue with 59 packets still has room and one with 60 has not. One stream with room is
    // enough. A cover picture does not count, as its queue gets no packets from the file.
    const bool queue_room =
        (is->audio_stream >= 0 && is->audioq.nb_packets <= MIN_FRAMES && !is->audioq.abort_request) ||
        (is->video_stream >= 0 && vst && !(vst->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
         is->videoq.nb_packets <= MIN_FRAMES && !is->videoq.abort_request);
    return frame_room && queue_room;
}

// A stream is done when its decoder drained the queue's present serial and its frames have all
// been shown. A missing stream counts as done. While paused nothing is finished, so the player
// stays on the last picture.
bool streams_finished(VideoState* is) {
    if (is->paused) return false;
    const bool audio_done = is->audio_stream < 0 || (is->auddec.finished == is->audioq.serial &&
                                                    frame_queue_nb_remaining(&is->sampq) == 0);
    const bool video_done = is->video_stream < 0 || (is->viddec.finished == is->videoq.serial &&
                                                    frame_queue_nb_remaining(&is->pictq) == 0);
    return audio_done && video_done;
}

// Carries out the seek stored in the state. The bounds keep a relative seek from landing back
// where it began: 10 s forward to 60000000 microseconds gives a minimum of 50000002, and 10 s back
// to 40000000 gives a maximum of 49999998. With rel 0 both sides are open.
void run_seek(VideoState* is, AVFormatContext* ic) {
    const int64_t seek_target = is->seek_pos;
    const int64_t rel = is->seek_rel;
    const int64_t seek_min = rel > 0 ? seek_target - rel + 2 : INT64_MIN;
    const int64_t seek_max = rel < 0 ? seek_target - rel - 2 : INT64_MAX;
    const int flags = is->seek_flags;
    if (avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "%s: error while seeking\n", ic->url);
    } else {
        // Emptied first, then marked: the other way round the marker would be thrown away and the
        // decoder never reset. After a failed seek the queues stay as they were.
        if (is->audio_stream >= 0) {
            packet_queue_flush(&is->audioq);
            packet_queue_put(&is->audioq, flush_packet());
        }
        if (is->video_stream >= 0) {
            packet_queue_flush(&is->videoq);
            packet_queue_put(&is->videoq, flush_packet());
        }
        // A target in bytes says nothing about time, so the external clock becomes unknown.
        if (flags & AVSEEK_FLAG_BYTE)
            set_clock(&is->extclk, NAN, 0);
        else
            set_clock(&is->extclk, double(seek_target) / AV_TIME_BASE, 0);
    }
    is->seek_req = 0;
    // Flushing may have removed the cover picture, so it is asked for again. Clearing eof below
    // lets the end packets be queued a second time.
    is->queue_attachments_req = 1;
    is->eof = 0;
    // Lets one picture through, so that a paused player shows the new position.
    if (is->paused) step_to_next_frame(is);
}

// A picture attached to the file (a cover) is queued once, with the end after it.
int queue_attachment(VideoState* is) {
    AVStream* vst = is->video_st.load();
    if (!vst || !(vst->disposition & AV_DISPOSITION_ATTACHED_PIC)) return 0;
    // A clone leaves the stream's own packet intact, so the cover can be queued again after each
    // seek.
    AVPacket* copy = av_packet_clone(&vst->attached_pic);
    if (!copy) return AVERROR(ENOMEM);
    packet_queue_put(&is->videoq, copy);
    av_packet_free(&copy);
    // The empty packet makes the decoder drain and mark itself finished, without which
    // streams_finished would wait for this stream forever.
    packet_queue_put_nullpacket(&is->videoq, is->video_stream);
    return 0;
}

void route_packet(VideoState* is, AVPacket* pkt) {
    AVStream* vst = is->video_st.load();
    if (pkt->stream_index == is->audio_stream) {
        packet_queue_put(&is->audioq, pkt);
    } else if (pkt->stream_index == is->video_stream && vst && !(vst->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        // Cover pictures are kept out of this path because queue_attachment supplies them.
        packet_queue_put(&is->videoq, pkt);
    } else {
        av_packet_unref(pkt);
    }
}

// The video stream of a reversal: the first one that is not the camera played last.
int reversal_video_stream(AVFormatContext* ic) {
    // With cameras on streams 0 and 1 and 0 played last, this returns 1 and remembers it, so the
    // next reversal returns 0. With no other video stream the result is -1, which leaves the
    // choice to av_find_best_stream.
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && int(i) != play_video_stream) {
            play_video_stream = int(i);
            return int(i);
        }
    }
    return -1;
}

// Opens the file and its streams; 0, or the failure's status.
int open_file(VideoState* is, AVFormatContext** out) {
    // FFmpeg calls this during blocking reads, so that a slow source can be interrupted.
    const AVIOInterruptCB cb = interrupt_callback_of(is);
    AVFormatContext* ic = nullptr;
    int err = media_input_open(&ic, is->filename, &cb);
    if (err < 0) {
        fprintf(stderr, "open %s fail, %s\n", is->filename, error_text(err).c_str());
        return -1;
    }
    // From here the context belongs to the state. The failures below return without closing it.
    is->ic = ic;
    *out = ic;
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        av_log(nullptr, AV_LOG_WARNING, "%s: could not find codec parameters\n", is->filename);
        return -1;
    }
    if (ic->pb) ic->pb->eof_reached = 0;
    PlayerOptions& o = options();
    // A negative value means undecided: bytes are chosen for formats whose timestamps may jump,
    // except ogg.
    if (o.seek_by_bytes < 0)
        o.seek_by_bytes = (ic->iformat->flags & AVFMT_TS_DISCONT) && strcmp("ogg", ic->iformat->name) != 0;
    is->max_frame_duration = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
    is->realtime = !strcmp(ic->iformat->name, "rtp") || !strcmp(ic->iformat->name, "rtsp") ||
                   !strcmp(ic->iformat->name, "sdp") || !strncmp(is->filename, "rtp:", 4) ||
                   !strncmp(is->filename, "udp:", 4);
    av_dump_format(ic, 0, is->filename, 0);
    // A second of a fast file is allowed in the queues.
    if (ic->bit_rate > 0 && ic->bit_rate / 8 > o.g_max_cache_size)
        o.g_max_cache_size = int(std::min<int64_t>(ic->bit_rate / 8, INT32_MAX / 2));
    printf("max_cache_size : %dB\n", o.g_max_cache_size.load());

    // Streams nobody opens stay discarded, so the demuxer does not deliver their packets;
    // stream_component_open lifts this for the chosen ones.
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    int wanted_video = -1;
    if (play_video_switch) wanted_video = reversal_video_stream(ic);
    int st_video = -1, st_audio = -1;
    if (!o.video_disable) st_video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, wanted_video, -1, nullptr, 0);
    // Passing the video stream prefers sound from the same programme in files that hold several.
    if (!o.audio_disable) st_audio = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, st_video, nullptr, 0);
    is->show_mode = ShowMode(o.show_mode.load());
    if (st_video >= 0) {
        const AVCodecParameters* par = ic->streams[st_video]->codecpar;
        printf("stream: %d avct_coded w: %d, h:%d\n", st_video, par->width, par->height);
    }
    post_event(MSG_VIDEOPLAY_GETIC, reinterpret_cast<intptr_t>(ic));
    if (st_audio >= 0) stream_component_open(is, st_audio);
    if (st_video >= 0 && stream_component_open(is, st_video) >= 0) play_video_stream = st_video;
    // One stream is enough to play: the opening fails when neither could be opened.
    if (is->video_stream < 0 && is->audio_stream < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Failed to open file '%s' or configure filtergraph\n", is->filename);
        return -1;
    }
    // A live source cannot be held back, so wants_packet then ignores the size limits.
    if (o.infinite_buffer < 0 && is->realtime) o.infinite_buffer = 1;
    return 0;
}

// The loop of a file that opened; 0 when aborted, AVERROR_EOF at the end of every stream.
int read_loop(VideoState* is, AVFormatContext* ic, ReadWait* w) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    int status = 0;
    while (!is->abort_request) {
        // The demuxer is told of a pause or a resume once, at the change, not on each turn.
        if (is->paused != is->last_paused) {
            is->last_paused = is->paused;
            if (is->last_paused)
                is->read_pause_return = av_read_pause(ic);
            else
                av_read_play(ic);
        }
        // A seek is handled before the attachment request because run_seek raises that request
        // itself.
        if (is->seek_req) run_seek(is, ic);
        if (is->queue_attachments_req) {
            if ((status = queue_attachment(is)) < 0) break;
            is->queue_attachments_req = 0;
        }
        if (!wants_packet(is)) {
            // The timeout bounds how long an abort, a pause or a seek can go unnoticed when no
            // wake-up comes.
            wait_for_room(is, w, 120);
            continue;
        }
        // Reaching the end of the file is not enough: the loop goes on until the decoders have
        // drained and the last frames were shown.
        if (streams_finished(is)) {
            status = AVERROR_EOF;
            break;
        }
        const int ret = av_read_frame(ic, pkt);
        if (ret >= 0) {
            is->eof = 0;
            route_packet(is, pkt);
            continue;
        }
        // eof makes sure the end packets go in once per end; a seek or a successful read clears
        // it.
        if ((ret == AVERROR_EOF || avio_feof(ic->pb)) && !is->eof) {
            if (is->video_stream >= 0) packet_queue_put_nullpacket(&is->videoq, is->video_stream);
            if (is->audio_stream >= 0) packet_queue_put_nullpacket(&is->audioq, is->audio_stream);
            is->eof = 1;
        }
        if (ic->pb && ic->pb->error) {
            av_log(nullptr, AV_LOG_ERROR, "read files error occurs.\n");
            is->abort_request = 1;
            break;
        }
        // After the end, or when no packet is ready yet, the reader pauses instead of spinning,
        // and still answers a seek.
        wait_for_room(is, w, 100);
    }
    av_packet_free(&pkt);
    return status;
}

}  // namespace

void* read_thread(void* arg) {
    VideoState* is = static_cast<VideoState*>(arg);
    ReadWait wait;
    is->eof = 0;
    AVFormatContext* ic = nullptr;
    int status = open_file(is, &ic);
    if (status == 0) {
        // Taking the position and clearing it in one step makes it apply to this file alone. The
        // reversal flag is cleared after open_file, which needed it to choose the camera.
        const double start = play_video_start.exchange(0);
        play_video_switch = false;
        // From the start of the file a relative seek lands at the position.
        if (start > 0) stream_seek_time(is, start);
        status = read_loop(is, ic, &wait);
    } else {
        // A file that failed to open must not leave its start position or reversal to the next
        // one.
        play_video_start = 0;
        play_video_switch = false;
    }
    // The end of all streams and a failure to open both come here and post the same event; a plain
    // abort has status 0 and posts nothing.
    if (status != 0) {
        fprintf(stderr, "quit event handler TODO\n");
        // The action first: the display thread reports the end once it sees eof.
        is->action = VIDEOPLAY_ACTION_QUIT;
        is->eof = 1;
        post_event(MSG_VIDEOPLAY_FILEERROR, 0);
    }
    // Set last, after the action and event are out, so whoever sees it finds the outcome already
    // in place.
    is->read_ended = 1;
    printf("%s out\n", "read_thread");
    return nullptr;
}

}  // namespace videoplay
