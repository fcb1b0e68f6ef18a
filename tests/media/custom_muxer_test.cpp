// The callback muxer on a packet dispatcher: only video packets reach the owner's
// callback, key frames as I frames, each with the stream's SPS/PPS; everything else is
// given back unseen.

#include "media/muxer/custom_muxer.h"

#include "media/dispatcher/packet_dispatcher.h"
#include "media/encoder/ff_context.h"
#include "support/test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Feeds hand-made packets through a PacketDispatcher to a CustomMuxer and records what its
// callback gets. The order is set_encoder, AddHandler, init_uri, start_new_job, Dispatch, then
// stop_current_job and RemoveHandler before the muxer goes. The callback is a plain function, so
// its results land in the global g_Seen, which each test clears first. Each packet starts with the
// test's own reference, and a count of 1 after dispatch shows that the muxer kept none.
struct Seen {
    FrameType type;
    std::string bytes;
    struct timeval tv;
    std::string extra;
    // Kept beside the copied bytes to tell the encoder's own extradata from an equal copy; it is
    // compared, not read through.
    const void* extra_addr;
};
std::vector<Seen> g_Seen;

// Copies the payload at once, so the checks after Dispatch do not depend on the buffers behind
// info. No lock guards g_Seen: the muxer is expected to call this on the dispatching thread.
void on_stream(VEncStreamInfo* info) {
    g_Seen.push_back({info->frm_type,
                      std::string(static_cast<const char*>(info->buf_addr), size_t(info->buf_size)),
                      info->time_val,
                      std::string(static_cast<const char*>(info->ExtraInfo.sps_pps_info.data),
                                  size_t(info->ExtraInfo.sps_pps_info.data_size)),
                      info->ExtraInfo.sps_pps_info.data});
}

// The caller owns the one reference of the returned packet and ends it with unref(). Audio packets
// get no time_val.
EncodedPacket* packet(PacketType type, const std::string& bytes, bool key, long sec) {
    EncodedPacket* p = new EncodedPacket();
    av_new_packet(&p->av_pkt, int(bytes.size()));
    std::memcpy(p->av_pkt.data, bytes.data(), bytes.size());
    if (key) p->av_pkt.flags |= AV_PKT_FLAG_KEY;
    p->type = type;
    if (type != AUDIO_PACKET) p->time_val = {sec, 500};
    return p;
}

// A video encoder's stream description with a known SPS/PPS.
struct VideoStream {
    FFContext ctx;
    BaseEncoder* enc = new BaseEncoder();
    // The length 14 is needed because the bytes contain zeros: without it the string would end at
    // the first byte and be empty.
    const std::string sps_pps = std::string("\0\0\0\1\x67\x64\0\x28\0\0\0\1\x68\xee", 14);
    VideoStream() {
        VideoConfig v = {PIX_FMT_NV12, 1920, 1080, 8000000, 30, 40, 30, 100, 0, 26, 4, 10, 51, 0};
        ctx.SetCodecId(AV_CODEC_ID_H264);
        EXPECT_EQ(ctx.InitConfig(v, false), 0);
        AVCodecContext* c = ctx.GetAVCodecContext();
        // FFmpeg wants extradata from its own allocator, since the codec context frees it, with
        // zeroed padding behind it for readers that run past the end. extradata_size leaves the
        // padding out: 14 here.
        c->extradata = static_cast<uint8_t*>(av_mallocz(sps_pps.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(c->extradata, sps_pps.data(), sps_pps.size());
        c->extradata_size = int(sps_pps.size());
        enc->SetHelpContext(&ctx);
    }
    // Runs before the members are destroyed, so the encoder is released while the ctx it points to
    // still exists.
    ~VideoStream() { enc->unref(); }
};
}  // namespace

TEST(CustomMuxer, OnlyVideoReachesTheCallbackWithTheStreamHeaders) {
    TestRoot root;
    g_Seen.clear();
    VideoStream stream;
    CustomMuxer* m = CustomMuxer::create();
    EXPECT_TRUE(m->use_data_async()) << "written on the dispatching thread";
    EXPECT_TRUE(m->drop_none_keyframe());
    m->set_notify_new_enc_stream_callback(on_stream);
    m->set_encoder(stream.enc, nullptr, nullptr);
    PacketDispatcher d;
    d.AddHandler(m);

    // A key frame on purpose: it would be accepted later, so only the missing job can explain that
    // it is not seen.
    EncodedPacket* early = packet(VIDEO_PACKET, "early", true, 1);
    d.Dispatch(early);
    EXPECT_TRUE(g_Seen.empty()) << "nothing before the job has started";

    ASSERT_EQ(m->init_uri("custom", 30, 0), 0);
    ASSERT_EQ(m->start_new_job(nullptr), 0);
    // Three of the six are VIDEO_PACKET. The CIF packet carries the key flag as well, which shows
    // that the type decides, not the flag.
    EncodedPacket* sent[] = {
        packet(VIDEO_PACKET, "key-frame", true, 10), packet(AUDIO_PACKET, "aac", false, 0),
        packet(VIDEO_PACKET, "p-frame", false, 11),  packet(CIF_PACKET, "rear", true, 12),
        packet(DAT_PACKET, "gps", false, 13),        packet(VIDEO_PACKET, "p-frame-2", false, 14),
    };
    for (EncodedPacket* p : sent) d.Dispatch(p);
    ASSERT_EQ(g_Seen.size(), 3u);
    const struct {
        FrameType type;
        const char* bytes;
        long sec;
    } want[] = {{I_FRAME, "key-frame", 10}, {P_FRAME, "p-frame", 11}, {P_FRAME, "p-frame-2", 14}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_Seen[i].type, want[i].type) << i;
        EXPECT_EQ(g_Seen[i].bytes, want[i].bytes);
        EXPECT_EQ(g_Seen[i].tv.tv_sec, want[i].sec);
        EXPECT_EQ(g_Seen[i].tv.tv_usec, 500);
        EXPECT_EQ(g_Seen[i].extra, stream.sps_pps);
        EXPECT_EQ(g_Seen[i].extra_addr, stream.ctx.GetAVCodecContext()->extradata) << "the stream's own, current";
    }
    for (EncodedPacket* p : sent) EXPECT_EQ(p->refcount(), 1) << "every packet is given back";
    EXPECT_EQ(early->refcount(), 1);

    m->stop_current_job();
    // The dispatcher holds a pointer to the muxer, so the handler is removed before the delete
    // below.
    d.RemoveHandler(m);
    for (EncodedPacket* p : sent) p->unref();
    early->unref();
    delete m;
}

TEST(CustomMuxer, WithoutCallbackPacketsAreGivenBack) {
    TestRoot root;
    g_Seen.clear();
    VideoStream stream;
    CustomMuxer m;
    m.set_encoder(stream.enc, nullptr, nullptr);
    PacketDispatcher d;
    d.AddHandler(&m);
    ASSERT_EQ(m.init_uri("custom", 30, 0), 0);
    ASSERT_EQ(m.start_new_job(nullptr), 0);
    EncodedPacket* p = packet(VIDEO_PACKET, "key-frame", true, 1);
    d.Dispatch(p);
    // With no callback set, the muxer must still release what the dispatcher handed it; a count of
    // 2 would be a leaked packet.
    EXPECT_EQ(p->refcount(), 1);
    EXPECT_TRUE(g_Seen.empty());
    m.stop_current_job();
    d.RemoveHandler(&m);
    p->unref();
}
