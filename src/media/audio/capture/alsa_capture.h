#pragma once
// Capture from a sound card "hw:N,0" through ALSA: open at the rate nearest the one asked
// and the card's smallest channel count, blocking interleaved reads of whole frames, close.
// The record is plain and zero-filled by its creator; after a failed open the caller still
// closes it with alsa_capture_done. One thread uses a record at a time.

#include <alsa/asoundlib.h>

struct alsa_capture {
    int dev_id;                    // card number of "hw:%d,0"
    int buffer_frames;             // frames each alsa_capture_doing reads
    unsigned int sample_rate;      // asked before open, granted after
    unsigned int channel;          // chosen by open: the card's minimum
    snd_pcm_t* handle;             // null while closed
    snd_pcm_hw_params_t* hw_params;   // during open only
    snd_pcm_format_t format;       // SND_PCM_FORMAT_S16_LE or SND_PCM_FORMAT_S32_LE
    snd_pcm_uframes_t period_size;
    snd_pcm_uframes_t buffer_size;
};

// 0, or -1 after a message naming the step that failed.
int alsa_capture_open(alsa_capture* cap, int devid);
// Reads cap->buffer_frames frames into buff (which must hold that many). buffer_frames
// when complete, 0 when the read would block, or a negative ALSA error that recovery could
// not mend.
int alsa_capture_doing(alsa_capture* cap, char* buff);
// Drops what is pending and closes; harmless on a closed record.
void alsa_capture_done(alsa_capture* cap);
