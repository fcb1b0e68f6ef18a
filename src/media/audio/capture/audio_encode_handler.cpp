/*
 * Captures sound from one ALSA card on its own thread, encodes it and hands packets to dispatchers
 * and raw samples to receivers. The first registration starts the thread and removing the last one
 * stops it, joining it before the encoder and capture record go. Registration, start and stop hold
 * mtx_, even across the join, so the capture thread only tries that lock and skips a delivery when
 * it is busy. While muted, it sends references to one silence packet encoded in advance.
 */
#include "media/audio/capture/audio_encode_handler.h"

#include "media/encoded_packet.h"
#include "media/programming_error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

// Shared by all handlers; the first EncPcmAlways call to see it true takes the request and clears
// it.
std::atomic<bool> AudioEncodeHandler::recheck_enc_pcm_always_{false};

namespace {
// Silence frames fed to a fresh encoder before its output settles: an encoder with a
// start-up delay answers its first frames with nothing or with priming data.
constexpr int kMuteProbeFrames = 8;

// Holds no payload, so unreferencing it is harmless and it can serve as the target of a move.
AVPacket blank_packet() {
    AVPacket pkt;
    std::memset(&pkt, 0, sizeof(pkt));
    pkt.pts = pkt.dts = AV_NOPTS_VALUE;
    pkt.pos = -1;
    pkt.time_base = AVRational{0, 1};
    return pkt;
}

// Empty packets never match, so the blank packet a search starts from cannot count as a repeat.
bool same_payload(const AVPacket& a, const AVPacket& b) {
    return a.size == b.size && a.size > 0 && std::memcmp(a.data, b.data, static_cast<size_t>(a.size)) == 0;
}

}  // namespace

// Closes the device before freeing the record, and also copes with a record whose open failed
// halfway.
void AudioEncodeHandler::CaptureClose::operator()(alsa_capture* c) const {
    alsa_capture_done(c);
    delete c;
}

AudioEncodeHandler::AudioEncodeHandler(int dev_id, bool mute, pthread_attr_t* attr)
    : dev_id_(dev_id), pth_attr_(attr), mute_(mute) {}

AudioEncodeHandler::~AudioEncodeHandler() {
    // The flag is down once the last registration is gone or the thread has ended by itself.
    MEDIA_REQUIRE(!audio_enable_.load());
    // A thread that ended by itself after a capture failure is still to be joined.
    std::lock_guard<std::mutex> lock(mtx_);
    Deinit();
}

// ---- Registrations

int AudioEncodeHandler::AddPacketDispatcher(PacketDispatcher* d) {
    if (!d) return -1;
    std::lock_guard<std::mutex> lock(mtx_);
    // Started before the insertion, so a failed start leaves the lists unchanged. If a raw
    // receiver already started the thread, Init returns 0 at once.
    if (dispatcher_list_.empty() && Init() != 0) return -1;
    // This list keeps one entry per registration and so acts as a count, while the unique list
    // makes sure a packet reaches a dispatcher once. Added twice and removed once, a dispatcher
    // still gets packets.
    dispatcher_list_.push_back(d);
    if (std::find(unique_dispatcher_list_.begin(), unique_dispatcher_list_.end(), d) == unique_dispatcher_list_.end())
        unique_dispatcher_list_.push_back(d);
    std::printf("< %s >dispatcher_list_ size: %u, unique_dispatcher_list_ size: %u\n", "AddPacketDispatcher",
                unsigned(dispatcher_list_.size()), unsigned(unique_dispatcher_list_.size()));
    return 0;
}

void AudioEncodeHandler::RmPacketDispatcher(PacketDispatcher* d) {
    std::lock_guard<std::mutex> lock(mtx_);
    auto it = std::find(dispatcher_list_.begin(), dispatcher_list_.end(), d);
    if (it == dispatcher_list_.end()) return;
    // Counted before the erase: 1 means this is the dispatcher's last registration.
    if (std::count(dispatcher_list_.begin(), dispatcher_list_.end(), d) == 1) unique_dispatcher_list_.remove(d);
    dispatcher_list_.erase(it);
    std::printf("< %s >dispatcher_list_ size: %u, unique_dispatcher_list_ size: %u\n", "RmPacketDispatcher",
                unsigned(dispatcher_list_.size()), unsigned(unique_dispatcher_list_.size()));
    if (dispatcher_list_.empty() && receiver_list_.empty()) Deinit();
}

int AudioEncodeHandler::AddRawReceiver(RawDataReceiver* r) {
    if (!r) return -1;
    std::lock_guard<std::mutex> lock(mtx_);
    if (receiver_list_.empty() && Init() != 0) return -1;
    receiver_list_.push_back(r);
    return 0;
}

void AudioEncodeHandler::RmRawReceiver(RawDataReceiver* r) {
    std::lock_guard<std::mutex> lock(mtx_);
    size_t before = receiver_list_.size();
    // Removes every entry of r, so one call undoes repeated additions. The size comparison keeps
    // an unknown receiver from stopping the thread.
    receiver_list_.remove(r);
    if (receiver_list_.size() != before && receiver_list_.empty() && dispatcher_list_.empty()) Deinit();
}

void AudioEncodeHandler::GetDataParams(AVSampleFormat& fmt, uint64_t& layout, int& rate) {
    std::lock_guard<std::mutex> lock(mtx_);
    // Without an encoder the three outputs stay untouched, so the caller must give them starting
    // values.
    if (!audio_encoder_) return;
    const AudioConfig& ac = audio_encoder_->GetConfig().audio_config;
    fmt = FFContext::ConvertToAVSampleFmt(SampleFormat(ac.fmt));
    layout = ac.channel_layout;
    rate = ac.sample_rate;
}

// Recomputes the answer on request: true as soon as one dispatcher has a special muxer, false for
// an empty list. It may block on mtx_, so the capture thread must not call it while a stop is
// joining that thread.
bool AudioEncodeHandler::EncPcmAlways() {
    if (recheck_enc_pcm_always_.exchange(false)) {
        std::lock_guard<std::mutex> lock(mtx_);
        enc_pcm_always_ = false;
        for (PacketDispatcher* d : unique_dispatcher_list_) {
            enc_pcm_always_ = d->HasSpecialMuxer();
            std::printf("enc_pcm_always_ : %d\n", int(enc_pcm_always_));
            if (enc_pcm_always_) break;
        }
    }
    return enc_pcm_always_;
}

// ---- Fan-out (capture thread)

void AudioEncodeHandler::Dispatch(EncodedPacket* p) {
    // A stop holds mtx_ while it joins this thread, so a blocking lock here would deadlock. The
    // price is that a packet is skipped if another thread is just registering.
    std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (PacketDispatcher* d : unique_dispatcher_list_) d->Dispatch(p);
}

void AudioEncodeHandler::DispatchToSpecial(EncodedPacket* p) {
    std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (PacketDispatcher* d : unique_dispatcher_list_) d->DispatchToSpecial(p);
}

void AudioEncodeHandler::SendRawData(void* data, int size) {
    std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Receivers run on the capture thread with mtx_ held, so OnRawData must not add or remove
    // registrations.
    for (RawDataReceiver* r : receiver_list_) r->OnRawData(data, size);
}

// ---- Start and stop (mtx_ held)

int AudioEncodeHandler::Init() {
    // A zero encode_tid_ means there is no thread to join; it is the test for both start and stop.
    if (encode_tid_ != 0) return 0;
    alsa_capture* cap = new (std::nothrow) alsa_capture();
    if (!cap) {
        std::printf("no memory! %s : %d\n", "Init", __LINE__);
        std::abort();
    }
    cap->sample_rate = 16000;
    cap->dev_id = dev_id_;
    cap->format = SND_PCM_FORMAT_S16_LE;
    // Owned before the open, so Deinit can close and free it on each failure path below.
    audio_capture_.reset(cap);
    if (alsa_capture_open(cap, dev_id_) != 0) {
        std::printf("alsa_capture_open err\n");
        Deinit();
        return -1;
    }
    MediaConfig cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    AudioConfig& ac = cfg.audio_config;
    // The format is set to S16 above, so the first branch is taken; the others matter if that
    // setting changes.
    if (cap->format == SND_PCM_FORMAT_S16_LE) {
        ac.fmt = SAMPLE_FMT_S16;
    } else if (cap->format == SND_PCM_FORMAT_S32_LE) {
        ac.fmt = SAMPLE_FMT_S32;
    } else {
        std::printf("TODO: unsupport snd format : %d\n", int(cap->format));
        Deinit();
        return -1;
    }
    // The open picks the card's smallest channel count, so a card that starts at 4 channels is
    // refused here.
    if (cap->channel != 1 && cap->channel != 2) {
        Deinit();
        return -1;
    }
    AVChannelLayout layout;
    // Gives the standard layout for the count; its mask is 0x4 for mono and 0x3 for stereo.
    av_channel_layout_default(&layout, int(cap->channel));
    ac.bit_rate = 24000;
    ac.nb_samples = 1024;
    // The granted rate, which may differ from the 16000 asked. At 16000 Hz, 1024 samples last 64
    // ms.
    ac.sample_rate = int(cap->sample_rate);
    ac.nb_channels = int(cap->channel);
    ac.channel_layout = layout.u.mask;
    audio_encoder_.reset(new FFAudioEncoder());
    if (audio_encoder_->InitConfig(cfg) != 0) {
        Deinit();
        return -1;
    }
    // Raised before the thread starts: if the thread read false in its first round, it would leave
    // the loop at once.
    audio_enable_.store(true);
    pthread_t tid;
    if (pthread_create(&tid, pth_attr_, audio_record, this) != 0) {
        std::printf("create audio pthread err\n");
        audio_enable_.store(false);
        Deinit();
        return -1;
    }
    // Stored only after a successful create, so Deinit never joins a thread that does not exist.
    encode_tid_ = tid;
    return 0;
}

// The order matters: Record works with plain pointers to the encoder and capture record, so both
// must outlive the join. The join also waits for a read in progress.
void AudioEncodeHandler::Deinit() {
    if (encode_tid_ != 0) {
        audio_enable_.store(false);
        pthread_join(encode_tid_, nullptr);
        encode_tid_ = 0;
    }
    audio_encoder_.reset();
    audio_capture_.reset();
}

// ---- The capture thread

void* AudioEncodeHandler::audio_record(void* arg) {
    pthread_setname_np(pthread_self(), "audio_record");
    static_cast<AudioEncodeHandler*>(arg)->Record();
    return nullptr;
}

// Closes and reopens the same record, so Record's pointer to it stays valid. The rate asked this
// time is the one granted before. The result is a full block's frame count, or zero or less on
// failure.
int AudioEncodeHandler::ReopenAndRead(char* buf, int frames) {
    alsa_capture* cap = audio_capture_.get();
    alsa_capture_done(cap);
    if (alsa_capture_open(cap, dev_id_) != 0) return -1;
    cap->buffer_frames = frames;
    return alsa_capture_doing(cap, buf);
}

void AudioEncodeHandler::Record() {
    FFAudioEncoder* enc = audio_encoder_.get();
    alsa_capture* cap = audio_capture_.get();
    AVPacket mute = blank_packet();
    uint64_t index = 0;
    bool first = true;
    bool flush = false;
    // Made before capturing starts, so a muted round needs only a new reference. If no silence can
    // be encoded, the thread ends without capturing.
    if (gen_settled_mute_packet(enc, mute) != 0) {
        std::printf("produce a mute packet failed\n");
    } else {
        for (;;) {
            // Only a requested stop sets flush; the breaks after a capture or memory failure leave
            // the encoder undrained.
            if (!audio_enable_.load()) {
                flush = true;
                break;
            }
            void* buf = nullptr;
            int samples = 0, channels = 0;
            AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
            // The encoder supplies its own input buffer and frame size, and the card is read
            // straight into it without a copy.
            enc->GetAudioBuffer(&buf, &samples, &channels, &fmt);
            cap->buffer_frames = samples;
            int got = alsa_capture_doing(cap, static_cast<char*>(buf));
            if (got <= 0) {
                std::printf("capture_samples : %d, expect samples: %d\n", got, samples);
                // One reopen is tried. If it works, its block is dropped and the next round reads
                // afresh, with index unchanged; if not, the thread ends.
                got = ReopenAndRead(static_cast<char*>(buf), samples);
                if (got > 0) continue;
                std::printf("there seems something wrong with audio capture, disable it\n");
                std::printf("capture_samples : %d, expect samples: %d\n", got, samples);
                break;
            }
            // The first good block is thrown away before index moves, so the first packet sent has
            // index 1.
            if (first) {
                first = false;
                continue;
            }
            ++index;
            // Sent before the mute test, so raw receivers get the captured sound even while
            // packets carry silence. For 1024 mono S16 samples the size is 2048 bytes.
            SendRawData(buf, samples * channels * av_get_bytes_per_sample(fmt));
            EncodedPacket* p = nullptr;
            if (mute_.load()) {
                p = new (std::nothrow) EncodedPacket();
                // Adds a reference to the prepared silence instead of encoding again. The index
                // has already advanced, so muting leaves no gap in the numbering.
                if (p && av_packet_ref(&p->av_pkt, &mute) < 0) {
                    p->unref();
                    p = nullptr;
                }
                if (!p) break;
                p->type = AUDIO_PACKET;
                p->audio_index = index;
                Dispatch(p);
            } else {
                p = new_audio_packet(index, enc);
                if (!p) break;
                Dispatch(p);
                DispatchToSpecial(p);
            }
            // Gives up this thread's reference; a dispatcher that keeps the packet longer needs
            // one of its own.
            p->unref();
        }
    }
    while (flush) {
        AVPacket pkt = blank_packet();
        // Starts as true, so a flush call that leaves it alone ends the loop.
        bool finish = true;
        enc->EncodeFlushAudioData(&pkt, finish);
        std::printf("==finish : %d\n", int(finish));
        if (finish) break;
        EncodedPacket* p = new (std::nothrow) EncodedPacket();
        if (!p) {
            av_packet_unref(&pkt);
            break;
        }
        // The move hands over the payload and blanks pkt, so pkt needs no unref on this path.
        av_packet_move_ref(&p->av_pkt, &pkt);
        p->type = AUDIO_PACKET;
        // Numbering continues from the captured frames: after 120 comes 121.
        p->audio_index = ++index;
        Dispatch(p);
        p->unref();
    }
    std::printf("---- OUT OF %s, thread: 0x%x ----\n", "audio_record", unsigned(pthread_self()));
    // Also lowers the flag when the thread ends by itself, which the destructor requires.
    // encode_tid_ stays set so that Deinit still joins.
    audio_enable_.store(false);
    av_packet_unref(&mute);
}

// ---- Packets

EncodedPacket* new_audio_packet(uint64_t idx, FFAudioEncoder* enc) {
    EncodedPacket* p = new (std::nothrow) EncodedPacket();
    if (!p) {
        std::printf("alloc EncodedPacket failed\n");
        return nullptr;
    }
    if (enc) enc->EncodeAudioFrame(&p->av_pkt);
    p->audio_index = idx;
    p->type = AUDIO_PACKET;
    p->is_phy_buf = false;
    return p;
}

int gen_settled_mute_packet(FFAudioEncoder* like, AVPacket& pkt) {
    // The silence comes from an encoder of its own with the same configuration: the one
    // in use must see only captured frames, or its track would start late by the frames
    // fed here. Its first output may be empty or priming data, so it is fed until its
    // output settles.
    FFAudioEncoder* probe = new (std::nothrow) FFAudioEncoder();
    if (!probe) return -1;
    MediaConfig cfg = like->GetConfig();
    bool ok = probe->InitConfig(cfg) == 0;
    AVPacket last = blank_packet();
    // For outputs empty, A, B, B the fourth round finds a repeat and B is kept. If nothing repeats
    // within the limit, the last non-empty output is used.
    for (int k = 0; ok && k < kMuteProbeFrames; ++k) {
        AVPacket out = blank_packet();
        if (gen_mute_packet(probe, out) != 0) break;
        if (out.size <= 0) continue;
        bool settled = same_payload(out, last);
        av_packet_unref(&last);
        av_packet_move_ref(&last, &out);
        if (settled) break;
    }
    probe->unref();
    // Covers a failed configuration, a failed first encode and an encoder that gave only empty
    // output.
    if (last.size <= 0) {
        av_packet_unref(&last);
        return -1;
    }
    // Releases what the caller's packet held, so it must come in blank or valid. On failure it is
    // left as it was.
    av_packet_unref(&pkt);
    av_packet_move_ref(&pkt, &last);
    return 0;
}

void delete_audio_packet(EncodedPacket* pkt) {
    if (pkt) pkt->unref();
}

// Encodes one frame of silence by zeroing the encoder's own input buffer. A return of 0 may still
// come with an empty packet from an encoder with a start-up delay, so the caller checks the size.
int gen_mute_packet(FFAudioEncoder* enc, AVPacket& pkt) {
    void* audio_buf = nullptr;
    int samples = 0, channels = 0;
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    enc->GetAudioBuffer(&audio_buf, &samples, &channels, &fmt);
    MEDIA_REQUIRE(audio_buf);
    const int buffer_size = samples * channels * av_get_bytes_per_sample(fmt);
    MEDIA_REQUIRE(buffer_size > 0);
    std::memset(audio_buf, 0, static_cast<size_t>(buffer_size));
    if (enc->EncodeAudioFrame(&pkt) != 0) {
        av_packet_unref(&pkt);
        return -1;
    }
    return 0;
}
