// The H.264 sample entry's configuration record built from start-code parameter sets: the
// same record as FFmpeg's MP4 writer makes from them, for the profiles with and without the
// chroma and bit-depth fields.

#include "media/muxer/avc_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

struct Encoded {
    std::vector<uint8_t> extradata;   // start-code form
    std::vector<uint8_t> frame;
    AVCodecParameters* par = nullptr;
};

// One picture from libx264 with global headers.
Encoded encode(const char* profile, AVPixelFormat fmt) {
    Encoded e;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 64;
    c->height = 48;
    c->pix_fmt = fmt;
    c->time_base = AVRational{1, 30};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A preset that uses what the profile allows, so that the encoder keeps the profile.
    av_opt_set(c->priv_data, "preset", "medium", 0);
    av_opt_set(c->priv_data, "profile", profile, 0);
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0) << profile;
    e.extradata.assign(c->extradata, c->extradata + c->extradata_size);
    AVFrame* f = av_frame_alloc();
    f->format = fmt;
    f->width = 64;
    f->height = 48;
    av_frame_get_buffer(f, 0);
    for (AVBufferRef* b : f->buf)
        if (b) memset(b->data, 0, b->size);
    f->pts = 0;
    avcodec_send_frame(c, f);
    avcodec_send_frame(c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_receive_packet(c, pkt) == 0) e.frame.assign(pkt->data, pkt->data + pkt->size);
    e.par = avcodec_parameters_alloc();
    avcodec_parameters_from_context(e.par, c);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return e;
}

// The avcC body that FFmpeg's MP4 writer gives the same stream (its movie box comes first
// in a fragmented file).
std::vector<uint8_t> writers_record(const Encoded& e) {
    AVFormatContext* oc = nullptr;
    avformat_alloc_output_context2(&oc, nullptr, "mp4", nullptr);
    AVStream* st = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(st->codecpar, e.par);
    st->time_base = AVRational{1, 30};
    avio_open_dyn_buf(&oc->pb);
    AVDictionary* o = nullptr;
    av_dict_set(&o, "movflags", "frag_keyframe+empty_moov", 0);
    EXPECT_GE(avformat_write_header(oc, &o), 0);
    av_dict_free(&o);
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, static_cast<int>(e.frame.size()));
    memcpy(pkt->data, e.frame.data(), e.frame.size());
    pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->pts = pkt->dts = 0;
    pkt->duration = 512;
    av_write_frame(oc, pkt);
    av_write_trailer(oc);
    uint8_t* buf = nullptr;
    int size = avio_close_dyn_buf(oc->pb, &buf);
    oc->pb = nullptr;
    std::string bytes(reinterpret_cast<char*>(buf), static_cast<size_t>(size));
    av_free(buf);
    av_packet_free(&pkt);
    avformat_free_context(oc);
    size_t at = bytes.find("avcC");
    if (at == std::string::npos || at < 4) return {};
    uint32_t box = (uint32_t(uint8_t(bytes[at - 4])) << 24) | (uint32_t(uint8_t(bytes[at - 3])) << 16) |
                   (uint32_t(uint8_t(bytes[at - 2])) << 8) | uint8_t(bytes[at - 1]);
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at) + 4,
                                bytes.begin() + static_cast<long>(at) - 4 + static_cast<long>(box));
}

TEST(AvcConfig, SameRecordAsTheWriterForEachProfile) {
    av_log_set_level(AV_LOG_ERROR);
    struct Case {
        const char* profile;
        AVPixelFormat fmt;
        size_t extension;   // bytes after the picture parameter sets
    };
    const Case cases[] = {
        {"baseline", AV_PIX_FMT_YUV420P, 0}, {"main", AV_PIX_FMT_YUV420P, 0},
        {"high", AV_PIX_FMT_YUV420P, 4},     {"high10", AV_PIX_FMT_YUV420P10LE, 4},
        {"high422", AV_PIX_FMT_YUV422P, 4},  {"high444", AV_PIX_FMT_YUV444P, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Encoded e = encode(c.profile, c.fmt);
        ASSERT_FALSE(e.frame.empty());
        std::vector<uint8_t> want = writers_record(e);
        ASSERT_FALSE(want.empty());
        std::vector<uint8_t> got;
        ASSERT_EQ(avc_config_record(e.extradata.data(), e.extradata.size(), &got), 0);
        EXPECT_EQ(got, want);
        // Version 1, 4-byte lengths, one sequence parameter set.
        ASSERT_GE(got.size(), 7u);
        EXPECT_EQ(got[0], 1);
        EXPECT_EQ(got[1] != 66 && got[1] != 77, c.extension > 0) << "profile " << int(got[1]);
        EXPECT_EQ(got[4], 0xff);
        EXPECT_EQ(got[5], 0xe1);
        size_t sps = (size_t(got[6]) << 8) | got[7];
        size_t pps = (size_t(got[9 + sps]) << 8) | got[10 + sps];
        EXPECT_EQ(got.size(), 11 + sps + pps + c.extension);
        // An avcC record is taken as it is.
        std::vector<uint8_t> again;
        ASSERT_EQ(avc_config_record(got.data(), got.size(), &again), 0);
        EXPECT_EQ(again, got);
        avcodec_parameters_free(&e.par);
    }
    std::vector<uint8_t> out;
    const uint8_t no_sets[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    EXPECT_EQ(avc_config_record(no_sets, sizeof no_sets, &out), -1);
    EXPECT_EQ(avc_config_record(nullptr, 0, &out), -1);
}

}  // namespace
