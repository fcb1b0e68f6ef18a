/*
 * Opens an ALSA card for capture, reads whole blocks of frames from it and closes it, with
 * everything kept in the caller's record. Opening narrows the hardware parameters step by step and
 * writes the granted values back. Reading needs buffer_frames set beforehand and repairs an
 * overrun once per read. The two pointers in the record tell the close what is still held.
 */
#include "media/audio/capture/alsa_capture.h"

#include <cerrno>
#include <cstdio>

// A failing step returns without undoing the earlier ones; handle and hw_params show
// alsa_capture_done what to release.
int alsa_capture_open(alsa_capture* cap, int devid) {
    char name[32];
    std::snprintf(name, sizeof(name), "hw:%d,0", devid);
    int err = snd_pcm_open(&cap->handle, name, SND_PCM_STREAM_CAPTURE, 0);
    if (err < 0) {
        cap->handle = nullptr;
        std::printf("cannot open audio device %s (%s)\n", name, snd_strerror(err));
        return -1;
    }
    if ((err = snd_pcm_hw_params_malloc(&cap->hw_params)) < 0) {
        cap->hw_params = nullptr;
        std::printf("cannot allocate hardware parameter structure (%s)\n", snd_strerror(err));
        return -1;
    }
    snd_pcm_hw_params_t* hw = cap->hw_params;
    // Starts from everything the card supports. Each later set call narrows that range, so this
    // must come first.
    if ((err = snd_pcm_hw_params_any(cap->handle, hw)) < 0) {
        std::printf("Cannot initialize hardware parameter structure (%s)\n", snd_strerror(err));
        return -1;
    }
    if ((err = snd_pcm_hw_params_set_access(cap->handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        std::printf("cannot set access type (%s)\n", snd_strerror(err));
        return -1;
    }
    if ((err = snd_pcm_hw_params_set_format(cap->handle, hw, cap->format)) < 0) {
        std::printf("cannot set sample format (%s)\n", snd_strerror(err));
        return -1;
    }
    // The field goes in as a wish and comes back as the grant: 16000 asked of a card fixed at
    // 48000 leaves 48000 here.
    if ((err = snd_pcm_hw_params_set_rate_near(cap->handle, hw, &cap->sample_rate, nullptr)) < 0) {
        std::printf("cannot set sample rate (%s)\n", snd_strerror(err));
        return -1;
    }
    // Asked after access, format and rate, so the minimum fits those choices. A stereo-only card
    // gives 2.
    unsigned int channels = 0;
    if ((err = snd_pcm_hw_params_get_channels_min(hw, &channels)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(cap->handle, hw, channels)) < 0) {
        std::printf("cannot set channel count (%s)\n", snd_strerror(err));
        return -1;
    }
    cap->channel = channels;
    if ((err = snd_pcm_hw_params(cap->handle, hw)) < 0) {
        std::printf("cannot set parameters (%s)\n", snd_strerror(err));
        return -1;
    }
    snd_pcm_hw_params_get_period_size(hw, &cap->period_size, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &cap->buffer_size);
    // With one period filling the buffer, the card has no second period to write while the reader
    // empties the first.
    if (cap->period_size == cap->buffer_size) {
        std::printf("Can't use period equal to buffer size(%lu == %lu)\n", cap->period_size, cap->buffer_size);
        return -1;
    }
    std::printf("capture period_size: %lu, buffer_size: %lu\n", cap->period_size, cap->buffer_size);
    snd_pcm_hw_params_free(cap->hw_params);
    cap->hw_params = nullptr;
    if ((err = snd_pcm_prepare(cap->handle)) < 0) {
        std::printf("cannot prepare audio interface for use (%s)\n", snd_strerror(err));
        return -1;
    }
    cap->dev_id = devid;
    std::printf("alsa capture open.\n");
    return 0;
}

int alsa_capture_doing(alsa_capture* cap, char* buff) {
    if (!cap || !cap->handle || !buff || cap->buffer_frames <= 0) return -EBADFD;
    // 2 bytes for mono S16, 4 for stereo S16.
    const ssize_t frame_bytes = snd_pcm_frames_to_bytes(cap->handle, 1);
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(cap->buffer_frames);
    char* at = buff;
    while (left > 0) {
        // A read may be short: 600 of 1024 mono S16 frames moves at by 1200 bytes and leaves 424
        // to read.
        snd_pcm_sframes_t got = snd_pcm_readi(cap->handle, at, left);
        if (got == -EAGAIN) return 0;
        if (got < 0) {
            // Recovery prepares the stream again after an overrun or suspend. Frames already
            // stored stay, so the block can span a gap in time. A second failure ends the call.
            int err = snd_pcm_recover(cap->handle, static_cast<int>(got), 0);
            if (err < 0) {
                std::printf("ALSA read failed (unrecoverable): %s\n", snd_strerror(err));
                return err;
            }
            got = snd_pcm_readi(cap->handle, at, left);
            if (got < 0) {
                std::printf("read from audio interface failed(%s)\n", snd_strerror(static_cast<int>(got)));
                return static_cast<int>(got);
            }
        }
        at += got * frame_bytes;
        left -= static_cast<snd_pcm_uframes_t>(got);
    }
    return cap->buffer_frames;
}

// Each pointer is tested and then nulled, so this works after a failure at any step of the open,
// and the record can be opened again.
void alsa_capture_done(alsa_capture* cap) {
    if (!cap) return;
    if (cap->hw_params) {
        snd_pcm_hw_params_free(cap->hw_params);
        cap->hw_params = nullptr;
    }
    if (cap->handle) {
        snd_pcm_drop(cap->handle);
        snd_pcm_close(cap->handle);
        cap->handle = nullptr;
    }
    std::printf("alsa capture close.\n");
}
