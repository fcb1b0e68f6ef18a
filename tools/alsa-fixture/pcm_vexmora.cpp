// ALSA PCM "vexmora": the board's sound card on the host. Capture reads a 16-bit WAV
// (silence after its end, or from its start again with "loop"), playback appends to a WAV,
// and both run in real time: the hardware pointer moves at the sample rate times the
// clock's time scale (VEXMORA_TIME_SCALE), so a blocking read or write waits as it would
// on the board.
//
//   pcm.name { type vexmora infile "/path/in.wav" outfile "/path/out.wav" loop false
//              rate_min 8000 rate_max 48000 channels_min 1 channels_max 2 }

#include "wav_file.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
// The state of one open stream. Position comes from the monotonic clock in advance(), while the
// timer merely wakes those who poll. hw_frames and appl_frames count up from prepare without
// wrapping at the buffer's size, so their difference tells how full the buffer is.
struct Fixture {
    snd_pcm_ioplug_t io = {};
    std::string infile, outfile;
    bool loop = false;
    double scale = 1.0;
    int timer = -1;
    WavData capture;
    size_t capture_pos = 0;   // next frame of the infile
    WavWriter writer;
    bool writer_open = false;
    // Frames moved by the "hardware" and by the application since start.
    uint64_t hw_frames = 0, appl_frames = 0;
    int64_t last_ns = 0;
    double carry = 0;         // fractions of a frame not yet moved
    bool running = false;
};

int64_t mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Fixture* fx(snd_pcm_ioplug_t* io) { return static_cast<Fixture*>(io->private_data); }

// Advances the hardware by the time elapsed since the last look: playback never runs ahead
// of what was written, capture never holds more than a buffer.
void advance(Fixture* f) {
    int64_t now = mono_ns();
    // While stopped the clock mark still moves along, so idle time is not counted as played or
    // captured.
    if (!f->running) {
        f->last_ns = now;
        return;
    }
    // Fractions are carried over, or frequent calls would lose time. At 48000 Hz and scale 1,
    // 10.01 ms give 480.48 frames: 480 move now and 0.48 waits for the next call.
    double frames = f->carry + static_cast<double>(now - f->last_ns) * 1e-9 * f->io.rate * f->scale;
    f->last_ns = now;
    uint64_t whole = static_cast<uint64_t>(frames);
    f->carry = frames - static_cast<double>(whole);
    // Playback can go as far as the application has written, capture as far as one buffer beyond
    // what it has read. With a buffer of 1024 and nothing read, capture stops at 1024 however long
    // the wait.
    uint64_t limit = f->io.stream == SND_PCM_STREAM_PLAYBACK ? f->appl_frames
                                                             : f->appl_frames + f->io.buffer_size;
    f->hw_frames = std::min(f->hw_frames + whole, limit);
    // At the limit the hardware is stalled, so the leftover fraction is dropped rather than added
    // once data or room arrives.
    if (f->hw_frames == limit) f->carry = 0;
}

// With on false the zeroed times disarm the timer.
void arm_timer(Fixture* f, bool on) {
    struct itimerspec its = {};
    if (on) {
        double period_s = static_cast<double>(f->io.period_size) / f->io.rate / f->scale;
        // One period per tick: 1024 frames at 48000 Hz and scale 1 take 21333334 ns, rounded up so
        // the tick does not come before the period is complete. The floor of 0.1 ms limits the
        // wakeups at large scales and keeps the value from being zero, which would disarm the
        // timer.
        int64_t ns = std::max<int64_t>(static_cast<int64_t>(std::ceil(period_s * 1e9)), 100000);
        its.it_value.tv_sec = ns / 1000000000;
        its.it_value.tv_nsec = ns % 1000000000;
        its.it_interval = its.it_value;
    }
    timerfd_settime(f->timer, 0, &its, nullptr);
}

int cb_start(snd_pcm_ioplug_t* io) {
    Fixture* f = fx(io);
    f->running = true;
    // Counting begins now; the time between prepare and start does not move the pointer.
    f->last_ns = mono_ns();
    arm_timer(f, true);
    return 0;
}

int cb_stop(snd_pcm_ioplug_t* io) {
    Fixture* f = fx(io);
    // Has to come before running is cleared, or the frames since the last look would be lost.
    advance(f);
    f->running = false;
    arm_timer(f, false);
    return 0;
}

snd_pcm_sframes_t cb_pointer(snd_pcm_ioplug_t* io) {
    Fixture* f = fx(io);
    advance(f);
    // ALSA wants the place within the ring buffer: 2500 frames in a buffer of 1024 give 452.
    return static_cast<snd_pcm_sframes_t>(f->hw_frames % io->buffer_size);
}

int cb_prepare(snd_pcm_ioplug_t* io) {
    Fixture* f = fx(io);
    // Both counters restart together, since only their difference has meaning. capture_pos is left
    // alone, so a capture prepared again goes on in the infile where it stopped.
    f->hw_frames = f->appl_frames = 0;
    f->carry = 0;
    f->running = false;
    arm_timer(f, false);
    // The outfile is opened here and not with the device, because the rate and channels for its
    // header are settled by now. writer_open keeps a repeated prepare from opening it again.
    // Without an outfile, playback is timed but not stored.
    if (io->stream == SND_PCM_STREAM_PLAYBACK && !f->writer_open && !f->outfile.empty()) {
        // A second open of the device in one run adds to the same file.
        static bool opened_once = false;
        f->writer_open = f->writer.Open(f->outfile.c_str(), io->rate, io->channels, opened_once) == 0;
        opened_once = true;
    }
    return 0;
}

// ALSA gives first and step in bits. For 16-bit stereo a step is 32, so offset 10 is 40 bytes in.
// The first channel's area is enough because set_constraints allows interleaved access alone.
int16_t* frame_ptr(const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset) {
    return reinterpret_cast<int16_t*>(static_cast<char*>(areas[0].addr) + areas[0].first / 8 +
                                      offset * areas[0].step / 8);
}

snd_pcm_sframes_t cb_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                              snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    Fixture* f = fx(io);
    int16_t* buf = frame_ptr(areas, offset);
    unsigned ch = io->channels;
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (f->writer_open) f->writer.Write(buf, size);
    } else {
        const WavData& in = f->capture;
        // A capture without channels counts as zero frames and so gives silence, with no division
        // by zero.
        size_t in_frames = in.channels ? in.samples.size() / in.channels : 0;
        for (snd_pcm_uframes_t i = 0; i < size; ++i) {
            // Wraps before the frame is read, so a looped file has no silent gap at its seam. An
            // empty file stays silent even with loop.
            if (f->capture_pos >= in_frames && f->loop) f->capture_pos = 0;
            for (unsigned c = 0; c < ch; ++c) {
                int16_t v = 0;
                // A channel the file lacks repeats its last one: a mono file fills both sides of a
                // stereo stream. A mono stream from a stereo file takes the first channel.
                if (f->capture_pos < in_frames) v = in.samples[f->capture_pos * in.channels + std::min(c, in.channels - 1)];
                buf[i * ch + c] = v;
            }
            if (f->capture_pos < in_frames) ++f->capture_pos;
        }
    }
    // This moves the limit in advance(): writing gives playback more to play, reading gives
    // capture more room.
    f->appl_frames += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int cb_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
    Fixture* f = fx(io);
    *revents = 0;
    if (nfds < 1) return 0;
    // The tick count must be read, or the timer stays readable and the next poll returns at once.
    // EAGAIN means that the tick was already taken, which is no error.
    if (pfd[0].revents & POLLIN) {
        uint64_t ticks;
        if (read(f->timer, &ticks, sizeof ticks) < 0 && errno != EAGAIN) return -errno;
    }
    advance(f);
    // Free room for playback, waiting frames for capture. With a buffer of 2048 and a period of
    // 1024, appl 3000 and hw 2000 leave 1048 frames free, so playback is ready; for capture, hw
    // 3000 and appl 2000 leave 1000, so it waits for another tick.
    uint64_t avail = io->stream == SND_PCM_STREAM_PLAYBACK
                         ? f->hw_frames + io->buffer_size - f->appl_frames
                         : f->hw_frames - f->appl_frames;
    // A stream that is not running is reported ready, since no timer tick would come to wake its
    // poller.
    if (avail >= io->period_size || !f->running)
        *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    return 0;
}

// Frees the Fixture together with the io inside it, so neither may be used after this.
int cb_close(snd_pcm_ioplug_t* io) {
    Fixture* f = fx(io);
    f->writer.Close();
    if (f->timer >= 0) close(f->timer);
    delete f;
    return 0;
}

// Zeroed first, so callbacks not named stay null; ALSA keeps the pointer while a stream is open.
const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t cb = {};
    cb.start = cb_start;
    cb.stop = cb_stop;
    cb.pointer = cb_pointer;
    cb.transfer = cb_transfer;
    cb.prepare = cb_prepare;
    cb.poll_revents = cb_poll_revents;
    cb.close = cb_close;
    return cb;
}();

// Needs a PCM already created, since the limits are stored in it. The first call that fails ends
// the chain and its error is returned.
int set_constraints(Fixture* f, long rate_min, long rate_max, long ch_min, long ch_max) {
    snd_pcm_ioplug_t* io = &f->io;
    // One access type and one format: frame_ptr and cb_transfer rely on interleaved 16-bit
    // samples.
    unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, static_cast<unsigned>(ch_min),
                                               static_cast<unsigned>(ch_max))) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, static_cast<unsigned>(rate_min),
                                               static_cast<unsigned>(rate_max))) < 0 ||
        // Periods and buffers of a small board card: a reader left to the defaults gets data
        // every few tens of milliseconds, not in bursts of seconds.
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 4096)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16)) < 0)
        return err;
    return 0;
}

// An unset variable, text without a number, zero, a negative value, infinity and NaN all give
// normal speed. The result is thus always above zero, as arm_timer divides by it.
double scale_from_env() {
    const char* s = getenv("VEXMORA_TIME_SCALE");
    double k = s ? atof(s) : 1.0;
    return (std::isfinite(k) && k > 0) ? k : 1.0;
}
}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(vexmora) {
    (void)root;
    Fixture* f = new Fixture;
    // These limits hold where the definition does not give its own.
    long rate_min = 8000, rate_max = 48000, ch_min = 1, ch_max = 2;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        const char* s;
        if (!strcmp(id, "infile") && snd_config_get_string(n, &s) == 0) f->infile = s;
        else if (!strcmp(id, "outfile") && snd_config_get_string(n, &s) == 0) f->outfile = s;
        else if (!strcmp(id, "loop")) f->loop = snd_config_get_bool(n) > 0;
        else if (!strcmp(id, "rate_min")) snd_config_get_integer(n, &rate_min);
        else if (!strcmp(id, "rate_max")) snd_config_get_integer(n, &rate_max);
        else if (!strcmp(id, "channels_min")) snd_config_get_integer(n, &ch_min);
        else if (!strcmp(id, "channels_max")) snd_config_get_integer(n, &ch_max);
        else {
            SNDERR("vexmora: unknown field %s", id);
            delete f;
            return -EINVAL;
        }
    }
    // The WAV is loaded in full at opening, so a bad file fails here and not in the middle of a
    // read. Playback needs no file.
    if (stream == SND_PCM_STREAM_CAPTURE && (f->infile.empty() || wav_read(f->infile.c_str(), &f->capture) != 0)) {
        SNDERR("vexmora: capture needs a readable 16-bit WAV infile");
        delete f;
        return -ENOENT;
    }
    f->scale = scale_from_env();
    // Nonblocking, so the read in cb_poll_revents returns even when no tick is waiting.
    f->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (f->timer < 0) {
        delete f;
        return -errno;
    }
    f->io.version = SND_PCM_IOPLUG_VERSION;
    f->io.name = "vexmora sound fixture";
    f->io.callback = &kCallbacks;
    f->io.private_data = f;
    f->io.poll_fd = f->timer;
    // The timer becomes readable in both directions; cb_poll_revents turns that into POLLOUT for
    // playback.
    f->io.poll_events = POLLIN;
    f->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&f->io, name, stream, mode);
    // No PCM exists yet to call cb_close, so the timer and the Fixture are released by hand.
    if (err < 0) {
        close(f->timer);
        delete f;
        return err;
    }
    if ((err = set_constraints(f, rate_min, rate_max, ch_min, ch_max)) < 0) {
        // From here the PCM owns the Fixture: deleting it runs cb_close, which closes the timer
        // and frees f. A delete here as well would free it twice.
        snd_pcm_ioplug_delete(&f->io);
        return err;
    }
    *pcmp = f->io.pcm;
    return 0;
}

extern "C" {
// The version symbol alsa-lib looks for on loading, exported with C linkage.
SND_PCM_PLUGIN_SYMBOL(vexmora);
}
