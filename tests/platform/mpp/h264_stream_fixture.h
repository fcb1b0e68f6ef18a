/*
 * Encodes a synthetic moving picture with libx264 into separate access units and offers the same
 * stream in the forms a decoder may be fed. make_h264_stream fills an H264Stream; the avcC record
 * is built from its parameter sets and the length-prefixed packets from its Annex B packets, both
 * relying on the start code splitter. reference_nv12 decodes the stream with libavcodec to tightly
 * packed pictures, and unpad_nv12 brings a strided buffer to that same layout so the two can be
 * compared byte for byte.
 */
#pragma once
// Helpers of the decoder tests: short H.264 streams made with libx264 (a textured picture
// moving a little each frame, no B-frames), their avcC record, length-prefixed forms of
// their packets, and a reference decode by libavcodec's own decoder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

struct H264Stream {
    int width = 0, height = 0;
    std::vector<uint8_t> extradata;                  // SPS and PPS, Annex B (global header)
    std::vector<std::vector<uint8_t>> packets;       // Annex B access units
    // Taken from extradata, so both stay empty for a stream made without a global header;
    // avcc_record cannot be used on such a stream.
    std::vector<uint8_t> sps, pps;                   // without start codes
};

// Units of an Annex B buffer, without their start codes.
inline std::vector<std::vector<uint8_t>> annexb_units(const std::vector<uint8_t>& b) {
    std::vector<std::vector<uint8_t>> units;
    // SIZE_MAX means no start code has been met yet; bytes before the first one are dropped.
    size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= b.size()) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // Zeros before a start code are its prefix or padding, as a NAL unit does not end
                // in a zero byte. In 0 0 0 1 0x67 0x42 0 0 0 1 the unit starts at 4, the next
                // match is at 7, and end moves back to 6.
                size_t end = i;
                while (end > start && b[end - 1] == 0) --end;
                units.emplace_back(b.begin() + long(start), b.begin() + long(end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the buffer untrimmed; a start code with nothing behind it
    // gives no unit.
    if (start != SIZE_MAX && start < b.size()) units.emplace_back(b.begin() + long(start), b.end());
    return units;
}

// frames pictures of w x h; global_header false puts SPS/PPS into the first packet.
inline H264Stream make_h264_stream(int w, int h, int frames, bool global_header = true) {
    // This setting is global to the process, not to this encoder.
    av_log_set_level(AV_LOG_ERROR);
    H264Stream s;
    s.width = w;
    s.height = h;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 30};
    c->gop_size = 30;
    // Without B-frames the packets leave in display order, so packet i can be compared with
    // picture i.
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Without this flag the encoder writes SPS and PPS into the key frame's packet and leaves
    // extradata empty.
    if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    if (c->extradata_size > 0) s.extradata.assign(c->extradata, c->extradata + c->extradata_size);
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    // Drains the encoder until it wants more input or has ended; both come back as a non-zero
    // code.
    auto take = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            s.packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the last picture; this gives the frame a
        // buffer of its own before it is drawn over.
        av_frame_make_writable(f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Each frame moves the luma texture by 3 pixels; values lie in 40 to 167.
                const unsigned v = unsigned(x + i * 3) * 2654435761u ^ unsigned(y) * 40503u;
                f->data[0][y * f->linesize[0] + x] = uint8_t(40 + ((v >> 13) & 127));
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                f->data[1][y * f->linesize[1] + x] = uint8_t(100 + ((x + i) & 31));
                f->data[2][y * f->linesize[2] + x] = uint8_t(140 - ((y + i) & 31));
            }
        f->pts = i;
        avcodec_send_frame(c, f);
        take();
    }
    // A null frame starts the flush, and the last take() collects what was still held back.
    avcodec_send_frame(c, nullptr);
    take();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    for (const auto& u : annexb_units(s.extradata)) {
        if ((u[0] & 0x1F) == 7) s.sps = u;
        if ((u[0] & 0x1F) == 8) s.pps = u;
    }
    return s;
}

// Builds the avcC record: version 1, then profile, compatibility and level from SPS bytes 1 to 3.
// 0xFF carries a length size of 4 bytes (3 + 1), which is what length_prefixed writes, and 0xE1
// one SPS. The SPS needs at least 4 bytes, and both sets must fit 16-bit lengths.
inline std::vector<uint8_t> avcc_record(const H264Stream& s) {
    std::vector<uint8_t> r = {1, s.sps[1], s.sps[2], s.sps[3], 0xFF, 0xE1};
    r.push_back(uint8_t(s.sps.size() >> 8));
    r.push_back(uint8_t(s.sps.size()));
    r.insert(r.end(), s.sps.begin(), s.sps.end());
    r.push_back(1);
    r.push_back(uint8_t(s.pps.size() >> 8));
    r.push_back(uint8_t(s.pps.size()));
    r.insert(r.end(), s.pps.begin(), s.pps.end());
    return r;
}

// Each unit of an Annex B packet behind a 4-byte big-endian length.
inline std::vector<uint8_t> length_prefixed(const std::vector<uint8_t>& annexb) {
    std::vector<uint8_t> out;
    for (const auto& u : annexb_units(annexb)) {
        const uint32_t n = uint32_t(u.size());
        // A unit of 300 bytes gets the prefix 00 00 01 2C.
        const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// The pictures of the stream as NV12 without padding (w x h luma, then w x h / 2 chroma),
// decoded by libavcodec's h264 decoder.
inline std::vector<std::vector<uint8_t>> reference_nv12(const H264Stream& s) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!s.extradata.empty()) {
        // libavcodec requires zeroed padding behind extradata and frees it with the context, so it
        // has to come from av_malloc and not from the vector.
        c->extradata = static_cast<uint8_t*>(av_mallocz(s.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(c->extradata, s.extradata.data(), s.extradata.size());
        c->extradata_size = int(s.extradata.size());
    }
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(c, f) == 0) {
            std::vector<uint8_t> p(size_t(f->width) * f->height * 3 / 2);
            // Rows are copied one by one because linesize may be larger than the width.
            for (int y = 0; y < f->height; ++y)
                std::memcpy(&p[size_t(y) * f->width], f->data[0] + y * f->linesize[0], size_t(f->width));
            uint8_t* uv = &p[size_t(f->width) * f->height];
            for (int y = 0; y < f->height / 2; ++y)
                for (int x = 0; x < f->width / 2; ++x) {
                    // The decoder gives separate U and V planes; NV12 wants them interleaved, U
                    // first.
                    uv[size_t(y) * f->width + 2 * x] = f->data[1][y * f->linesize[1] + x];
                    uv[size_t(y) * f->width + 2 * x + 1] = f->data[2][y * f->linesize[2] + x];
                }
            out.push_back(std::move(p));
            av_frame_unref(f);
        }
    };
    for (const auto& bytes : s.packets) {
        // Allocates the padding that the decoder may read beyond the data, which the vector does
        // not have.
        av_new_packet(pkt, int(bytes.size()));
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        take();
    }
    avcodec_send_packet(c, nullptr);
    take();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return out;
}

// The visible picture of an NV12 buffer with strides, as reference_nv12 lays it out.
inline std::vector<uint8_t> unpad_nv12(const uint8_t* buf, int w, int h, int hor, int ver) {
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y) std::memcpy(&p[size_t(y) * w], buf + size_t(y) * hor, size_t(w));
    // Chroma starts after hor * ver bytes, not w * h. For 176 x 100 stored as 176 x 112 it is read
    // from byte 19712 and written to byte 17600.
    const uint8_t* uv = buf + size_t(hor) * ver;
    for (int y = 0; y < h / 2; ++y) std::memcpy(&p[size_t(w) * h + size_t(y) * w], uv + size_t(y) * hor, size_t(w));
    return p;
}
