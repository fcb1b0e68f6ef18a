#pragma once
// The one sound mixer of the device. Producers (the file player, the sound-file player)
// reserve one of 16 play ids, push 16-bit stereo 16 kHz frames under it, flush its
// remainder when their stream ends and return the id. The mixer thread cuts each id's
// stream into 1,024-sample frames, averages the oldest frame of every id into one, converts
// it to the card's format when needed and writes it. The card is opened when sound arrives
// and closed after 3 seconds without sound or on request.

#include "media/audio/playback/audio_dev.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <pthread.h>

// Wakes a producer that waits until the mixer has taken (or dropped) its last frame.
struct AudioWaiter {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
};

struct AudioFrame {
    AVFrame* av_frame = nullptr;
    int play_id = -1;
    AudioWaiter* waiter = nullptr;
};

class AudioPlayHandler {
public:
    static const WantedAudioParams kWantedAudioParams;
    static constexpr int MAX_PLAY_PARALLEL_NUM = 16;
    static constexpr size_t kMaxQueuedFrames = 30;

    explicit AudioPlayHandler(const char* dev);
    ~AudioPlayHandler();
    AudioPlayHandler(const AudioPlayHandler&) = delete;
    AudioPlayHandler& operator=(const AudioPlayHandler&) = delete;

    int GetAvailablePlayId();
    void ReturnPlayId(int id);
    bool LPushDataFrame(AudioFrame* frame);
    void LPushFlushReq(int id);
    // Asks the thread to close the card; false when a request is already pending.
    bool LPushEventFrame(AudioFrame* frame);
    bool compare(const WantedAudioParams& p) const;
    bool running();

    class PlayChannel {
    public:
        PlayChannel();
        ~PlayChannel();
        PlayChannel(const PlayChannel&) = delete;
        PlayChannel& operator=(const PlayChannel&) = delete;
        void Init(int id);
        bool Fill(AudioPlayHandler* h, AVFrame* in, AudioWaiter* waiter);
        void Flush(AudioPlayHandler* h);
        void Discard() { cache_samples_ = 0; }

        int id_ = -1;
        std::atomic<bool> enabled_{false};

    private:
        bool Queue(AudioPlayHandler* h, const uint8_t* samples, AudioWaiter* waiter);

        uint8_t* cache_buffer_ = nullptr;
        int cache_sum_samples_ = 0;
        int cache_samples_ = 0;
        AVFrame* fake_frame_ = nullptr;
    };

private:
    friend void* audio_play_routine(void* arg);
    friend class PlayChannel;

    void PushDataFrame(AudioFrame* frame);   // under mutex_
    AudioFrame* PopEventFrame();
    void Run();
    int PickSources(std::list<AudioFrame*>* sources);   // under mutex_
    AVFrame* Mix(std::list<AudioFrame*>* sources);
    void Write(AVFrame* frame);
    void CloseDevice();

    char dev_[32];
    pthread_t tid_ = 0;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::list<AudioFrame*> frames_;
    std::atomic<bool> run_{false};
    std::list<AudioFrame*> event_frame_;
    PlayChannel play_chs[MAX_PLAY_PARALLEL_NUM];

    // Mixer-thread state, used outside the lock.
    AudioParams params_ = {};
    SwrContext* swr_ = nullptr;
    uint8_t* chunk_cache_ = nullptr;
    int chunk_offset_ = 0;
    bool open_failed_logged_ = false;
};

void* audio_play_routine(void* arg);
void audio_frame_free(AudioFrame* frame);   // wakes its waiter, frees the frame

// The mixer every producer of the device uses, on "hw:0,0".
AudioPlayHandler& audio_play_handler();

int default_get_play_id();
void default_return_play_id(int id);
void default_flush_play(int id);
WantedAudioParams* default_wanted_audio_params();
void default_audio_params(AudioParams* p);
int default_push_play_buffer(uint8_t* buffer, size_t size, WantedAudioParams* params, int nb_samples, int play_id,
                             int wait_if_full);
int default_push_play_frame(AVFrame* frame, int play_id, int wait_if_full);
void default_wait_close_play();

int push_play_buffer(AudioPlayHandler* h, uint8_t* buffer, size_t size, WantedAudioParams* params, int nb_samples,
                     int play_id, bool wait_if_full);
int push_play_frame(AudioPlayHandler* h, AVFrame* frame, int play_id, bool wait_if_full);
