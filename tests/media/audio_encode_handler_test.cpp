// The shared microphone against the sound fixture: what every registered dispatcher gets
// (captured audio encoded once, or one encoded silence while muted), when capture starts
// and stops, and what a failing card does to it.

#include "media/audio/capture/audio_encode_handler.h"

#include "audio_decode.h"
#include "framework/parameter/parameter.h"
#include "media/encoded_packet.h"
#include "support/test_root.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// Failure injection at the ALSA call itself: the next reads fail as a broken card's would.
namespace {
// Runs an AudioEncodeHandler on a card whose sound is a WAV file and checks what reaches the
// registered dispatchers and raw receivers. Reads pass through the snd_pcm_readi defined here,
// which fails as many as g_FailReads asks and hands the others to ALSA. Data arrives on the
// handler's thread, so the collectors copy it under a lock while the tests wait with a time limit.
// Dispatchers declared after the handler are destroyed before it, so tests remove them from it
// first.
std::atomic<int> g_FailReads{0};
std::atomic<int> g_Reads{0};
}  // namespace

// Has the name and signature of the ALSA function, so the program's calls land here instead of in
// the library.
extern "C" snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
    using Readi = snd_pcm_sframes_t (*)(snd_pcm_t*, void*, snd_pcm_uframes_t);
    // RTLD_NEXT finds the next definition after this one, the library's; a call by name would come
    // back here. The lookup is done once.
    static Readi real = reinterpret_cast<Readi>(dlsym(RTLD_NEXT, "snd_pcm_readi"));
    g_Reads.fetch_add(1);
    int left = g_FailReads.load();
    // Claims one failure per call. A lost race reloads left and tries again, so concurrent reads
    // never claim the same one; with 2 set, two reads fail and the third reaches the card.
    while (left > 0 && !g_FailReads.compare_exchange_weak(left, left - 1)) {
    }
    // After a successful claim left still holds the count from before the decrement, so a positive
    // value means that this call must fail.
    if (left > 0) return -EIO;
    return real(pcm, buffer, size);
}

namespace {
// Waits end as soon as their condition holds, so only a failing test spends the full time.
constexpr auto kBound = std::chrono::seconds(30);

// A copy made during the push, so tests need not care how long the packet itself lives.
struct Got {
    uint64_t index;
    std::vector<uint8_t> bytes;
};

// A muxer that only records what the dispatcher pushes.
class CollectingMuxer : public CameraMuxer {
public:
    // Gives up the reference to the packet, whereas push_packet only copies and leaves references
    // alone.
    int muxer_write_collision_packet(MuxProcessor*, EncodedPacket* p, bool) override {
        if (p) p->unref();
        return 0;
    }
    bool drop_none_keyframe() override { return false; }
    void push_packet(EncodedPacket* p) override {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(p->type, AUDIO_PACKET);
        got.push_back({p->audio_index, std::vector<uint8_t>(p->av_pkt.data, p->av_pkt.data + p->av_pkt.size)});
        cv.notify_all();
    }
    // Returns a copy of everything so far: more than n if packets came quickly, fewer if the time
    // ran out. Callers therefore check the size and cut the list where the exact number matters.
    std::vector<Got> wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, kBound, [&] { return got.size() >= n; });
        return got;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return got.size();
    }

private:
    // Guards got, which the handler's thread fills while the test reads it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Got> got;
};

// A dispatcher with its own collectors. The special one is added only on request but removed in
// any case, so removing a muxer that was never added has to be harmless. The destructor detaches
// both before the members are destroyed.
struct Attached {
    PacketDispatcher d;
    CollectingMuxer normal, special;
    explicit Attached(bool with_special = false) {
        d.AddHandler(&normal);
        if (with_special) d.AddSpecialMuxer(&special);
    }
    ~Attached() {
        d.RemoveSpecialMuxer(&special);
        d.RemoveHandler(&normal);
    }
};

void write_wav(const std::string& path, const std::vector<int16_t>& mono) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(mono.size() * 2);
    f.write("RIFF", 4);
    // 36 is the part of the header after the first 8 bytes, so 1000 samples give 36 + 2000 = 2036.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    // Bytes per second: 16000 mono samples of two bytes each.
    u32(32000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(mono.data()), std::streamsize(bytes));
}

// Waits, with a bound, until the handler's thread has given up capturing.
bool wait_not_capturing(const AudioEncodeHandler& h) {
    // The steady clock keeps the limit independent of changes to the system time.
    auto end = std::chrono::steady_clock::now() + kBound;
    while (h.Capturing() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks once more, so a stop during the last sleep still counts.
    return !h.Capturing();
}

struct Microphone : ::testing::Test {
    TestRoot root;
    void SetUp() override {
        setenv("ALSA_CONFIG_PATH", root.path("/etc/asound.conf").c_str(), 1);
        // Capture runs eight times faster than real time; nothing here measures time.
        setenv("VEXMORA_TIME_SCALE", "8", 1);
        // Makes ALSA drop a configuration cached from an earlier test's root.
        snd_config_update_free_global();
        // The parameters are global to the process, so each test sets the format it relies on.
        std::snprintf(get_parameter()->rec_audio_enc_format, 8, "%s", "aac");
        // An earlier test that ended early may have left failures unclaimed.
        g_FailReads = 0;
    }
    void TearDown() override { unsetenv("VEXMORA_TIME_SCALE"); }
    // frame 0 (the one capture discards): a loud 3 kHz burst; frames 1 to 3 silence; then
    // a 440 Hz tone.
    void prepare_capture() {
        // Ten seconds of zeros; the ranges that the loop leaves alone are the silence.
        std::vector<int16_t> s(16000 * 10);
        for (size_t i = 0; i < s.size(); ++i) {
            if (i < 1024) s[i] = int16_t(20000 * std::sin(2 * M_PI * 3000 * double(i) / 16000));
            else if (i >= 4096) s[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
        }
        write_wav(root.path("/etc/capture.wav"), s);
    }
};

// The packets as an ADTS file, for the outside reader.
void write_adts(const std::string& path, FFAudioEncoder* enc, const std::vector<Got>& got) {
    AVFormatContext* oc = nullptr;
    // ASSERT returns from this helper only, so the calling test carries on after a failure here.
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "adts", path.c_str()), 0);
    AVStream* st = avformat_new_stream(oc, nullptr);
    FFContext* ctx = static_cast<FFContext*>(enc->GetHelpContext());
    // ADTS headers state profile, rate and channel count, which the muxer takes from these
    // parameters.
    avcodec_parameters_copy(st->codecpar, ctx->GetAVStream()->codecpar);
    // One tick is one sample, which lets the timestamps below count samples.
    st->time_base = AVRational{1, enc->GetAVCodecContext()->sample_rate};
    ASSERT_GE(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(oc, nullptr), 0);
    for (const Got& g : got) {
        if (g.bytes.empty()) continue;
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, int(g.bytes.size()));
        memcpy(p->data, g.bytes.data(), g.bytes.size());
        // A packet covers 1024 samples, so index 1 starts at 1024 and index 3 at 3072.
        p->pts = p->dts = int64_t(g.index) * 1024;
        p->time_base = st->time_base;
        av_write_frame(oc, p);
        // av_write_frame leaves the packet with the caller, so it is freed here.
        av_packet_free(&p);
    }
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
}

// Returns standard output only. A shell that cannot be started gives "", and the exit status is
// not looked at, so callers compare the text.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}
}  // namespace

TEST_F(Microphone, CapturedFramesAreEncodedOnceForEveryDispatcher) {
    prepare_capture();
    AudioEncodeHandler mic(0, false);
    Attached a, b;
    ASSERT_EQ(mic.AddPacketDispatcher(&a.d), 0);
    // Registrations are counted: this one has to be undone separately, yet it must not deliver any
    // packet twice.
    ASSERT_EQ(mic.AddPacketDispatcher(&a.d), 0) << "a second registration of the same dispatcher";
    ASSERT_EQ(mic.AddPacketDispatcher(&b.d), 0);
    ASSERT_NE(mic.GetEncoder(), nullptr);
    constexpr size_t kPackets = 40;
    std::vector<Got> ga = a.normal.wait_for(kPackets);
    std::vector<Got> gb = b.normal.wait_for(kPackets);
    ASSERT_GE(ga.size(), kPackets);
    ASSERT_GE(gb.size(), kPackets);
    for (size_t i = 0; i < kPackets; ++i) {
        ASSERT_EQ(ga[i].index, i + 1) << "each packet once per dispatcher, counted from 1";
        ASSERT_EQ(gb[i].index, i + 1);
        ASSERT_EQ(ga[i].bytes, gb[i].bytes) << "encoded once, the same packet for everyone";
    }
    // More than 40 may have arrived by then.
    ga.resize(kPackets);

    const std::string adts = root.path("/run/mic.aac");
    write_adts(adts, mic.GetEncoder(), ga);
    std::string probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                            adts + "'");
    // An independent reader has to find the format in the file itself, as codec, rate and
    // channels.
    EXPECT_EQ(probe, "aac,16000,1\n");

    AVCodecContext* ctx = mic.GetEncoder()->GetAVCodecContext();
    std::vector<std::vector<uint8_t>> packets;
    for (const Got& g : ga) packets.push_back(g.bytes);
    std::vector<float> pcm = decode_aac(packets, ctx->extradata, ctx->extradata_size, 16000, 1);
    // 40 packets hold at most 40960 samples; asking for 30 frames leaves room for decoder delay.
    ASSERT_GE(pcm.size(), 30u * 1024);
    // Decoded sample s is the card's sample s: the discarded first frame is made up for by
    // the encoder's one frame of priming. So silence up to the tone at 4,096, and no trace
    // of the discarded burst anywhere.
    EXPECT_LT(power(pcm, 0, 2900), 1e-6);
    // An amplitude of 8000 out of 32768 is 0.244, so the tone's mean power is about 0.03, three
    // times the limit. The window starts after 4096 to skip the onset.
    EXPECT_GT(tone_power(pcm, 4300, 5300, 440, 16000), 0.01);
    // The burst alone has a power near 0.19. One frame of it among 40 would still show as about
    // 0.19 / 1600, or 0.0001, a hundred times the limit.
    EXPECT_LT(tone_power(pcm, 0, pcm.size(), 3000, 16000), 1e-6);

    mic.RmPacketDispatcher(&b.d);
    // Undoes just one of the two registrations of a.
    mic.RmPacketDispatcher(&a.d);
    EXPECT_TRUE(mic.Capturing()) << "one registration of a is left";
    // Counted after the removals, so the three further packets are sure to be new ones.
    size_t before = a.normal.count();
    EXPECT_GT(a.normal.wait_for(before + 3).size(), before + 2) << "audio still flows";
    EXPECT_EQ(b.normal.wait_for(0).size(), b.normal.count());
    mic.RmPacketDispatcher(&a.d);
    EXPECT_FALSE(mic.Capturing());
    EXPECT_EQ(mic.GetEncoder(), nullptr) << "the last removal stops capture";
    size_t after = a.normal.count();
    mic.RmPacketDispatcher(&a.d);   // not registered any more: nothing happens
    // With capture stopped, nothing more may reach a.
    EXPECT_EQ(a.normal.count(), after);
}

TEST_F(Microphone, MutedDispatchersGetOneValidSilenceAndSpecialMuxersNothing) {
    prepare_capture();
    // Starts muted, so the very first packet is already silence.
    AudioEncodeHandler mic(0, true);
    Attached a(true);
    ASSERT_EQ(mic.AddPacketDispatcher(&a.d), 0);
    std::vector<Got> got = a.normal.wait_for(12);
    ASSERT_GE(got.size(), 12u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, i + 1);
        ASSERT_FALSE(got[i].bytes.empty()) << "even the first muted packet holds a frame";
        EXPECT_EQ(got[i].bytes, got[0].bytes) << "the same silence every time";
    }
    // Checked after the normal muxer of the same dispatcher has 12 packets, so the special one was
    // passed over and not just late.
    EXPECT_EQ(a.special.count(), 0u);
    AVCodecContext* ctx = mic.GetEncoder()->GetAVCodecContext();
    // One packet is fed three times, since every muted packet has the same bytes; it must decode
    // as a continuous stream of 3072 samples.
    std::vector<float> pcm = decode_aac({got[0].bytes, got[0].bytes, got[0].bytes}, ctx->extradata,
                                        ctx->extradata_size, 16000, 1);
    EXPECT_EQ(pcm.size(), 3u * 1024) << "each silence packet decodes to one frame";
    EXPECT_LT(power(pcm, 0, pcm.size()), 1e-8);

    // Takes effect on the running capture, without a new registration.
    mic.SetMute(false);
    EXPECT_GE(a.special.wait_for(3).size(), 3u) << "unmuted audio reaches special muxers too";
    mic.RmPacketDispatcher(&a.d);
}

TEST_F(Microphone, EncodesAtTheRateAndChannelsTheCardGrants) {
    prepare_capture();
    // A card that records only 48 kHz stereo.
    std::ofstream(root.path("/etc/asound.conf"), std::ios::trunc)
        << "pcm_type.vexmora { lib \"" << root.path("/vexmora/lib/alsa/libasound_module_pcm_vexmora.so") << "\" }\n"
        << "pcm.!hw {\n  @args [ CARD DEV SUBDEV ]\n  @args.CARD { type string default \"0\" }\n"
        << "  @args.DEV { type integer default 0 }\n  @args.SUBDEV { type integer default -1 }\n"
        << "  type vexmora\n  infile \"" << root.path("/etc/capture.wav") << "\"\n"
        << "  rate_min 48000\n  rate_max 48000\n  channels_min 2\n  channels_max 2\n}\n";
    // SetUp's call came before this configuration was written, so the cache is dropped again.
    snd_config_update_free_global();
    AudioEncodeHandler mic(0, false);
    Attached a;
    ASSERT_EQ(mic.AddPacketDispatcher(&a.d), 0);
    std::vector<Got> got = a.normal.wait_for(10);
    ASSERT_GE(got.size(), 10u);
    // The file needs only a few packets, and more than 10 may have come.
    got.resize(10);
    const std::string adts = root.path("/run/mic48.aac");
    write_adts(adts, mic.GetEncoder(), got);
    // The WAV is 16 kHz mono, so 48000 and 2 can only come from what the card granted, not from
    // its sound.
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + adts + "'"),
              "aac,48000,2\n");
    mic.RmPacketDispatcher(&a.d);
}

TEST_F(Microphone, RawReceiversGetTheCardsSamplesFromTheSecondFrame) {
    // Collects samples as CollectingMuxer collects packets. It is declared before the handler and
    // so outlives it.
    struct Receiver : RawDataReceiver {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int16_t> samples;
        void OnRawData(void* data, int size) override {
            std::lock_guard<std::mutex> lock(m);
            const int16_t* s = static_cast<const int16_t*>(data);
            // size is in bytes, so 2048 bytes are 1024 samples. They are copied before the
            // callback returns.
            samples.insert(samples.end(), s, s + size / 2);
            cv.notify_all();
        }
        std::vector<int16_t> wait_for(size_t n) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, kBound, [&] { return samples.size() >= n; });
            return samples;
        }
    } r;
    std::vector<int16_t> ramp(16000 * 4);
    // Values wrap after 32767, but the 64000 samples stay below 65536, so none repeats and each
    // value tells its position.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i);
    write_wav(root.path("/etc/capture.wav"), ramp);
    AudioEncodeHandler mic(0, false);
    // A raw receiver alone starts capture, with no dispatcher registered.
    ASSERT_EQ(mic.AddRawReceiver(&r), 0);
    std::vector<int16_t> got = r.wait_for(3 * 1024);
    ASSERT_GE(got.size(), 3u * 1024);
    // got[0] must be ramp[1024], the first sample of the second frame.
    for (size_t i = 0; i < 3 * 1024; ++i) ASSERT_EQ(got[i], ramp[1024 + i]) << "the first frame is discarded; " << i;
    mic.RmRawReceiver(&r);
    EXPECT_EQ(mic.GetEncoder(), nullptr) << "the last receiver stops capture";
}

TEST_F(Microphone, CardThatCannotOpenRegistersNothing) {
    // Without its sound file the fixture card refuses to open.
    std::remove(root.path("/etc/capture.wav").c_str());
    AudioEncodeHandler mic(0, false);
    Attached a;
    testing::internal::CaptureStdout();
    // The failed open is reported to the caller, and a does not stay registered.
    EXPECT_EQ(mic.AddPacketDispatcher(&a.d), -1);
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("alsa_capture_open err"), std::string::npos);
    EXPECT_EQ(mic.GetEncoder(), nullptr);
    // Has to be harmless, so callers can clean up without remembering whether adding worked.
    mic.RmPacketDispatcher(&a.d);   // was never added

    prepare_capture();
    // Uses the same handler, so the failed attempt must not have left anything that blocks a new
    // start.
    ASSERT_EQ(mic.AddPacketDispatcher(&a.d), 0) << "the next registration starts afresh";
    EXPECT_GE(a.normal.wait_for(2).size(), 2u);
    mic.RmPacketDispatcher(&a.d);
}

TEST_F(Microphone, ReadFailureReopensOnceThenCaptureIsDisabled) {
    prepare_capture();
    AudioEncodeHandler mic(0, false);
    Attached a;
    ASSERT_EQ(mic.AddPacketDispatcher(&a.d), 0);
    // Lets capture get going, so the failure hits a running stream and not the start.
    ASSERT_GE(a.normal.wait_for(3).size(), 3u);

    // One failed read: the card is reopened and capture goes on, indices without a gap.
    g_FailReads = 1;
    size_t n = a.normal.count();
    std::vector<Got> got = a.normal.wait_for(n + 5);
    ASSERT_GE(got.size(), n + 5);
    // Zero shows that the failure was really claimed; otherwise the packets would prove nothing
    // about reopening.
    EXPECT_EQ(g_FailReads.load(), 0);
    // The list reaches back to the first packet, so a count restarted or skipped at the reopen
    // would show.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].index, i + 1);
    EXPECT_TRUE(mic.Capturing());

    // A read that fails again after the reopen: capture gives up, the dispatcher stays.
    testing::internal::CaptureStdout();
    // One failure for the running stream and one for the read after the reopen. Output capture is
    // already on, so neither message is missed.
    g_FailReads = 2;
    ASSERT_TRUE(wait_not_capturing(mic));
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ALSA read failed (unrecoverable)"), std::string::npos) << out;
    EXPECT_NE(out.find("there seems something wrong with audio capture, disable it"), std::string::npos) << out;
    // Taken after capture has ended, so the number is final and any later packet shows as a
    // difference.
    size_t silent = a.normal.count();
    ASSERT_NE(mic.GetEncoder(), nullptr) << "still registered, just silent";
    Attached b;
    // The call succeeds although no audio will follow until all registrations are gone.
    ASSERT_EQ(mic.AddPacketDispatcher(&b.d), 0) << "a registration while silent does not restart capture";
    EXPECT_FALSE(mic.Capturing());
    EXPECT_EQ(a.normal.count(), silent);
    // a is still registered, so the handler stays in its silent state.
    mic.RmPacketDispatcher(&b.d);

    // Once every dispatcher is gone, the next registration starts capture afresh.
    mic.RmPacketDispatcher(&a.d);
    Attached c;
    ASSERT_EQ(mic.AddPacketDispatcher(&c.d), 0);
    std::vector<Got> fresh = c.normal.wait_for(2);
    ASSERT_GE(fresh.size(), 2u);
    // Numbering starts again at 1 with the new capture instead of going on from the old one.
    EXPECT_EQ(fresh[0].index, 1u);
    mic.RmPacketDispatcher(&c.d);
}

TEST(MutePacket, SettledSilenceIsNeverEmptyAndLeavesTheEncoderAlone) {
    std::snprintf(get_parameter()->rec_audio_enc_format, 8, "%s", "aac");
    FFAudioEncoder* enc = new FFAudioEncoder();
    MediaConfig cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.audio_config = {SAMPLE_FMT_S16, 24000, 1024, 16000, 1, AV_CH_LAYOUT_MONO};
    ASSERT_EQ(enc->InitConfig(cfg), 0);

    AVPacket settled = {};
    // Works on the side: enc serves as the model, and its own state must stay as it was, which the
    // next check shows.
    ASSERT_EQ(gen_settled_mute_packet(enc, settled), 0);
    EXPECT_GT(settled.size, 0);
    // The encoder in use has seen nothing: its own first frame still only fills its delay,
    // which is why a mute packet made on it directly would be empty.
    AVPacket first = {};
    ASSERT_EQ(gen_mute_packet(enc, first), 0);
    EXPECT_EQ(first.size, 0);
    // The caller owns the data of the packet it was given and releases it here.
    av_packet_unref(&settled);
    // The encoder is reference counted, so it is let go by dropping the reference and not with
    // delete.
    enc->unref();
}
