/*
 * Plays interleaved samples on an ALSA device, with all device state kept in the caller's
 * AudioParams. An open narrows the hardware parameters step by step (access, format, channels,
 * rate, then buffer) and records what the card granted, not what was asked, for the later writes.
 * A non-null pcm_handle marks the record as open, so open and close may be repeated. The mute flag
 * is the one global: setting the volume stores it, and a write tests it before touching the card.
 */
#include "media/audio/playback/audio_dev.h"

#include "framework/parameter/parameter.h"
#include "framework/parameter/playback_volume.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {
std::atomic<bool> g_Muted{false};

int log2_int(unsigned v) {
    int n = 0;
    while (v >>= 1) ++n;
    return n;
}

// The board's sound card keeps its own channel order; FFmpeg's default layout for a count
// is what the rest of the engine expects.
uint64_t default_layout(int channels) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

int layout_channels(uint64_t layout) {
    AVChannelLayout l;
    if (av_channel_layout_from_mask(&l, layout) != 0) return 0;
    int n = l.nb_channels;
    av_channel_layout_uninit(&l);
    return n;
}

// Asks for the channel count of *layout first. If the card refuses, it falls back to a count the
// card does offer and rewrites *layout to FFmpeg's default for it; the recorded layout then
// differs from the wanted one, which makes the mixer set up a resampler.
int set_channels(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, uint64_t* layout, int* channels) {
    int wanted = layout_channels(*layout);
    int err = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(wanted));
    if (err >= 0) {
        *channels = wanted;
        return 0;
    }
    av_log(nullptr, AV_LOG_WARNING, "Couldn't set audio channels1: %s\n", snd_strerror(err));
    unsigned ch = 0;
    // Succeeds only if the configuration space has already narrowed to one count; otherwise the
    // smallest count on offer is taken.
    err = snd_pcm_hw_params_get_channels(hw, &ch);
    if (err < 0) {
        av_log(nullptr, AV_LOG_WARNING, "Couldn't set audio channels2: %s\n", snd_strerror(err));
        err = snd_pcm_hw_params_get_channels_min(hw, &ch);
        if (err < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Couldn't set audio channels3: %s\n", snd_strerror(err));
            return -1;
        }
    }
    if ((err = snd_pcm_hw_params_set_channels(pcm, hw, ch)) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set audio channels3: %s\n", snd_strerror(err));
        return -1;
    }
    *channels = static_cast<int>(ch);
    *layout = default_layout(*channels);
    return 0;
}

// Applies the parameters and checks that the buffer holds exactly s x chunk frames.
int ALSA_finalize_hardware(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, uint32_t samples, int s,
                           snd_pcm_uframes_t* period_size) {
    int err = snd_pcm_hw_params(pcm, hw);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set pcm_hw_params: %s\n", snd_strerror(err));
        return -1;
    }
    snd_pcm_uframes_t bufsize = 0;
    if ((err = snd_pcm_hw_params_get_buffer_size(hw, &bufsize)) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't get buffer size: %s\n", snd_strerror(err));
        return -1;
    }
    // The near-setters may round, so the result is compared exactly. With 1024 samples and s = 4
    // (16-bit stereo) the buffer must be 4096 frames; any other size fails this attempt.
    if (bufsize != static_cast<snd_pcm_uframes_t>(samples) * s) {
        av_log(nullptr, AV_LOG_ERROR, "error, bufsize != (*samples) * %d; %lu != %u*%d\n", s, bufsize,
               samples, s);
        return -1;
    }
    unsigned periods = 0;
    snd_pcm_hw_params_get_period_size(hw, period_size, nullptr);
    snd_pcm_hw_params_get_periods(hw, &periods, nullptr);
    av_log(nullptr, AV_LOG_ERROR, "ALSA: period size = %ld, periods = %u, buffer size = %lu\n",
           static_cast<long>(*period_size), periods, bufsize);
    return 0;
}

int ALSA_set_period_size(snd_pcm_t* pcm, snd_pcm_hw_params_t* base, uint32_t samples, int s,
                         snd_pcm_uframes_t* period_size) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // Narrows a copy, so a failed attempt leaves base untouched for ALSA_set_buffer_size to start
    // from.
    snd_pcm_hw_params_copy(hw, base);
    snd_pcm_uframes_t frames = 1024;
    int err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &frames, nullptr);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set period size : %s\n", snd_strerror(err));
        return -1;
    }
    // With samples = 1024 and s = 4 this asks for 4 periods of 1024 frames, the 4096-frame buffer
    // that the final check expects.
    unsigned periods = static_cast<unsigned>(s) * (samples / 1024);
    if ((err = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr)) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set periods : %s\n", snd_strerror(err));
        return -1;
    }
    return ALSA_finalize_hardware(pcm, hw, samples, s, period_size);
}

// The second attempt: fixes only the total buffer size and leaves the split into periods to ALSA.
int ALSA_set_buffer_size(snd_pcm_t* pcm, snd_pcm_hw_params_t* base, uint32_t samples, int s,
                         snd_pcm_uframes_t* period_size) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_copy(hw, base);
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(samples) * s;
    int err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &frames);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set buffer size : %s\n", snd_strerror(err));
        return -1;
    }
    return ALSA_finalize_hardware(pcm, hw, samples, s, period_size);
}

void list_formats(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
    av_log(nullptr, AV_LOG_ERROR, "Available formats:\n");
    for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
        if (snd_pcm_hw_params_test_format(pcm, hw, static_cast<snd_pcm_format_t>(f)) == 0)
            av_log(nullptr, AV_LOG_ERROR, "- %s\n", snd_pcm_format_name(static_cast<snd_pcm_format_t>(f)));
    }
}

// Steps 4 to 9 of an open: hardware and software parameters, then the record.
int configure(snd_pcm_t* pcm, snd_pcm_format_t pcm_fmt, AVSampleFormat fmt, uint64_t layout, int rate, AudioParams* p) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // Starts from every configuration the card supports; each setter below narrows the set, so
    // later choices are limited by earlier ones.
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't get hardware config: %s\n", snd_strerror(err));
        return -1;
    }
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set interleaved access: %s\n", snd_strerror(err));
        return -1;
    }
    // An unsupported sample format arrives as UNKNOWN and fails like one the card refuses, after
    // the accepted formats are logged.
    if (pcm_fmt == SND_PCM_FORMAT_UNKNOWN || snd_pcm_hw_params_set_format(pcm, hw, pcm_fmt) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't find any hardware audio formats\n");
        list_formats(pcm, hw);
        return -1;
    }
    int channels = 0;
    if (set_channels(pcm, hw, &layout, &channels) != 0) return -1;
    unsigned granted = static_cast<unsigned>(rate);
    if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw, &granted, nullptr)) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set audio frequency: %s\n", snd_strerror(err));
        return -1;
    }
    uint32_t samples = audio_chunk_samples(static_cast<int>(granted));
    // Bytes of one frame of all channels, 4 for 16-bit stereo. The same number serves as the count
    // of chunks in the buffer.
    int s = channels * snd_pcm_format_physical_width(pcm_fmt) / 8;
    snd_pcm_uframes_t period = 0;
    if (ALSA_set_period_size(pcm, hw, samples, s, &period) != 0 &&
        ALSA_set_buffer_size(pcm, hw, samples, s, &period) != 0)
        return -1;

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t avail_min = period > samples ? period : samples;
    // A start threshold of 1 lets playback begin with the first frames written, so a short sound
    // need not fill the buffer to be heard.
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0 || (err = snd_pcm_sw_params_set_avail_min(pcm, sw, avail_min)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1)) < 0 || (err = snd_pcm_sw_params(pcm, sw)) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Couldn't set software audio parameters: %s\n", snd_strerror(err));
        return -1;
    }

    p->channel_layout = layout;
    p->sample_rate = static_cast<int>(granted);
    p->fmt = fmt;
    p->channels = channels;
    p->frame_size = av_samples_get_buffer_size(nullptr, channels, 1, fmt, 1);
    p->bytes_per_sec = av_samples_get_buffer_size(nullptr, channels, p->sample_rate, fmt, 1);
    if (p->frame_size <= 0 || p->bytes_per_sec <= 0) {
        av_log(nullptr, AV_LOG_ERROR, "av_samples_get_buffer_size failed\n");
        return -1;
    }
    p->pcm_samples = samples;
    p->pcm_format = pcm_fmt;
    p->period_size = period;
    p->audio_hw_buf_size = channels * snd_pcm_format_physical_width(pcm_fmt) / 8 * static_cast<int>(samples);
    av_log(nullptr, AV_LOG_ERROR,
           "fmt: %d, freq: %d, channel_layout: %lld, channels: %d, bytes_per_sec: %d, frame_size: %d,"
           "pcm_samples: %u, snd_pcm_format_physical_width(pcm_fmt): %d\n",
           p->fmt, p->sample_rate, static_cast<long long>(p->channel_layout), p->channels, p->bytes_per_sec,
           p->frame_size, p->pcm_samples, snd_pcm_format_physical_width(pcm_fmt));
    return 0;
}
}  // namespace

snd_pcm_format_t audio_convert_fmt(AVSampleFormat fmt) {
    if (fmt == AV_SAMPLE_FMT_S16) return SND_PCM_FORMAT_S16_LE;
    av_log(nullptr, AV_LOG_ERROR, "TODO support other sample format, %d\n", fmt);
    return SND_PCM_FORMAT_UNKNOWN;
}

// Takes the power of two above rate / 30, then caps it: 8000 gives 266, whose log rounds down to
// 8, and 2 << 8 = 512; 16000 gives 533 and 1024; 48000 would give 2048 and is capped. Zero,
// negative and very low rates give 2.
uint32_t audio_chunk_samples(int rate) {
    unsigned q = rate > 0 ? static_cast<unsigned>(rate / 30) : 0;
    uint32_t samples = q ? 2u << log2_int(q) : 2u;
    return samples > 1024 ? 1024 : samples;
}

// Returns 0 at once if the record is already open, whatever format is asked for, so the mixer can
// call it before each frame. p must start with a null pcm_handle. After a failure the next call
// tries afresh.
int audio_dev_open(AVSampleFormat fmt, uint64_t wanted_channel_layout, int wanted_sample_rate, AudioParams* p,
                   const char* dev_string) {
    if (p->pcm_handle) return 0;
    memset(p, 0, sizeof *p);
    av_log(nullptr, AV_LOG_ERROR, "wanted_fmt: %d, wanted_channel_layout: %lld, wanted_sample_rate: %d\n", fmt,
           static_cast<long long>(wanted_channel_layout), wanted_sample_rate);
    p->wanted_params = {fmt, wanted_channel_layout, wanted_sample_rate, 0};
    snd_pcm_format_t pcm_fmt = audio_convert_fmt(fmt);
    snd_pcm_t* pcm = nullptr;
    // Mode 0 opens the device blocking, so a write waits for room in the buffer and thereby paces
    // the playing thread.
    int err = snd_pcm_open(&pcm, dev_string, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "audio open error: %s\n", snd_strerror(err));
        memset(p, 0, sizeof *p);
        return -1;
    }
    WantedAudioParams wanted = p->wanted_params;
    if (configure(pcm, pcm_fmt, fmt, wanted_channel_layout, wanted_sample_rate, p) != 0) {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        // configure may have filled part of the record; clearing it keeps a closed device all
        // zero.
        memset(p, 0, sizeof *p);
        return -1;
    }
    p->wanted_params = wanted;
    p->pcm_handle = pcm;
    set_playback_volume(parameter_get_key_tone_volume());
    return 0;
}

// Discards frames still in the card's buffer instead of playing them out, so closing does not wait
// for them. A second close does nothing.
void audio_dev_close(AudioParams* p) {
    if (!p->pcm_handle) return;
    snd_pcm_drop(p->pcm_handle);
    snd_pcm_close(p->pcm_handle);
    memset(p, 0, sizeof *p);
    av_log(nullptr, AV_LOG_ERROR, "audio playback close done\n");
}

// Makes one write attempt. Progress shows in *frames_left, on which callers loop until it is 0: a
// return of 0 may mean muted, try again or recovered, while a negative value is an error that ends
// the loop.
int audio_dev_write(AudioParams* p, const uint8_t* buf, snd_pcm_sframes_t* frames_left) {
    // Muted frames count as written. The test comes before the handle check, so this holds for a
    // closed device too.
    if (g_Muted.load()) {
        *frames_left = 0;
        return 0;
    }
    if (!p->pcm_handle) return -1;
    assert(*frames_left > 0 && "frames > 0");
    snd_pcm_sframes_t n = snd_pcm_writei(p->pcm_handle, buf, static_cast<snd_pcm_uframes_t>(*frames_left));
    if (n >= 0) {
        *frames_left -= n;
        return static_cast<int>(n);
    }
    if (n == -EAGAIN) {
        usleep(100);
        return 0;
    }
    // Brings the device back after an underrun, a suspend or an interrupted call. *frames_left is
    // unchanged, so the caller's next pass sends the same frames again.
    int err = snd_pcm_recover(p->pcm_handle, static_cast<int>(n), 0);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "ALSA write failed (unrecoverable): %s\n", snd_strerror(err));
        return err;
    }
    return 0;
}

int audio_dev_write_mute(snd_pcm_sframes_t voiced_frames, AudioParams* p, uint8_t* mute_buffer) {
    snd_pcm_sframes_t period = static_cast<snd_pcm_sframes_t>(p->period_size);
    // Frames missing to the next period boundary: with a period of 1024, 1500 voiced frames need
    // 1024 - 476 = 548, and 2048 need 0 thanks to the outer modulo. With an unknown period (0) the
    // silence is as long as the sound.
    snd_pcm_sframes_t pad = period > 0 ? (period - voiced_frames % period) % period : voiced_frames;
    while (pad > 0) {
        // Each pass starts at the head of mute_buffer again, so the buffer must hold the whole pad
        // and nothing but silence.
        int rc = audio_dev_write(p, mute_buffer, &pad);
        if (rc < 0) return rc;
    }
    return 0;
}

long audio_volume_to_element(long volume, long min, long max) { return volume * (max - min) / 100; }

int audio_dev_set_playback_volume(long volume) {
    // Stored before the mixer is opened, so a volume of 0 silences writes even when the calls
    // below fail.
    g_Muted.store(volume == 0);
    snd_mixer_t* mixer = nullptr;
    int err = snd_mixer_open(&mixer, 0);
    if (err < 0) return err;
    if ((err = snd_mixer_attach(mixer, "default")) < 0 || (err = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0 ||
        (err = snd_mixer_load(mixer)) < 0) {
        snd_mixer_close(mixer);
        return err;
    }
    snd_mixer_selem_id_t* sid;
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, "Playback");
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid);
    // A card without this element is no error: muting still works through the flag.
    if (!elem) {
        snd_mixer_close(mixer);
        return 0;
    }
    if (volume > 100) volume = 100;
    if (volume < 0) volume = 0;
    av_log(nullptr, AV_LOG_ERROR, "set playback volume: %ld\n", volume);
    if ((err = snd_mixer_selem_set_playback_volume_range(elem, 0, 100)) < 0)
        av_log(nullptr, AV_LOG_ERROR, "snd_mixer_selem_set_playback_volume_range failed\n");
    long min = 0, max = 0;
    if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "snd_mixer_selem_get_playback_volume_range failed\n");
        snd_mixer_close(mixer);
        return -22;
    }
    if ((err = snd_mixer_selem_set_playback_volume_all(elem, audio_volume_to_element(volume, min, max))) < 0)
        av_log(nullptr, AV_LOG_ERROR, "set playback volume failed\n");
    snd_mixer_close(mixer);
    return err < 0 ? err : 0;
}

int get_playback_mute() { return g_Muted.load() ? 1 : 0; }

// Null means either that no conversion is needed or that it could not be set up, so a caller must
// compare the formats first, as Run does. nb_samples plays no part.
SwrContext* audio_init_swr_context(WantedAudioParams in, WantedAudioParams out) {
    if (in.fmt == out.fmt && in.channel_layout == out.channel_layout && in.sample_rate == out.sample_rate)
        return nullptr;
    AVChannelLayout in_l, out_l;
    av_channel_layout_from_mask(&in_l, in.channel_layout);
    av_channel_layout_from_mask(&out_l, out.channel_layout);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &out_l, out.fmt, out.sample_rate, &in_l, in.fmt, in.sample_rate, 0, nullptr);
    if (err < 0 || !swr || swr_init(swr) < 0) {
        av_log(nullptr, AV_LOG_ERROR,
               "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!\n",
               in.sample_rate, av_get_sample_fmt_name(in.fmt), in_l.nb_channels, out.sample_rate,
               av_get_sample_fmt_name(out.fmt), out_l.nb_channels);
        swr_free(&swr);
    }
    av_channel_layout_uninit(&in_l);
    av_channel_layout_uninit(&out_l);
    return swr;
}

// Frees through its own copy of the pointer; the caller has to null the one it keeps.
void audio_deinit_swr_context(SwrContext* swr) {
    if (swr) swr_free(&swr);
}

// Uses the frame's mask only if it is native and agrees with the channel count. A frame that gives
// just a count, say 2, gets FFmpeg's default for it, stereo.
uint64_t get_channel_layout(AVFrame* frame) {
    int channels = frame->ch_layout.nb_channels;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && frame->ch_layout.u.mask &&
        layout_channels(frame->ch_layout.u.mask) == channels)
        return frame->ch_layout.u.mask;
    return default_layout(channels);
}

int get_buffer_size(AVFrame* frame) {
    return frame->ch_layout.nb_channels * frame->nb_samples *
           av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
}
