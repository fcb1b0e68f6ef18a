/*
 * Pulls sound frames one at a time from a file or a memory cache and pushes them to the mixer
 * under one play id, until a stop or the last pass ends the loop. One mutex guards the stop flag,
 * the pass counters and the cache, so a new play, a stop and the frame source see a consistent
 * state. In cache mode the play thread parks on the condition variable between plays; otherwise it
 * ends and the next play starts another. The free functions at the end wrap a player in an opaque
 * handle.
 */
#include "media/audio/sound_player/audioplay.h"

#include "media/audio/playback/audio_output.h"

#include <cstdio>
#include <sys/prctl.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace {
// 48 KiB on the board's 32-bit build; frames of pointer-wide values need about twice that
// here, and the address sanitizer more again.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kPlayThreadStack = 0xC000 * (sizeof(void*) / 4) * 4;
#else
// With 8-byte pointers this gives 49,152 * 2 = 98,304 bytes. A size below the platform's minimum
// is refused by pthread_attr_setstacksize, and play then returns -1.
constexpr size_t kPlayThreadStack = 0xC000 * (sizeof(void*) / 4);
#endif
}  // namespace

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer() {
    // The play thread uses the cached frames and the resampler, so it is joined before either is
    // freed.
    stop_immediately();
    free_frame_vector();
    swr_free(&swr_ctx);
}

int AudioPlayer::init(const char* audio_file_path) {
    int ret = dd.init(audio_file_path, DecoderDemuxer::kVideoDisabled);
    if (ret < 0) return ret;
    tgt_params = default_wanted_audio_params();
    // Starting with source equal to target makes convert_frame build no resampler for a file
    // already in the mixer's format.
    src_params = *tgt_params;
    return 0;
}

void AudioPlayer::free_frame_vector() {
    std::lock_guard<std::mutex> lock(vector_mutex);
    if (!frame_vector) return;
    for (auto it = frame_vector->rbegin(); it != frame_vector->rend(); ++it) av_frame_free(&*it);
    frame_vector.reset();
}

int AudioPlayer::set_cache_flag(int cache) {
    cache_all = cache > 0;
    // Called without the lock, because free_frame_vector takes the same non-recursive mutex
    // itself.
    free_frame_vector();
    if (cache_all) {
        std::lock_guard<std::mutex> lock(vector_mutex);
        frame_vector = std::make_unique<std::vector<AVFrame*>>();
    }
    return 0;
}

int AudioPlayer::get_repeated() {
    std::lock_guard<std::mutex> lock(vector_mutex);
    return repeated;
}

// Compares each frame with the format seen last and builds a resampler only on a change. With a 16
// kHz stereo target, the first frame of an 8 kHz mono file builds one and the frames after it
// reuse it.
int AudioPlayer::convert_frame(AVFrame* in_frame, AVFrame** out_frame) {
    const int size = get_buffer_size(in_frame);
    const uint64_t layout = get_channel_layout(in_frame);
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(in_frame->format);
    const int channels = in_frame->ch_layout.nb_channels;
    // The resampler checks the frame's layout against its own: give the frame the one it
    // is set up with.
    if (layout && (in_frame->ch_layout.order != AV_CHANNEL_ORDER_NATIVE || in_frame->ch_layout.u.mask != layout)) {
        av_channel_layout_uninit(&in_frame->ch_layout);
        av_channel_layout_from_mask(&in_frame->ch_layout, layout);
    }
    if (fmt != src_params.fmt || layout != src_params.channel_layout || in_frame->sample_rate != src_params.sample_rate) {
        swr_free(&swr_ctx);
        AVChannelLayout in_l = {}, out_l = {};
        av_channel_layout_from_mask(&in_l, layout);
        av_channel_layout_from_mask(&out_l, tgt_params->channel_layout);
        int err = swr_alloc_set_opts2(&swr_ctx, &out_l, tgt_params->fmt, tgt_params->sample_rate, &in_l, fmt,
                                      in_frame->sample_rate, 0, nullptr);
        if (err >= 0) err = swr_init(swr_ctx);
        if (err < 0) {
            av_log(nullptr, AV_LOG_ERROR,
                   "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                   "channels!\n",
                   in_frame->sample_rate, av_get_sample_fmt_name(fmt), channels, tgt_params->sample_rate,
                   av_get_sample_fmt_name(tgt_params->fmt), out_l.nb_channels);
            swr_free(&swr_ctx);
            av_channel_layout_uninit(&in_l);
            av_channel_layout_uninit(&out_l);
            return -1;
        }
        av_channel_layout_uninit(&in_l);
        av_channel_layout_uninit(&out_l);
        // Recorded only once the resampler works, so a failed setup is tried again when this
        // format next arrives.
        src_params.fmt = fmt;
        src_params.channel_layout = layout;
        src_params.sample_rate = in_frame->sample_rate;
    }
    if (!swr_ctx) {
        *out_frame = in_frame;
        return size;
    }
    AVFrame* out = av_frame_alloc();
    if (!out) {
        fprintf(stderr, "frame alloc failed, no memory!\n");
        return -1;
    }
    // swr_convert_frame needs format, rate and layout set on the output; it allocates the sample
    // buffers itself.
    out->format = tgt_params->fmt;
    out->sample_rate = tgt_params->sample_rate;
    av_channel_layout_from_mask(&out->ch_layout, tgt_params->channel_layout);
    if (swr_convert_frame(swr_ctx, out, in_frame) < 0) {
        fprintf(stderr, "convert_frame failed!\n");
        av_frame_free(&out);
        return -1;
    }
    av_frame_free(&in_frame);
    *out_frame = out;
    return get_buffer_size(out);
}

// With a count of 2, a pass is due while repeated is 0 or 1 and no longer at 2, which makes three
// passes with the first.
bool AudioPlayer::repetition_due() const {
    const int n = repeat_times.load();
    return n < 0 || (n > 0 && repeated < n);
}

void AudioPlayer::wake_waiters() {
    ++wakes;
    vector_cond.notify_all();
}

void AudioPlayer::wait_for_wake(std::unique_lock<std::mutex>& lock) {
    // The mutex is held from this snapshot until the wait releases it, so no wake-up can slip in
    // between and be lost.
    const uint64_t seen = wakes;
    vector_cond.wait(lock, [&] { return wakes != seen; });
}

AVFrame* AudioPlayer::next_cached_frame(std::unique_lock<std::mutex>& lock) {
    std::vector<AVFrame*>& frames = *frame_vector;
    // The last entry is the end marker, which holds no sound.
    if (frames.size() < 2) {
        fprintf(stderr, "!!file is end, however frame array is empty. Is it audio file?\n");
        return nullptr;
    }
    // With three sound frames and the marker, size is 4: index -1, 0 and 1 step on to frames 0, 1
    // and 2, and at 2 the test 2 + 2 < 4 fails, which ends the pass.
    if (vector_index + 2 < int(frames.size())) return frames[size_t(++vector_index)];
    if (repetition_due()) {
        ++repeated;
        vector_index = 0;
        return frames[0];
    }
    // All passes are done, so the thread parks here with the mutex released until play, a stop or
    // a fatal error. On a stop the marker goes back as a last non-null frame, and the next
    // get_next_frame call ends the loop.
    wait_for_wake(lock);
    if (stop_play) return frames.back();
    vector_index = 0;
    return frames[0];
}

AVFrame* AudioPlayer::next_read_frame(std::unique_lock<std::mutex>& lock) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        fprintf(stderr, "frame_alloc failed, no memory!\n");
        return nullptr;
    }
    int got = 0, is_video = 0;
    for (;;) {
        dd.read_and_decode_one_frame(nullptr, frame, &got, &is_video);
        if (got) break;
        // Reading may yield no frame before the end of the file, so the loop goes on until one
        // comes or the file is finished.
        if (!dd.is_finished()) continue;
        // A file that gave no sound in a whole pass is not read again and again.
        if (repetition_due() && (cache_all || pass_frames > 0)) {
            // The empty frame allocated above becomes the end marker. No rewind is needed: the
            // file stays finished, so later calls replay from memory, starting at frame 0 because
            // vector_index is still -1.
            if (cache_all) {
                ++repeated;
                frame_vector->push_back(frame);
                return frame;
            }
            if (dd.rewind() < 0) {
                fprintf(stderr, "audio reading rewind failed!\n");
                av_frame_free(&frame);
                return nullptr;
            }
            ++repeated;
            pass_frames = 0;
            continue;
        }
        if (cache_all) {
            // The marker is added only after the wake-up, whether that came from a new play or
            // from a stop.
            wait_for_wake(lock);
            frame_vector->push_back(frame);
            return frame;
        }
        stop_play = true;
        av_frame_free(&frame);
        return nullptr;
    }
    ++pass_frames;
    AVFrame* out = nullptr;
    if (convert_frame(frame, &out) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    if (!cache_all) return out;
    // The clone holds its own reference to the samples, so freeing out leaves the cached frame
    // intact.
    AVFrame* copy = av_frame_clone(out);
    av_frame_free(&out);
    if (!copy) {
        fprintf(stderr, "av_frame_clone failed, no memory!\n");
        return nullptr;
    }
    frame_vector->push_back(copy);
    return copy;
}

// Holds the mutex while it reads and decodes, so play and stop_immediately take effect between two
// frames. In cache mode a finished file means the vector is complete and can be replayed.
AVFrame* AudioPlayer::get_next_frame() {
    std::unique_lock<std::mutex> lock(vector_mutex);
    if (stop_play) return nullptr;
    AVFrame* frame = nullptr;
    if (cache_all && frame_vector && dd.is_finished())
        frame = next_cached_frame(lock);
    else if (!cache_all || frame_vector)
        frame = next_read_frame(lock);
    // However the pass ended, it has: a play that comes later starts the next one.
    if (!frame) stop_play = true;
    return frame;
}

int AudioPlayer::playing(AudioPlayer* player) {
    const int id = default_get_play_id();
    if (id < 0) return -1;
    while (AVFrame* frame = player->get_next_frame()) {
        // Pushed with the mutex released, so a stop can be requested while this call waits for
        // room in the queue.
        default_push_play_frame(frame, id, 1);
        if (!player->cache_all) av_frame_free(&frame);
    }
    // The flush comes before the id is returned; otherwise another producer could take the id
    // while the rest of this sound is still pending.
    default_flush_play(id);
    default_return_play_id(id);
    return 0;
}

void* AudioPlayer::audio_refresh_thread(void* arg) {
    prctl(PR_SET_NAME, "audio_refresh");
    auto* player = static_cast<AudioPlayer*>(arg);
    bool delete_self;
    for (;;) {
        const int ret = playing(player);
        // play tests thread_running under this same mutex, so a new pass is either picked up here
        // or finds the flag cleared and gets a new thread.
        std::lock_guard<std::mutex> lock(player->vector_mutex);
        // A play that came while the pass was ending found this thread still running and
        // left the new pass to it.
        if (ret == 0 && !player->stop_play) continue;
        player->thread_running = false;
        delete_self = player->auto_delete;
        break;
    }
    if (delete_self) {
        fprintf(stderr, "audio_refresh_thread delete %p.\n", static_cast<void*>(player));
        // Leaving the loop has released the lock, which must happen before the player and its
        // mutex are destroyed. Nobody joins this thread, so it detaches itself.
        pthread_detach(pthread_self());
        delete player;
    }
    return nullptr;
}

int AudioPlayer::play(bool sync) {
    std::unique_lock<std::mutex> lock(vector_mutex);
    if (fatal_error_occur) {
        fprintf(stderr, "audio fatal error occured, should recreate AudioObject?\n");
        return -1;
    }
    stop_play = false;
    repeated = 0;
    if (cache_all) {
        vector_index = -1;
        wake_waiters();
    } else {
        if (dd.rewind() < 0) {
            fprintf(stderr, "audio reading rewind failed!\n");
            return -1;
        }
        pass_frames = 0;
    }
    if (sync) {
        // playing locks the mutex for each frame, so keeping it here would deadlock.
        lock.unlock();
        int ret = playing(this);
        lock.lock();
        return ret;
    }
    if (play_tid) {
        if (thread_running) return 0;   // it goes on with the new pass
        // The last pass ended its thread: start another one.
        pthread_t ended = play_tid;
        // Cleared before the lock is dropped, so that a concurrent stop does not join the same
        // thread a second time.
        play_tid = 0;
        lock.unlock();
        pthread_join(ended, nullptr);
        lock.lock();
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        fprintf(stderr, "pthread_attr_init failed!\n");
        return -1;
    }
    int ret = 0;
    if (pthread_attr_setstacksize(&attr, kPlayThreadStack) != 0) {
        ret = -1;
    } else {
        thread_running = true;
        // The mutex is held until play returns. The new thread blocks at its first lock and cannot
        // end, or delete the player, before play_tid is settled.
        if (pthread_create(&play_tid, &attr, audio_refresh_thread, this) != 0) {
            fprintf(stderr, "audio_refresh_thread create failed!\n");
            thread_running = false;
            play_tid = 0;
            ret = -1;
        } else if (auto_delete) {
            play_tid = 0;   // the thread detaches itself and destroys the player
        }
    }
    pthread_attr_destroy(&attr);
    return ret;
}

void AudioPlayer::stop_immediately() {
    std::unique_lock<std::mutex> lock(vector_mutex);
    stop_play = true;
    if (cache_all) wake_waiters();
    if (!play_tid) return;
    pthread_t tid = play_tid;
    // Taking the id under the lock leaves one caller to join it. A call from the play thread
    // itself detaches instead, since a thread cannot join itself.
    play_tid = 0;
    if (pthread_equal(tid, pthread_self())) {
        pthread_detach(tid);
        return;
    }
    // The play thread needs the mutex to see stop_play, so joining with it held would never
    // return.
    lock.unlock();
    pthread_join(tid, nullptr);
}

void AudioPlayer::set_fatal_error() {
    std::lock_guard<std::mutex> lock(vector_mutex);
    stop_play = true;
    fatal_error_occur = true;
    // The play thread stays joinable: the destructor waits for it rather than leave it
    // running on a freed player.
    wake_waiters();
    fprintf(stderr, "Warning: AudioPlayer::set_fatal_error\n");
}

int audio_play_init(void** handle, const char* audio_file_path, int cache_flag, int auto_delete) {
    // In cache mode the thread parks after its last pass instead of ending, so it would not reach
    // the self-deletion on its own.
    if (cache_flag && auto_delete) {
        perror("AudioPlay: Do not support auto-delete for cache mode.\n");
        return -1;
    }
    auto* player = new AudioPlayer;
    if (player->init(audio_file_path) < 0 || player->set_cache_flag(cache_flag) < 0) {
        delete player;
        return -1;
    }
    player->set_auto_delete(auto_delete != 0);
    *handle = player;
    return 0;
}

// Waits for a running play thread through the destructor. A player that deletes itself must not be
// passed here once its play has started.
void audio_play_deinit(void* handle) { delete static_cast<AudioPlayer*>(handle); }

int audio_sync_play(const char* audio_file_path) {
    void* handle = nullptr;
    if (audio_play_init(&handle, audio_file_path, 0, 0) < 0) return -1;
    auto* player = static_cast<AudioPlayer*>(handle);
    int ret = player->play(true);
    delete player;
    return ret;
}

int audio_play(void* handle, int repeat) {
    if (!handle) return -1;
    auto* player = static_cast<AudioPlayer*>(handle);
    // Set before play, so that a short pass cannot end with the old count.
    player->set_repeat_times(repeat);
    return player->play(false);
}

int audio_play0(const char* audio_file_path) {
    void* handle = nullptr;
    int ret = audio_play_init(&handle, audio_file_path, 0, 1);
    if (ret < 0) return ret;
    auto* player = static_cast<AudioPlayer*>(handle);
    ret = player->play(false);
    // Once play succeeds the thread owns the player and may already have destroyed it. On failure
    // no thread exists, so it is deleted here.
    if (ret < 0) delete player;
    return ret;
}

void audio_stop_repeat_play(void* handle) {
    // Needs no mutex: the count is atomic and is read again at the end of each pass.
    if (handle) static_cast<AudioPlayer*>(handle)->set_repeat_times(0);
}
