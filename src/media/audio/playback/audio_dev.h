#pragma once
// The sound card's playback side: opens it with parameters suited to the mixer's
// 1,024-sample frames, writes interleaved frames with error recovery, sets the speaker
// volume on the card's "Playback" element (a volume of 0 mutes every write), and the
// resampler and frame-size helpers that the mixer and the file player share.
// One thread uses an AudioParams at a time; the volume may be set from any thread.

#include <alsa/asoundlib.h>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

struct WantedAudioParams {
    AVSampleFormat fmt;
    uint64_t channel_layout;
    int sample_rate;
    int nb_samples;
};

// The state of one opened device; all zero while closed.
struct AudioParams {
    AVSampleFormat fmt;
    uint64_t channel_layout;
    int sample_rate;
    int channels;
    int frame_size;          // bytes of one sample of all channels
    int bytes_per_sec;
    WantedAudioParams wanted_params;
    snd_pcm_t* pcm_handle;
    uint32_t pcm_samples;    // frames per device write chunk
    snd_pcm_format_t pcm_format;
    int audio_hw_buf_size;   // bytes of one chunk
    snd_pcm_uframes_t period_size;
};

snd_pcm_format_t audio_convert_fmt(AVSampleFormat fmt);

// Frames per device write chunk for a granted rate: a power of two near rate/30, at most
// 1,024.
uint32_t audio_chunk_samples(int rate);

int audio_dev_open(AVSampleFormat fmt, uint64_t wanted_channel_layout, int wanted_sample_rate,
                   AudioParams* p, const char* dev_string);
void audio_dev_close(AudioParams* p);
int audio_dev_write(AudioParams* p, const uint8_t* buf, snd_pcm_sframes_t* frames_left);
int audio_dev_write_mute(snd_pcm_sframes_t voiced_frames, AudioParams* p, uint8_t* mute_buffer);

// The card's speaker volume (0..100; 0 mutes). Reached through the settings' hook of the
// same purpose, which the media engine points here when it starts.
int audio_dev_set_playback_volume(long volume);
int get_playback_mute();

// Element value for a volume on an element range: volume x (max - min) / 100.
long audio_volume_to_element(long volume, long min, long max);

SwrContext* audio_init_swr_context(WantedAudioParams in, WantedAudioParams out);
void audio_deinit_swr_context(SwrContext* swr);
uint64_t get_channel_layout(AVFrame* frame);
int get_buffer_size(AVFrame* frame);
