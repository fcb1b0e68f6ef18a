/*
 * Mixes sounds from several producers and plays them on one card from a single thread. A
 * producer's samples are cut by its channel into frames of 1024 that wait in one shared queue; the
 * playing thread takes the oldest frame of each channel, averages them, resamples if the card
 * needs it and writes whole device chunks. The handler's mutex guards the queues and channel
 * caches, while device, resampler and chunk cache are used by the playing thread alone. After
 * three idle seconds the card is closed, and the next sound reopens it.
 */
#include "media/audio/playback/audio_output.h"

#include "board/clock.h"
#include "framework/parameter/playback_volume.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

const WantedAudioParams AudioPlayHandler::kWantedAudioParams = {AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 16000, 1024};

namespace {
constexpr int kFrameSamples = 1024;
constexpr int kSampleBytes = 4;   // 16-bit stereo
constexpr int64_t kIdleCloseMs = 3000;

// Notifies while still holding the mutex: the waiter lives on the producer's stack, and once the
// mutex is free the producer may return and destroy it.
void wake(AudioWaiter* w) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->done = true;
    w->cond.notify_all();
}

AVFrame* alloc_mixer_frame(int nb_samples) {
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = AudioPlayHandler::kWantedAudioParams.fmt;
    f->sample_rate = AudioPlayHandler::kWantedAudioParams.sample_rate;
    f->nb_samples = nb_samples;
    av_channel_layout_from_mask(&f->ch_layout, AudioPlayHandler::kWantedAudioParams.channel_layout);
    if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
    return f;
}

void sleep_frame_duration(const AVFrame* frame) {
    if (frame->sample_rate > 0)
        board_sleep_ns(static_cast<int64_t>(frame->nb_samples) * 1000000000LL / frame->sample_rate);
}

bool in_mixer_format(const AVFrame* f) {
    return f->format == AudioPlayHandler::kWantedAudioParams.fmt &&
           f->sample_rate == AudioPlayHandler::kWantedAudioParams.sample_rate &&
           get_channel_layout(const_cast<AVFrame*>(f)) == AudioPlayHandler::kWantedAudioParams.channel_layout;
}
}  // namespace

// Wakes the waiter first, so a producer whose frame is dropped unplayed is not left waiting. Takes
// heap frames only, never the AudioFrame objects that producers keep on their stack.
void audio_frame_free(AudioFrame* frame) {
    if (!frame) return;
    wake(frame->waiter);
    av_frame_free(&frame->av_frame);
    delete frame;
}

// ---- PlayChannel

AudioPlayHandler::PlayChannel::PlayChannel() = default;

AudioPlayHandler::PlayChannel::~PlayChannel() {
    av_free(cache_buffer_);
    av_frame_free(&fake_frame_);
}

void AudioPlayHandler::PlayChannel::Init(int id) {
    id_ = id;
    cache_buffer_ = static_cast<uint8_t*>(av_mallocz(kFrameSamples * kSampleBytes));
    // Stays 0 if the allocation failed, which makes Fill refuse all samples.
    cache_sum_samples_ = cache_buffer_ ? kFrameSamples : 0;
    fake_frame_ = av_frame_alloc();
    if (fake_frame_) {
        fake_frame_->format = kWantedAudioParams.fmt;
        fake_frame_->sample_rate = kWantedAudioParams.sample_rate;
        fake_frame_->nb_samples = kFrameSamples;
        av_channel_layout_from_mask(&fake_frame_->ch_layout, kWantedAudioParams.channel_layout);
    }
}

// Copies exactly one frame, so the source, be it the caller's buffer or the cache, can be reused
// right away. Needs the handler's mutex, as the shared queue changes.
bool AudioPlayHandler::PlayChannel::Queue(AudioPlayHandler* h, const uint8_t* samples, AudioWaiter* waiter) {
    AVFrame* copy = alloc_mixer_frame(kFrameSamples);
    AudioFrame* f = copy ? new (std::nothrow) AudioFrame : nullptr;
    if (!f) {
        fprintf(stderr, "<%s:%d> no memory.\n", "alloc_new_audio_frame", __LINE__);
        av_frame_free(&copy);
        return false;
    }
    memcpy(copy->data[0], samples, kFrameSamples * kSampleBytes);
    f->av_frame = copy;
    f->play_id = id_;
    f->waiter = waiter;
    h->PushDataFrame(f);
    return true;
}

// Cuts input of any length into frames of 1024 and keeps the rest for the next call. Starting
// empty, a push of 1500 queues 1024 and caches 476; a second push of 1500 completes that frame
// with 548 and caches 952. Returns false if no frame was queued, also when the samples merely went
// into the cache.
bool AudioPlayHandler::PlayChannel::Fill(AudioPlayHandler* h, AVFrame* in, AudioWaiter* waiter) {
    int frame_size = in->ch_layout.nb_channels * av_get_bytes_per_sample(static_cast<AVSampleFormat>(in->format));
    assert(frame_size == kSampleBytes && "frame_size == 4");
    (void)frame_size;
    if (cache_sum_samples_ == 0) return false;
    const uint8_t* src = in->data[0];
    int left = in->nb_samples;
    AudioFrame* last = nullptr;
    while (left > 0) {
        int room = kFrameSamples - cache_samples_;
        if (left < room) {
            memcpy(cache_buffer_ + cache_samples_ * kSampleBytes, src, static_cast<size_t>(left) * kSampleBytes);
            cache_samples_ += left;
            break;
        }
        const uint8_t* frame_src = src;
        if (cache_samples_ == 0) {
            src += kFrameSamples * kSampleBytes;
            left -= kFrameSamples;
        } else {
            memcpy(cache_buffer_ + cache_samples_ * kSampleBytes, src, static_cast<size_t>(room) * kSampleBytes);
            src += room * kSampleBytes;
            left -= room;
            frame_src = cache_buffer_;
            cache_samples_ = 0;
        }
        if (!Queue(h, frame_src, nullptr)) break;
        last = h->frames_.back();
    }
    // The waiter goes on the last frame, so the producer resumes once all its whole frames are
    // taken. It is attached only after the loop because the producer holds the waiter's mutex
    // during the push: if a full queue made the loop drop a frame carrying that waiter, wake would
    // lock the mutex again on the same thread.
    if (last) last->waiter = waiter;
    return last != nullptr;
}

// Pads the cached rest with silence to a full frame, 548 zero samples after 476 cached ones, so
// the tail of a sound is played. An empty cache queues nothing.
void AudioPlayHandler::PlayChannel::Flush(AudioPlayHandler* h) {
    if (cache_samples_ == 0) return;
    memset(cache_buffer_ + cache_samples_ * kSampleBytes, 0,
           static_cast<size_t>(kFrameSamples - cache_samples_) * kSampleBytes);
    cache_samples_ = 0;
    Queue(h, cache_buffer_, nullptr);
}

// ---- AudioPlayHandler

AudioPlayHandler::AudioPlayHandler(const char* dev) {
    snprintf(dev_, sizeof dev_, "%s", dev);
    for (int i = 0; i < MAX_PLAY_PARALLEL_NUM; ++i) play_chs[i].Init(i);
    // Set before the thread starts, or its loop could see false and end at once.
    run_ = true;
    if (pthread_create(&tid_, nullptr, audio_play_routine, this) != 0) {
        run_ = false;
        tid_ = 0;
        fprintf(stderr, "pthread create failed!\n");
    }
    assert(run_ && "run_");
}

AudioPlayHandler::~AudioPlayHandler() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        run_ = false;
        cond_.notify_all();
    }
    if (tid_) pthread_join(tid_, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    for (AudioFrame* f : frames_) audio_frame_free(f);
    frames_.clear();
    // Close requests belong to their senders, so they are woken but not deleted.
    for (AudioFrame* f : event_frame_) wake(f->waiter);
    event_frame_.clear();
    for (PlayChannel& ch : play_chs) ch.Discard();
}

bool AudioPlayHandler::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_;
}

int AudioPlayHandler::GetAvailablePlayId() {
    for (PlayChannel& ch : play_chs) {
        bool expected = false;
        // The exchange claims a channel in one step, so two threads asking at once cannot get the
        // same id.
        if (ch.enabled_.compare_exchange_strong(expected, true)) return ch.id_;
    }
    fprintf(stderr, "exceed the max available play id.\n");
    return -1;
}

// Ignores ids out of range, including the -1 of a failed GetAvailablePlayId. Frames already queued
// under the id still play.
void AudioPlayHandler::ReturnPlayId(int id) {
    if (id >= 0 && id < MAX_PLAY_PARALLEL_NUM) play_chs[id].enabled_ = false;
}

// True when p differs from the mixer's format, that is, when a resampler is needed.
bool AudioPlayHandler::compare(const WantedAudioParams& p) const {
    return p.fmt != kWantedAudioParams.fmt || p.channel_layout != kWantedAudioParams.channel_layout ||
           p.sample_rate != kWantedAudioParams.sample_rate;
}

// The channel copies the samples, so frame and its av_frame stay the caller's. A frame in another
// format is refused, not converted.
bool AudioPlayHandler::LPushDataFrame(AudioFrame* frame) {
    if (!frame || !frame->av_frame || frame->play_id < 0 || frame->play_id >= MAX_PLAY_PARALLEL_NUM ||
        !in_mixer_format(frame->av_frame))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!run_) return false;
    bool queued = play_chs[frame->play_id].Fill(this, frame->av_frame, frame->waiter);
    cond_.notify_all();
    return queued;
}

void AudioPlayHandler::LPushFlushReq(int id) {
    if (id < 0 || id >= MAX_PLAY_PARALLEL_NUM) return;
    std::lock_guard<std::mutex> lock(mutex_);
    play_chs[id].Flush(this);
    cond_.notify_all();
}

// Holds one close request at a time; a second is refused while the first waits. The pointer itself
// is queued, so the sender must keep the request alive until it is woken.
bool AudioPlayHandler::LPushEventFrame(AudioFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!run_ || !event_frame_.empty()) return false;
    event_frame_.push_back(frame);
    cond_.notify_all();
    return true;
}

// Needs the mutex. When the queue is full, the oldest frame of the same channel gives way, or the
// oldest of all if that channel has none, so a producer that runs ahead loses its own sound first.
void AudioPlayHandler::PushDataFrame(AudioFrame* frame) {
    if (frames_.size() >= kMaxQueuedFrames) {
        fprintf(stderr, "warning: too much audio frames waiting for playing!\n");
        auto victim = frames_.begin();
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if ((*it)->play_id == frame->play_id) {
                victim = it;
                break;
            }
        }
        audio_frame_free(*victim);
        frames_.erase(victim);
    }
    frames_.push_back(frame);
}

AudioFrame* AudioPlayHandler::PopEventFrame() {
    if (event_frame_.empty()) return nullptr;
    AudioFrame* f = event_frame_.front();
    event_frame_.pop_front();
    return f;
}

// Takes the oldest frame of each channel and leaves the rest in order. From a queue of channels 0,
// 0, 1 it takes the first and third; the second 0 waits for the next round.
int AudioPlayHandler::PickSources(std::list<AudioFrame*>* sources) {
    bool picked[MAX_PLAY_PARALLEL_NUM] = {};
    for (auto it = frames_.begin(); it != frames_.end();) {
        AudioFrame* f = *it;
        if (picked[f->play_id]) {
            ++it;
            continue;
        }
        assert(f->av_frame->nb_samples == kFrameSamples);
        picked[f->play_id] = true;
        sources->push_back(f);
        it = frames_.erase(it);
    }
    return static_cast<int>(sources->size());
}

// Needs at least one source, which Run ensures by coming here only after finding frames queued.
// The sources are freed even when the result is null.
AVFrame* AudioPlayHandler::Mix(std::list<AudioFrame*>* sources) {
    AVFrame* result = nullptr;
    if (sources->size() == 1) {
        result = sources->front()->av_frame;
        // Hands the frame over without a copy; nulling the pointer keeps audio_frame_free below
        // from freeing it.
        sources->front()->av_frame = nullptr;
    } else {
        result = alloc_mixer_frame(kFrameSamples);
        if (!result) {
            fprintf(stderr, "Error av_frame_get_buffer (%s)\n", "no memory");
        } else {
            int n = static_cast<int>(sources->size());
            int count = kFrameSamples * 2;
            auto* out = reinterpret_cast<int16_t*>(result->data[0]);
            for (int k = 0; k < count; ++k) {
                int32_t sum = 0;
                for (AudioFrame* f : *sources) sum += reinterpret_cast<const int16_t*>(f->av_frame->data[0])[k];
                // The average of 16-bit values fits 16 bits again: 30000 and 20000 sum to 50000,
                // too much for int16_t, but give 25000.
                out[k] = static_cast<int16_t>(sum / n);
            }
        }
    }
    for (AudioFrame* f : *sources) audio_frame_free(f);
    sources->clear();
    return result;
}

// Regroups frames into device chunks, since a resampled frame need not match the chunk size. With
// chunks of 1024 and 300 frames cached, a frame of 1000 gives 724 to complete a chunk, which is
// written, and 276 stay cached. chunk_offset_ counts bytes, while pcm and remaining count samples
// per channel.
void AudioPlayHandler::Write(AVFrame* frame) {
    const uint8_t* data = frame->data[0];
    int remaining = frame->nb_samples;
    int fs = params_.frame_size;
    int pcm = static_cast<int>(params_.pcm_samples);
    while (remaining > 0) {
        int room = pcm - chunk_offset_ / fs;
        if (remaining < room) {
            memcpy(chunk_cache_ + chunk_offset_, data, static_cast<size_t>(remaining) * fs);
            chunk_offset_ += remaining * fs;
            if (chunk_offset_ >= params_.audio_hw_buf_size) chunk_offset_ = 0;
            return;
        }
        const uint8_t* chunk = data;
        if (chunk_offset_ == 0) {
            data += pcm * fs;
            remaining -= pcm;
        } else {
            memcpy(chunk_cache_ + chunk_offset_, data, static_cast<size_t>(room) * fs);
            data += room * fs;
            remaining -= room;
            chunk = chunk_cache_;
            chunk_offset_ = 0;
        }
        snd_pcm_sframes_t left = pcm;
        assert(left > 0 && "samples > 0");
        // A write may take only part of the chunk, or nothing after a recovery; the loop resumes
        // at the first sample not yet taken.
        while (left > 0) {
            if (audio_dev_write(&params_, chunk + (pcm - left) * fs, &left) < 0) {
                fprintf(stderr, "write frame error!\n");
                chunk_offset_ = 0;
                return;
            }
        }
    }
}

// The resampler and chunk cache depend on the parameters the card granted, so they go with it and
// are rebuilt after the next open.
void AudioPlayHandler::CloseDevice() {
    audio_dev_close(&params_);
    audio_deinit_swr_context(swr_);
    swr_ = nullptr;
    av_free(chunk_cache_);
    chunk_cache_ = nullptr;
    chunk_offset_ = 0;
}

void AudioPlayHandler::Run() {
    while (run_) {
        std::list<AudioFrame*> sources;
        AudioFrame* close_req = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!run_) break;
            if (frames_.empty() && event_frame_.empty()) {
                bool woken = cond_.wait_until(lock, board_deadline_ms(kIdleCloseMs), [this] {
                    return !run_ || !frames_.empty() || !event_frame_.empty();
                });
                if (!woken) {
                    // Closing happens without the lock, so producers can push meanwhile.
                    lock.unlock();
                    CloseDevice();
                }
                continue;
            }
            // A close request goes ahead of waiting sounds; they stay queued and reopen the card
            // in the next round.
            close_req = PopEventFrame();
            if (!close_req) PickSources(&sources);
        }
        if (close_req) {
            CloseDevice();
            wake(close_req->waiter);   // the request belongs to its sender
            continue;
        }
        // Producers are released before their frame is played, which lets them prepare the next
        // one meanwhile. The pointer is cleared because the waiter may be gone right after wake,
        // and audio_frame_free would use it again.
        for (AudioFrame* f : sources) {
            wake(f->waiter);
            f->waiter = nullptr;
        }
        // A card that cannot be opened now may be back at the next frame: drop this sound
        // (its producers are already woken) rather than stop playing for the rest of the run.
        if (audio_dev_open(kWantedAudioParams.fmt, kWantedAudioParams.channel_layout, kWantedAudioParams.sample_rate,
                           &params_, dev_) != 0) {
            if (!open_failed_logged_) fprintf(stderr, "open %s failed!!\n", dev_);
            open_failed_logged_ = true;
            AVFrame* first = sources.front()->av_frame;
            // As long as the frame would have sounded, 1024 / 16000 s = 64 ms, so the queue drains
            // at its normal pace without a card. Computed before the sources are freed.
            int64_t ns = static_cast<int64_t>(first->nb_samples) * 1000000000LL / first->sample_rate;
            for (AudioFrame* f : sources) audio_frame_free(f);
            board_sleep_ns(ns);
            continue;
        }
        open_failed_logged_ = false;
        if (!chunk_cache_) {
            chunk_cache_ = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(params_.audio_hw_buf_size)));
            if (!chunk_cache_) {
                fprintf(stderr, "no memory for cache_buffer!!\n");
                for (AudioFrame* f : sources) audio_frame_free(f);
                break;
            }
        }
        WantedAudioParams dev = {params_.fmt, params_.channel_layout, params_.sample_rate, 0};
        // The formats are compared first, so a null from audio_init_swr_context can only mean
        // failure here.
        if (!swr_ && compare(dev)) {
            swr_ = audio_init_swr_context(kWantedAudioParams, dev);
            if (!swr_) {
                for (AudioFrame* f : sources) audio_frame_free(f);
                break;
            }
        }
        AVFrame* mixed = Mix(&sources);
        if (!mixed) continue;
        AVFrame* out = mixed;
        if (swr_) {
            out = av_frame_alloc();
            if (out) {
                out->format = params_.fmt;
                out->sample_rate = params_.sample_rate;
                av_channel_layout_from_mask(&out->ch_layout, params_.channel_layout);
            }
            // swr_convert_frame allocates the output buffer itself, from the format, rate and
            // layout set above.
            if (!out || swr_convert_frame(swr_, out, mixed) < 0) {
                fprintf(stderr, "audio_frame_convert failed!\n");
                av_frame_free(&out);
                av_frame_free(&mixed);
                continue;
            }
            if (out->nb_samples <= 0) {   // the resampler is still filling its delay
                av_frame_free(&out);
                av_frame_free(&mixed);
                continue;
            }
        }
        Write(out);
        if (out != mixed) av_frame_free(&out);
        av_frame_free(&mixed);
    }
    CloseDevice();
    std::lock_guard<std::mutex> lock(mutex_);
    // A loop left through break ends here too: later pushes are refused, and push_play_frame only
    // sleeps.
    run_ = false;
    for (AudioFrame* f : frames_) wake(f->waiter);
}

void* audio_play_routine(void* arg) {
    prctl(PR_SET_NAME, "audio_play_routine");
    static_cast<AudioPlayHandler*>(arg)->Run();
    return nullptr;
}

// ---- producers

int push_play_frame(AudioPlayHandler* h, AVFrame* frame, int play_id, bool wait_if_full) {
    if (!h->running()) {
        // Keeps the producer at real-time pace although nothing plays, and reports success.
        sleep_frame_duration(frame);
        return 0;
    }
    AudioFrame f;
    f.av_frame = frame;
    f.play_id = play_id;
    if (!wait_if_full) return h->LPushDataFrame(&f) ? 0 : -1;
    AudioWaiter waiter;
    // Held from before the push until the wait releases it, so wake cannot finish in between; done
    // guards against spurious wake-ups.
    std::unique_lock<std::mutex> lock(waiter.mutex);
    f.waiter = &waiter;
    // If no frame was queued, none carries the waiter and the wait would never end.
    if (!h->LPushDataFrame(&f)) return -1;
    waiter.cond.wait(lock, [&] { return waiter.done; });
    return 0;
}

// Wraps the caller's samples in a frame header that owns no buffer, so freeing the header leaves
// them alone. They are copied during the call and can be reused on return. size is not consulted:
// buffer must hold nb_samples samples of each channel.
int push_play_buffer(AudioPlayHandler* h, uint8_t* buffer, size_t size, WantedAudioParams* params, int nb_samples,
                     int play_id, bool wait_if_full) {
    (void)size;
    AVFrame* header = av_frame_alloc();
    if (!header) return -1;
    header->format = params->fmt;
    header->sample_rate = params->sample_rate;
    header->nb_samples = nb_samples;
    av_channel_layout_from_mask(&header->ch_layout, params->channel_layout);
    header->data[0] = buffer;
    header->extended_data = header->data;
    int rc = push_play_frame(h, header, play_id, wait_if_full);
    header->data[0] = nullptr;
    av_frame_free(&header);
    return rc;
}

AudioPlayHandler& audio_play_handler() {
    // The settings reach the card's volume through their hook once the mixer exists.
    static bool hooked = (set_playback_volume_hook(audio_dev_set_playback_volume), true);
    static AudioPlayHandler handler("hw:0,0");
    (void)hooked;
    return handler;
}

int default_get_play_id() { return audio_play_handler().GetAvailablePlayId(); }
void default_return_play_id(int id) { audio_play_handler().ReturnPlayId(id); }
void default_flush_play(int id) { audio_play_handler().LPushFlushReq(id); }

WantedAudioParams* default_wanted_audio_params() {
    static WantedAudioParams params = AudioPlayHandler::kWantedAudioParams;
    return &params;
}

// Describes the mixer's format, not an opened card: pcm_handle stays null and period_size 0. 16000
// samples x 4 bytes make 64000 bytes per second, and 2 x 1024 x 16 / 8 makes a chunk of 4096
// bytes.
void default_audio_params(AudioParams* p) {
    memset(p, 0, sizeof *p);
    const WantedAudioParams& w = AudioPlayHandler::kWantedAudioParams;
    p->fmt = w.fmt;
    p->channel_layout = w.channel_layout;
    p->sample_rate = w.sample_rate;
    p->channels = 2;
    p->frame_size = 4;
    p->bytes_per_sec = 64000;
    p->wanted_params = w;
    p->pcm_samples = 1024;
    p->pcm_format = audio_convert_fmt(w.fmt);
    p->audio_hw_buf_size = p->channels * p->pcm_samples * 16 / 8;
}

int default_push_play_buffer(uint8_t* buffer, size_t size, WantedAudioParams* params, int nb_samples, int play_id,
                             int wait_if_full) {
    return push_play_buffer(&audio_play_handler(), buffer, size, params, nb_samples, play_id, wait_if_full != 0);
}

int default_push_play_frame(AVFrame* frame, int play_id, int wait_if_full) {
    return push_play_frame(&audio_play_handler(), frame, play_id, wait_if_full != 0);
}

// Returns once the playing thread has closed the card, or at once if the request is refused
// because another is pending or the mixer has stopped.
void default_wait_close_play() {
    AudioWaiter waiter;
    AudioFrame req;
    req.waiter = &waiter;
    std::unique_lock<std::mutex> lock(waiter.mutex);
    if (!audio_play_handler().LPushEventFrame(&req)) return;
    waiter.cond.wait(lock, [&] { return waiter.done; });
}
