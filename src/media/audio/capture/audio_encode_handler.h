#pragma once
// The one microphone of the system, shared by every recorder and live stream: a thread
// reads a frame of samples from the card, encodes it once into AAC and hands the packet
// to every registered packet dispatcher. It starts with the first registration and stops
// with the last removal. While muted, every dispatcher gets the same encoded silence
// instead of the microphone, and special muxers get nothing.
// Registrations may come from any thread. The capture thread only tries the handler's
// lock, so a packet that meets a registration in progress is dropped, never waited for.

#include "media/audio/capture/alsa_capture.h"
#include "media/dispatcher/packet_dispatcher.h"
#include "media/encoder/ff_audio_encoder.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>

class EncodedPacket;

// Receives the raw interleaved samples of every captured frame.
class RawDataReceiver {
public:
    virtual ~RawDataReceiver() = default;
    virtual void OnRawData(void* data, int size) = 0;
};

class AudioEncodeHandler {
public:
    // attr: attributes of the capture thread, or null; must outlive the handler.
    AudioEncodeHandler(int dev_id, bool mute, pthread_attr_t* attr = nullptr);
    // Every dispatcher and receiver must have been removed.
    ~AudioEncodeHandler();
    AudioEncodeHandler(const AudioEncodeHandler&) = delete;
    AudioEncodeHandler& operator=(const AudioEncodeHandler&) = delete;

    // A dispatcher may be registered several times; it gets each packet once. 0, or -1
    // when the first registration could not start capture (nothing is then added).
    int AddPacketDispatcher(PacketDispatcher* d);
    // Takes one registration back; the last removal of all stops capture.
    void RmPacketDispatcher(PacketDispatcher* d);
    int AddRawReceiver(RawDataReceiver* r);
    void RmRawReceiver(RawDataReceiver* r);

    // Takes effect with the next captured frame.
    void SetMute(bool mute) { mute_.store(mute); }
    bool GetMute() const { return mute_.load(); }
    // The running encoder (its stream description for the muxers), or null when stopped.
    FFAudioEncoder* GetEncoder() const { return audio_encoder_.get(); }
    // The encoder's sample format, channel mask and rate; unchanged when stopped.
    void GetDataParams(AVSampleFormat& fmt, uint64_t& layout, int& rate);
    // Whether some registered dispatcher has a special muxer, recomputed after a recorder
    // added or removed one (it sets recheck_enc_pcm_always_).
    bool EncPcmAlways();
    // The capture thread is running and capturing.
    bool Capturing() const { return audio_enable_.load(); }

    // Fan-out of one packet (or of raw samples); dropped when the lock is busy.
    void Dispatch(EncodedPacket* p);
    void DispatchToSpecial(EncodedPacket* p);
    void SendRawData(void* data, int size);

    static std::atomic<bool> recheck_enc_pcm_always_;

private:
    struct EncoderRelease {
        void operator()(FFAudioEncoder* e) const { e->unref(); }
    };
    struct CaptureClose {
        void operator()(alsa_capture* c) const;
    };

    int Init();     // with mtx_ held
    void Deinit();  // with mtx_ held
    static void* audio_record(void* arg);
    void Record();
    int ReopenAndRead(char* buf, int frames);

    int dev_id_;
    pthread_attr_t* pth_attr_;
    std::unique_ptr<alsa_capture, CaptureClose> audio_capture_;
    std::atomic<bool> mute_;
    pthread_t encode_tid_ = 0;
    std::atomic<bool> audio_enable_{false};
    std::unique_ptr<FFAudioEncoder, EncoderRelease> audio_encoder_;
    std::list<PacketDispatcher*> dispatcher_list_;
    std::list<PacketDispatcher*> unique_dispatcher_list_;
    std::list<RawDataReceiver*> receiver_list_;
    std::mutex mtx_;
    bool enc_pcm_always_ = false;
};

// A new audio packet with index idx; with an encoder, its payload is the encoding of the
// encoder's input frame (empty during the encoder's start-up delay). Null when allocation
// fails.
EncodedPacket* new_audio_packet(uint64_t idx, FFAudioEncoder* enc);
void delete_audio_packet(EncodedPacket* pkt);
// Encodes one frame of zero samples into pkt. 0 (pkt empty when the encoder produced
// nothing yet), or -1 with pkt released.
int gen_mute_packet(FFAudioEncoder* enc, AVPacket& pkt);
// One encoded frame of silence for the stream of `like` (an initialised encoder), never
// empty: made on an encoder of its own, so `like` sees no extra frames. 0, or -1.
int gen_settled_mute_packet(FFAudioEncoder* like, AVPacket& pkt);
