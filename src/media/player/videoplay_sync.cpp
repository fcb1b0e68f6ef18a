// Keeping pictures and sound together: the three clocks and the master among them, the
// delay of the next picture, the pace correction of the sound, pause, step and seek
// requests, and the audio output thread that feeds the mixer.

#include "media/player/videoplay_state.h"

#include "board/clock.h"
#include "media/audio/playback/audio_output.h"
#include "media/programming_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace videoplay {

// --- clocks ---

void init_clock(Clock* c, const std::atomic<int>* queue_serial) {
    {
        std::lock_guard<std::mutex> lock(c->lock);
        c->speed = 1.0;
        c->paused = 0;
        c->queue_serial = queue_serial;
    }
    // Called after the block above has ended, because set_clock takes the same non-recursive lock.
    // The NAN makes the clock read as unknown until its first real setting.
    set_clock(c, NAN, -1);
}

void set_clock_at(Clock* c, double pts, int serial, double time) {
    std::lock_guard<std::mutex> lock(c->lock);
    c->pts = pts;
    c->last_updated = time;
    // Storing the difference lets the clock run without updates: pts 5.0 set at time 100.0 gives a
    // drift of -95.0, which reads as 5.5 at time 100.5.
    c->pts_drift = pts - time;
    c->serial = serial;
}

void set_clock(Clock* c, double pts, int serial) { set_clock_at(c, pts, serial, now_seconds()); }

double get_clock(const Clock* c) {
    std::lock_guard<std::mutex> lock(c->lock);
    // The external clock follows its own serial.
    const int followed = c->queue_serial ? c->queue_serial->load() : c->serial;
    // A marker has been queued since the last setting, so the stored time belongs to data that is
    // now stale. Callers have to handle NAN.
    if (followed != c->serial) return NAN;
    if (c->paused) return c->pts;
    const double time = now_seconds();
    // At speed 1 the last term vanishes. With pts 5.0 set at time 100.0 and speed 2, time 101.0
    // gives -95 + 101 + 1 = 7.0.
    return c->pts_drift + time - (time - c->last_updated) * (1.0 - c->speed);
}

int clock_serial(const Clock* c) {
    std::lock_guard<std::mutex> lock(c->lock);
    return c->serial;
}

static void set_clock_paused(Clock* c, int paused) {
    std::lock_guard<std::mutex> lock(c->lock);
    c->paused = paused;
}

static double clock_last_updated(const Clock* c) {
    std::lock_guard<std::mutex> lock(c->lock);
    return c->last_updated;
}

// Turns the wanted master into one that has a stream: a silent file set to audio master follows
// its video, and one with neither stream falls to the external clock.
int get_master_sync_type(VideoState* is) {
    switch (is->av_sync_type.load()) {
        case AV_SYNC_VIDEO_MASTER:
            return is->video_st.load() ? AV_SYNC_VIDEO_MASTER : AV_SYNC_AUDIO_MASTER;
        case AV_SYNC_AUDIO_MASTER:
            if (is->audio_st.load()) return AV_SYNC_AUDIO_MASTER;
            return is->video_st.load() ? AV_SYNC_VIDEO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
        default:
            return AV_SYNC_EXTERNAL_CLOCK;
    }
}

double get_master_clock(VideoState* is) {
    switch (get_master_sync_type(is)) {
        case AV_SYNC_VIDEO_MASTER: return get_clock(&is->vidclk);
        case AV_SYNC_AUDIO_MASTER: return get_clock(&is->audclk);
        default: return get_clock(&is->extclk);
    }
}

// Takes the picture's nominal duration in seconds and returns how long to wait before the next
// one. When video is the master there is nothing to correct against.
double compute_target_delay(double delay, VideoState* is) {
    if (get_master_sync_type(is) == AV_SYNC_VIDEO_MASTER) return delay;
    // How far the pictures are from the master: late pictures come sooner, early ones
    // wait (a long picture by its lag, a short one by being shown twice as long).
    const double diff = get_clock(&is->vidclk) - get_master_clock(is);
    // The tolerance is the delay itself, held between 0.04 and 0.1: a delay of 0.033 gives 0.04,
    // one of 0.2 gives 0.1.
    const double sync_threshold = std::max(AV_SYNC_THRESHOLD_MIN, std::min(AV_SYNC_THRESHOLD_MAX, delay));
    if (!std::isnan(diff) && std::fabs(diff) < is->max_frame_duration) {
        // With a delay of 0.04, a diff of -0.05 gives 0 and one of +0.06 gives 0.08. With a delay
        // of 0.2, a diff of +0.15 gives 0.35.
        if (diff <= -sync_threshold)
            delay = std::max(0.0, delay + diff);
        else if (diff >= sync_threshold && delay > AV_SYNC_FRAMEDUP_THRESHOLD)
            delay = delay + diff;
        else if (diff >= sync_threshold)
            delay = 2 * delay;
    }
    return delay;
}

double vp_duration(VideoState* is, const Frame* vp, const Frame* nextvp) {
    // The next picture lies behind a flush marker, so their time stamps are not comparable and the
    // old picture is not held.
    if (vp->serial != nextvp->serial) return 0.0;
    const double duration = nextvp->pts - vp->pts;
    // Unknown, repeated, backward or overly large steps fall back to the duration stored with the
    // frame.
    if (std::isnan(duration) || duration <= 0 || duration > is->max_frame_duration) return vp->duration;
    return duration;
}

// Returns how many samples the frame should be played as, which is never more than it has: sound
// that lags is shortened, sound that leads is delayed by a sleep.
int synchronize_audio(VideoState* is, int nb_samples) {
    int wanted_nb_samples = nb_samples;
    if (get_master_sync_type(is) != AV_SYNC_AUDIO_MASTER) {
        const double diff = get_clock(&is->audclk) - get_master_clock(is);
        if (!std::isnan(diff) && std::fabs(diff) < AV_NOSYNC_THRESHOLD) {
            // A weighted sum in which older differences fade by the coefficient. For a steady
            // difference d it approaches d / (1 - coef), so the factor used for avg_diff brings it
            // back to d.
            is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
            if (is->audio_diff_avg_count < AUDIO_DIFF_AVG_NB) {
                // The first 20 measurements only build up the average; no correction is made from
                // them.
                is->audio_diff_avg_count++;
            } else {
                const double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
                if (std::fabs(avg_diff) >= is->audio_diff_threshold) {
                    // The average decides whether to correct, the latest difference by how much.
                    // With 1024 samples at 48000 Hz, a diff of -0.01 gives 1024 - 480 = 544,
                    // within the limits of 512 and 2048.
                    wanted_nb_samples = nb_samples + int(diff * is->audio_src.sample_rate);
                    wanted_nb_samples = std::clamp(wanted_nb_samples, nb_samples / 2, 2 * nb_samples);
                }
            }
        } else {
            // Too far apart to be a drift: a seek or a broken stamp. Start measuring again.
            is->audio_diff_avg_count = 0;
            is->audio_diff_cum = 0;
        }
    }
    // Sound ahead of the master waits for it rather than being stretched.
    if (wanted_nb_samples > nb_samples) {
        const int rate = is->audio_src.sample_rate > 0 ? is->audio_src.sample_rate : 1;
        // The surplus becomes waiting time: 1504 wanted for 1024 at 48000 Hz sleeps 10 ms, and the
        // frame then plays at its own length.
        board_sleep_ns(int64_t(wanted_nb_samples - nb_samples) * 1000000000LL / rate);
        wanted_nb_samples = nb_samples;
    }
    return wanted_nb_samples;
}

void update_audio_clk(VideoState* is, int bytes) {
    if (std::isnan(is->audio_clock)) return;
    // audio_clock is the time at the end of the last fetched frame, so the bytes not yet heard are
    // taken off: 10.0 with 19200 bytes left at 192000 bytes per second sets 9.9. An unknown time
    // leaves the clock running from its last setting.
    set_clock(&is->audclk, is->audio_clock - double(bytes) / is->audio_tgt.bytes_per_sec, is->audio_clock_serial);
}

// --- pause, step and seek ---

void stream_toggle_pause(VideoState* is) {
    std::lock_guard<std::mutex> lock(is->pause_mutex);
    if (is->paused) {
        // The picture on screen was due before the pause: it stays due by as much after it.
        const double shift = now_seconds() - clock_last_updated(&is->vidclk);
        double timer = is->frame_timer.load();
        // Another thread may store a new timer in between. A failed exchange reloads it, so the
        // shift is added to the latest value.
        while (!is->frame_timer.compare_exchange_weak(timer, timer + shift)) {
        }
        // Once unpaused, get_clock below adds the time since the last setting; otherwise it
        // returns the frozen pts and the clock goes on from there.
        if (is->read_pause_return != AVERROR(ENOSYS)) set_clock_paused(&is->vidclk, 0);
        set_clock(&is->vidclk, get_clock(&is->vidclk), clock_serial(&is->vidclk));
    }
    // Done in both directions. On pausing it stores the current value, since a paused clock
    // returns its stored pts; on resuming it restarts that value from now, so the pause is not
    // counted.
    set_clock(&is->extclk, get_clock(&is->extclk), clock_serial(&is->extclk));
    const int paused = !is->paused;
    is->paused = paused;
    set_clock_paused(&is->audclk, paused);
    set_clock_paused(&is->vidclk, paused);
    set_clock_paused(&is->extclk, paused);
}

void toggle_pause(VideoState* is) {
    stream_toggle_pause(is);
    // Cancels a single step still pending, which stream_toggle_pause alone would leave set.
    is->step = 0;
}

void step_to_next_frame(VideoState* is) {
    if (is->paused) stream_toggle_pause(is);
    is->step = 1;
}

static void stream_seek(VideoState* is, int64_t pos, int64_t rel, int seek_by_bytes) {
    // A request not yet served wins; the new one is dropped, not queued.
    if (is->seek_req) return;
    is->seek_pos = pos;
    is->seek_rel = rel;
    int flags = is->seek_flags & ~AVSEEK_FLAG_BYTE;
    if (seek_by_bytes) flags |= AVSEEK_FLAG_BYTE;
    is->seek_flags = flags;
    // Stored last, so that whoever sees the request also sees its position, range and flags.
    is->seek_req = 1;
    is->continue_read_thread.notify_one();
}

// Seeks by incr seconds from the current position, backwards when negative. The byte branch takes
// its start from the last picture, then the last sample frame, then the file's read position.
void stream_seek_time(VideoState* is, double incr) {
    if (is->seek_req) return;
    AVFormatContext* ic = is->ic.load();
    if (options().seek_by_bytes > 0) {
        // Formats without reliable stamps seek by bytes from what was played last.
        int64_t pos = -1;
        if (is->video_stream >= 0 && is->pictq.ready) {
            std::lock_guard<std::mutex> lock(is->pictq.mutex);
            const Frame* last = frame_queue_peek_last(&is->pictq);
            // A picture from before the last flush marker would give a position from before the
            // latest jump.
            if (last->serial == is->videoq.serial) pos = last->pos;
        }
        if (pos < 0 && is->audio_stream >= 0 && is->sampq.ready) {
            std::lock_guard<std::mutex> lock(is->sampq.mutex);
            pos = frame_queue_peek_last(&is->sampq)->pos;
        }
        if (pos < 0 && ic && ic->pb) pos = avio_tell(ic->pb);
        // Converts seconds to bytes: 10 s at 4,000,000 bit/s is 5,000,000 bytes. Without a bit
        // rate, 180,000 bytes per second are assumed.
        if (ic && ic->bit_rate)
            incr *= double(ic->bit_rate) / 8.0;
        else
            incr *= 180000.0;
        stream_seek(is, pos + int64_t(incr), int64_t(incr), 1);
        return;
    }
    double pos = get_master_clock(is);
    // The master clock is unknown when nothing has been set since the last marker; the previous
    // seek target stands in, so that repeated seeks add up.
    if (std::isnan(pos)) pos = double(is->seek_pos) / AV_TIME_BASE;
    pos += incr;
    if (ic && ic->start_time != AV_NOPTS_VALUE && pos < double(ic->start_time) / AV_TIME_BASE)
        pos = double(ic->start_time) / AV_TIME_BASE;
    stream_seek(is, int64_t(pos * AV_TIME_BASE), int64_t(incr * AV_TIME_BASE), 0);
}

// --- audio output ---

static uint64_t frame_layout_mask(const AVFrame* f) {
    const int channels = f->ch_layout.nb_channels;
    // The mask is used only when it names as many channels as the frame has. Otherwise the default
    // layout for the count applies, or 0 when that has no mask.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && av_popcount64(f->ch_layout.u.mask) == channels)
        return f->ch_layout.u.mask;
    AVChannelLayout def;
    av_channel_layout_default(&def, channels);
    const uint64_t mask = def.order == AV_CHANNEL_ORDER_NATIVE ? def.u.mask : 0;
    av_channel_layout_uninit(&def);
    return mask;
}

static SwrContext* create_resampler(const AVFrame* f, uint64_t layout, const AudioParams& tgt) {
    AVChannelLayout in_l, out_l;
    av_channel_layout_from_mask(&in_l, layout);
    av_channel_layout_from_mask(&out_l, tgt.channel_layout);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &out_l, tgt.fmt, tgt.sample_rate, &in_l, AVSampleFormat(f->format),
                                  f->sample_rate, 0, nullptr);
    // swr_alloc_set_opts2 only stores the settings; an unsupported combination may not show before
    // swr_init.
    if (err < 0 || !swr || swr_init(swr) < 0) {
        char in_name[64] = "", out_name[64] = "";
        av_channel_layout_describe(&in_l, in_name, sizeof in_name);
        av_channel_layout_describe(&out_l, out_name, sizeof out_name);
        av_log(nullptr, AV_LOG_ERROR,
               "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!\n",
               f->sample_rate, av_get_sample_fmt_name(AVSampleFormat(f->format)), f->ch_layout.nb_channels,
               tgt.sample_rate, av_get_sample_fmt_name(tgt.fmt), tgt.channels);
        // Also sets swr to null, which is how the caller learns of the failure. A context that is
        // returned belongs to the caller.
        swr_free(&swr);
    }
    av_channel_layout_uninit(&in_l);
    av_channel_layout_uninit(&out_l);
    return swr;
}

// The next sample frame in the mixer's format: its length in bytes, or -1 (paused, aborted,
// or a frame that could not be converted).
static int audio_get_decode_frame(VideoState* is) {
    if (is->paused) return -1;
    Frame* af = nullptr;
    do {
        if (!(af = frame_queue_peek_readable(&is->sampq))) return -1;
        // The slot stays valid after this because the sample ring keeps its last read frame. The
        // next call releases it, so audio_buf may point into the frame only until then.
        frame_queue_next(&is->sampq);
    } while (af->serial != is->audioq.serial);
    AVFrame* f = af->frame;
    const int channels = f->ch_layout.nb_channels;
    const int data_size = av_samples_get_buffer_size(nullptr, channels, f->nb_samples, AVSampleFormat(f->format), 1);
    const uint64_t layout = frame_layout_mask(f);
    const int speed = options().speed;
    // Fast playback skips the synchronisation and squeezes each frame: 1024 samples at speed 2
    // become 512.
    const int wanted_nb_samples = speed > 1 ? f->nb_samples / speed : synchronize_audio(is, f->nb_samples);

    // audio_src is the format last accepted. While it matches and the length is unchanged, no
    // resampler is needed and the frame passes through; a changed length needs one even at equal
    // formats.
    if (f->format != is->audio_src.fmt || layout != is->audio_src.channel_layout ||
        f->sample_rate != is->audio_src.sample_rate || (wanted_nb_samples != f->nb_samples && !is->swr_ctx)) {
        swr_free(&is->swr_ctx);
        is->swr_ctx = create_resampler(f, layout, is->audio_tgt);
        // audio_src is still the old format here, so the next frame tries again.
        if (!is->swr_ctx) return -1;
        is->audio_src.channel_layout = layout;
        is->audio_src.channels = channels;
        is->audio_src.sample_rate = f->sample_rate;
        is->audio_src.fmt = AVSampleFormat(f->format);
    }

    int resampled_data_size;
    if (is->swr_ctx) {
        const uint8_t** in = const_cast<const uint8_t**>(f->extended_data);
        // Room for the converted samples plus 256 spare: 1024 samples from 44100 to 48000 Hz give
        // 1114 + 256 = 1370. The 64-bit product avoids overflow.
        const int out_count = int(int64_t(wanted_nb_samples) * is->audio_tgt.sample_rate / f->sample_rate + 256);
        const int out_size = av_samples_get_buffer_size(nullptr, is->audio_tgt.channels, out_count, is->audio_tgt.fmt, 0);
        if (out_size < 0) {
            av_log(nullptr, AV_LOG_ERROR, "av_samples_get_buffer_size() failed\n");
            return -1;
        }
        if (wanted_nb_samples != f->nb_samples) {
            // Both values count output samples: at equal rates, 1024 samples wanted as 544 drop
            // 480 over a distance of 544.
            if (swr_set_compensation(is->swr_ctx,
                                     (wanted_nb_samples - f->nb_samples) * is->audio_tgt.sample_rate / f->sample_rate,
                                     wanted_nb_samples * is->audio_tgt.sample_rate / f->sample_rate) < 0) {
                av_log(nullptr, AV_LOG_ERROR, "swr_set_compensation() failed\n");
                return -1;
            }
        }
        // Reuses the buffer while it is large enough and sets the pointer to null on failure. Old
        // contents are not kept.
        av_fast_malloc(&is->audio_buf1, &is->audio_buf1_size, size_t(out_size));
        if (!is->audio_buf1) return -1;
        uint8_t* out = is->audio_buf1;
        const int len2 = swr_convert(is->swr_ctx, &out, out_count, in, f->nb_samples);
        if (len2 < 0) {
            av_log(nullptr, AV_LOG_ERROR, "swr_convert() failed\n");
            return -1;
        }
        // A completely filled buffer may have left samples inside the resampler; initialising it
        // again drops them.
        if (len2 == out_count) {
            av_log(nullptr, AV_LOG_WARNING, "audio buffer is probably too small\n");
            if (swr_init(is->swr_ctx) < 0) swr_free(&is->swr_ctx);
        }
        is->audio_buf = is->audio_buf1;
        resampled_data_size = len2 * is->audio_tgt.channels * av_get_bytes_per_sample(is->audio_tgt.fmt);
    } else {
        is->audio_buf = f->data[0];
        resampled_data_size = data_size;
    }
    // The time at the end of this frame, counted in source samples: pts 10.0 with 4410 samples at
    // 44100 Hz gives 10.1.
    is->audio_clock = std::isnan(af->pts) ? NAN : af->pts + double(f->nb_samples) / f->sample_rate;
    is->audio_clock_serial = af->serial;
    return resampled_data_size;
}

// Fills buf with len bytes of decoded sound, silence where there is none.
static void fill_audio_buffer(VideoState* is, uint8_t* buf, int len) {
    while (len > 0) {
        if (is->audio_buf_index >= int(is->audio_buf_size)) {
            const int audio_size = audio_get_decode_frame(is);
            if (audio_size < 0) {
                is->audio_buf = nullptr;
                // A short stretch of silence, cut to whole sample frames: 512 bytes at a frame
                // size of 4, 510 at 6. It also lets the loop finish while paused or aborted, when
                // no frame comes.
                is->audio_buf_size = unsigned(512 / is->audio_tgt.frame_size * is->audio_tgt.frame_size);
            } else {
                is->audio_buf_size = unsigned(audio_size);
            }
            is->audio_buf_index = 0;
        }
        const int len1 = std::min(int(is->audio_buf_size) - is->audio_buf_index, len);
        if (is->audio_buf)
            memcpy(buf, is->audio_buf + is->audio_buf_index, size_t(len1));
        else
            memset(buf, 0, size_t(len1));
        len -= len1;
        buf += len1;
        is->audio_buf_index += len1;
    }
    // What is left of the current frame goes to the next buffer; the clock update needs it as
    // sound not yet played.
    is->audio_write_buf_size = int(is->audio_buf_size) - is->audio_buf_index;
}

// Without a play id nobody would read the samples: the playback follows the pictures and
// the samples are thrown away, so that the end of the file is still met.
static void discard_samples(VideoState* is) {
    is->av_sync_type = AV_SYNC_VIDEO_MASTER;
    while (is->audio_out_running) {
        // A null frame means that the audio packet queue was aborted.
        if (!frame_queue_peek_readable(&is->sampq)) break;
        frame_queue_next(&is->sampq);
    }
}

void* audio_refresh_thread(void* arg) {
    VideoState* is = static_cast<VideoState*>(arg);
    const AudioParams& tgt = is->audio_tgt;
    // Bytes per mixer buffer: 2 channels of 1024 samples at 16 bits make 4096. The clock update
    // relies on audio_hw_buf_size being this same length.
    const int len = tgt.channels * int(tgt.pcm_samples) * snd_pcm_format_physical_width(tgt.pcm_format) / 8;
    MEDIA_REQUIRE(is->audio_hw_buf_size == len);
    uint8_t* buf = static_cast<uint8_t*>(malloc(size_t(len)));
    if (!buf) return nullptr;
    printf("audio buf len: %d\n", len);
    const int play_id = default_get_play_id();
    if (play_id < 0) {
        discard_samples(is);
        free(buf);
        printf("out of audio_refresh_thread\n");
        return nullptr;
    }
    while (is->audio_out_running) {
        if (is->paused) {
            // Polls the pause flag instead of waiting on a condition, so sound resumes up to about
            // 10 ms late.
            board_sleep_ms(10);
            continue;
        }
        fill_audio_buffer(is, buf, len);
        // Not yet heard are the rest of the current frame and the whole buffer about to be pushed:
        // 2048 + 4096 bytes at 192000 bytes per second set the clock 0.032 s back.
        update_audio_clk(is, is->audio_write_buf_size + is->audio_hw_buf_size);
        default_push_play_buffer(buf, size_t(len), &is->audio_tgt.wanted_params, int(is->audio_tgt.pcm_samples),
                                 play_id, 1);
    }
    default_flush_play(play_id);
    // The id is given back only after the flush, the last call that uses it.
    default_return_play_id(play_id);
    default_wait_close_play();
    free(buf);
    printf("out of audio_refresh_thread\n");
    return nullptr;
}

}  // namespace videoplay
