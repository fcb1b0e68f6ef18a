#pragma once
// Plays a sound file (key tones, voice prompts: WAV) through the shared mixer under a play
// id of its own: reads it with a DecoderDemuxer (video disabled), converts each frame to the
// mixer's format only when the file's format differs, and pushes it, waiting while the
// mixer's queue is full. Plays on the caller's thread (audio_sync_play, the live use) or on
// a thread of its own, with repetitions, a cache mode that keeps the converted frames and
// replays them from memory, and a mode in which the play thread destroys the player when it
// ends. play, stop_immediately, set_fatal_error and the frame source are serialised by the
// player's mutex; audio_stop_repeat_play may come from any thread.

#include "media/audio/playback/audio_dev.h"
#include "media/player/decoder_demuxer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

class AudioPlayer {
public:
    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Opens the file (its error when it cannot be played) and takes the mixer's format as
    // the target. 0 or a negative error.
    int init(const char* audio_file_path);
    int set_cache_flag(int cache);
    bool get_cache_flag() const { return cache_all; }
    const WantedAudioParams* get_tgt_params() const { return tgt_params; }
    void set_auto_delete(bool on) { auto_delete = on; }
    // 0: once; n > 0: n more times; negative: until stopped. Any thread.
    void set_repeat_times(int n) { repeat_times = n; }

    // in_frame in the mixer's format: *out_frame = in_frame. Otherwise *out_frame is a
    // converted frame and in_frame is freed. Bytes of *out_frame, or -1 with in_frame still
    // the caller's.
    int convert_frame(AVFrame* in_frame, AVFrame** out_frame);
    // The next frame to push in the mixer's format, or null when playing ends. Outside cache
    // mode the frame is the caller's to free; in cache mode it stays the player's.
    AVFrame* get_next_frame();
    // sync: plays on this thread and returns at the end (-1 when no play id was free).
    // Otherwise starts the play thread (or lets a running one go on). 0 or -1.
    int play(bool sync);
    void stop_immediately();
    // Stops playing; every later play is refused.
    void set_fatal_error();

    bool has_resampler() const { return swr_ctx != nullptr; }
    int get_repeated();

private:
    static int playing(AudioPlayer* player);
    static void* audio_refresh_thread(void* arg);
    bool repetition_due() const;
    void wake_waiters();   // under vector_mutex
    void wait_for_wake(std::unique_lock<std::mutex>& lock);
    void free_frame_vector();
    AVFrame* next_cached_frame(std::unique_lock<std::mutex>& lock);
    AVFrame* next_read_frame(std::unique_lock<std::mutex>& lock);

    DecoderDemuxer dd;
    bool cache_all = false;
    bool auto_delete = false;
    const WantedAudioParams* tgt_params = nullptr;
    WantedAudioParams src_params = {};
    SwrContext* swr_ctx = nullptr;
    std::unique_ptr<std::vector<AVFrame*>> frame_vector;   // cache mode only; last entry: end marker
    int vector_index = -1;
    std::mutex vector_mutex;
    std::condition_variable vector_cond;
    uint64_t wakes = 0;              // counts wake-ups, so that a spurious one is told apart
    pthread_t play_tid = 0;
    bool thread_running = false;     // the play thread has not yet left its play loop
    bool stop_play = true;
    bool fatal_error_occur = false;
    std::atomic<int> repeat_times{0};
    int repeated = 0;
    int pass_frames = 0;             // frames read since the file was last rewound
};

// The live entry point: plays the whole file on this thread. 0, or -1 when the file cannot
// be played or no play id was free.
int audio_sync_play(const char* audio_file_path);
// cache_flag with auto_delete is refused. 0 with *handle set, or -1.
int audio_play_init(void** handle, const char* audio_file_path, int cache_flag, int auto_delete);
void audio_play_deinit(void* handle);
// Plays asynchronously with repeat more passes (negative: until stopped). 0 or -1.
int audio_play(void* handle, int repeat);
// Plays once asynchronously; the player deletes itself at the end. 0 or -1.
int audio_play0(const char* audio_file_path);
// The current pass becomes the last.
void audio_stop_repeat_play(void* handle);
