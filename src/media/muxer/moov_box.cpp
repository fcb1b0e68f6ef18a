/*
 * Builds the moov index of an MP4 file in memory from the tracks' sample tables. moov_box_build
 * writes the movie header and then one trak for each track that has samples; the nested write
 * functions append to one byte vector through a shared BoxWriter. A box is opened with a size of 0
 * and patched when closed, so inner boxes close before outer ones. A failed sample description
 * travels up as -1 through write_stbl and write_trak, and the output is then emptied.
 */
#include "media/muxer/moov_box.h"

#include "media/muxer/avc_config.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {
constexpr int kMovieTimescale = 1000;
constexpr uint64_t kMaxChunkBytes = 1 << 20;   // the writer starts a new chunk at 1 MiB
// Three 5-bit letters, each less 0x60: u is 21, n is 14 and d is 4, so 21 * 1024 + 14 * 32 + 4 =
// 0x55c4.
constexpr uint16_t kLanguageUndetermined = 0x55c4;
// 1.0 in 16.16 fixed point.
constexpr uint32_t kUnity = 0x00010000;

// Big-endian fields and boxes whose size is filled in when they close.
class BoxWriter {
public:
    explicit BoxWriter(std::vector<uint8_t>* out) : m_Out(out) {}
    void u8(uint32_t v) { m_Out->push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v) {
        u8(v >> 16);
        u16(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v);
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void fourcc(const char* t) { m_Out->insert(m_Out->end(), t, t + 4); }
    void bytes(const uint8_t* data, size_t n) { m_Out->insert(m_Out->end(), data, data + n); }
    void zeros(size_t n) { m_Out->insert(m_Out->end(), n, 0); }
    // Returns an offset and not a pointer, because the vector may move its storage as the box
    // grows.
    size_t open(const char* type) {
        size_t at = m_Out->size();
        u32(0);
        fourcc(type);
        return at;
    }
    size_t open_full(const char* type, int version, uint32_t flags) {
        size_t at = open(type);
        u8(static_cast<uint32_t>(version));
        u24(flags);
        return at;
    }
    // The size runs from the box's first byte to the present end of the buffer, header included,
    // so close must come after the box's last byte and before anything that follows the box. An
    // empty full box gives 12: 4 for the size, 4 for the type, 4 for version and flags.
    void close(size_t at) {
        uint32_t size = static_cast<uint32_t>(m_Out->size() - at);
        for (int i = 0; i < 4; ++i) (*m_Out)[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    // An MPEG-4 descriptor header: tag and a 4-byte size.
    void descriptor(int tag, uint32_t size) {
        u8(static_cast<uint32_t>(tag));
        // Seven bits a byte, with the top bit set on all but the last: 300 becomes 80 80 82 2c.
        // The length is always four bytes, even for small sizes, and write_esds counts on that
        // when it takes 5 bytes for each descriptor header.
        for (int i = 3; i > 0; --i) u8(((size >> (7 * i)) & 0x7f) | 0x80);
        u8(size & 0x7f);
    }
    void matrix() {
        // The identity matrix; its last element is 2.30 fixed point, where 1.0 is 0x40000000.
        const uint32_t m[9] = {kUnity, 0, 0, 0, kUnity, 0, 0, 0, 0x40000000};
        for (uint32_t v : m) u32(v);
    }

private:
    // Borrowed from the caller, and must outlive the writer.
    std::vector<uint8_t>* m_Out;
};

// Lengths round up so that the end of the last sample is not cut off, while start delays round
// down: one tick at timescale 90000 is 1 ms as a length and 0 ms as a delay.
int64_t to_movie_up(int64_t v, int timescale) { return av_rescale_rnd(v, kMovieTimescale, timescale, AV_ROUND_UP); }
int64_t to_movie_down(int64_t v, int timescale) {
    return av_rescale_rnd(v, kMovieTimescale, timescale, AV_ROUND_DOWN);
}

// Presentation span of the samples, from the first one's presentation time.
int64_t samples_span(const Mp4Track& t) { return t.end_pts - (t.start_dts + t.start_cts); }

// What the track adds to the movie's length, in movie units: its samples' end.
int64_t track_length(const Mp4Track& t) {
    // A late start stays in the length and an early one is added to it. At timescale 1000, samples
    // from 500 to 1500 give 1500, and samples from -100 to 900 give 1000.
    return to_movie_up(t.end_pts - std::min<int64_t>(t.start_dts + t.start_cts, 0), t.timescale);
}

// The stored samples carry no duration, so each lasts until the next one's dts and the last takes
// what remains of the track. With start_dts 0, dts 0, 40, 80 and track_duration 120, the last gets
// 120 + 0 - 80 = 40.
int64_t sample_duration(const Mp4Track& t, size_t i) {
    if (i + 1 < t.samples.size()) return t.samples[i + 1].dts - t.samples[i].dts;
    return t.track_duration + t.start_dts - t.samples[i].dts;
}

void write_mvhd(BoxWriter& w, const std::vector<Mp4Track>& tracks) {
    int64_t duration = 0;
    int next_id = 1;
    for (const Mp4Track& t : tracks) {
        // Leaves out the same tracks as moov_box_build, so the header describes only tracks that
        // are written.
        if (t.samples.empty()) continue;
        duration = std::max(duration, track_length(t));
        next_id = std::max(next_id, t.track_id + 1);
    }
    // Version 1 widens the times and the duration to 64 bits. At 1000 units a second the switch
    // comes after about 24.8 days.
    int version = duration < INT32_MAX ? 0 : 1;
    size_t box = w.open_full("mvhd", version, 0);
    if (version) {
        w.u64(0);
        w.u64(0);
        w.u32(kMovieTimescale);
        w.u64(static_cast<uint64_t>(duration));
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(kMovieTimescale);
        w.u32(static_cast<uint32_t>(duration));
    }
    w.u32(kUnity);   // rate
    w.u16(0x0100);   // volume
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(static_cast<uint32_t>(next_id));
    w.close(box);
}

void write_tkhd(BoxWriter& w, const Mp4Track& t) {
    // In movie units, unlike the duration in mdhd, which counts the track's own timescale.
    int64_t duration = track_length(t);
    int version = duration < INT32_MAX ? 0 : 1;
    uint32_t flags = 2 | (t.enabled ? 1 : 0);   // in the movie; enabled
    size_t box = w.open_full("tkhd", version, flags);
    if (version) {
        w.u64(0);
        w.u64(0);
        w.u32(static_cast<uint32_t>(t.track_id));
        w.u32(0);
        w.u64(static_cast<uint64_t>(duration));
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(static_cast<uint32_t>(t.track_id));
        w.u32(0);
        w.u32(static_cast<uint32_t>(duration));
    }
    w.zeros(8);
    w.u16(0);                                     // layer
    w.u16(static_cast<uint32_t>(t.type));         // alternate group: one per kind of track
    w.u16(t.type == AVMEDIA_TYPE_AUDIO ? 0x0100 : 0);
    w.u16(0);
    w.matrix();
    bool sized = t.type == AVMEDIA_TYPE_VIDEO || t.type == AVMEDIA_TYPE_SUBTITLE;
    // 16.16 fixed point: a width of 1920 is written as 0x07800000.
    w.u32(sized ? static_cast<uint32_t>(t.width) << 16 : 0);
    w.u32(sized ? static_cast<uint32_t>(t.height) << 16 : 0);
    w.close(box);
}

// The edit list: an empty edit for a track that starts late, then its samples.
void write_edts(BoxWriter& w, const Mp4Track& t) {
    int64_t duration = to_movie_up(samples_span(t), t.timescale);
    int64_t start_ct = t.start_cts;
    int64_t delay = to_movie_down(t.start_dts + t.start_cts, t.timescale);
    // Media time counts from the first sample's dts, so a track that starts at or before 0 enters
    // its media at the distance from start_dts to 0. With start_dts -512 and start_cts 512 the
    // delay is 0 and the edit begins at media time 512. A late track keeps start_cts, since the
    // empty edit already covers its wait.
    if (delay <= 0) start_ct = -std::min<int64_t>(t.start_dts, 0);
    if (delay < 0) delay = 0;
    // One version serves both entries, so either value being large widens them all.
    int version = duration < INT32_MAX && delay < INT32_MAX ? 0 : 1;
    size_t edts = w.open("edts");
    size_t elst = w.open_full("elst", version, 0);
    w.u32(delay > 0 ? 2 : 1);
    auto entry = [&](int64_t d, int64_t media_time) {
        if (version) {
            w.u64(static_cast<uint64_t>(d));
            w.u64(static_cast<uint64_t>(media_time));
        } else {
            w.u32(static_cast<uint32_t>(d));
            w.u32(static_cast<uint32_t>(media_time));
        }
        w.u32(kUnity);
    };
    // A media time of -1 marks an empty edit. A track starting at 500 with timescale 1000 gets
    // (500, -1) and then its samples, and the entry count written above must agree with this test.
    if (delay > 0) entry(delay, -1);
    entry(duration, start_ct);
    w.close(elst);
    w.close(edts);
}

void write_mdhd(BoxWriter& w, const Mp4Track& t) {
    int64_t duration = t.track_duration;
    // The limit is reached sooner here than in the movie header: at timescale 90000, after about
    // 6.6 hours.
    int version = duration < INT32_MAX ? 0 : 1;
    size_t box = w.open_full("mdhd", version, 0);
    if (version) {
        w.u64(0);
        w.u64(0);
        w.u32(static_cast<uint32_t>(t.timescale));
        w.u64(static_cast<uint64_t>(duration));
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(static_cast<uint32_t>(t.timescale));
        w.u32(static_cast<uint32_t>(duration));
    }
    w.u16(kLanguageUndetermined);
    w.u16(0);
    w.close(box);
}

void write_hdlr(BoxWriter& w, const Mp4Track& t) {
    const char* type = "vide";
    const char* name = "VideoHandler";
    if (t.type == AVMEDIA_TYPE_AUDIO) {
        type = "soun";
        name = "SoundHandler";
    } else if (t.type == AVMEDIA_TYPE_SUBTITLE) {
        type = "sbtl";
        name = "SubtitleHandler";
    }
    size_t box = w.open_full("hdlr", 0, 0);
    w.u32(0);
    w.fourcc(type);
    w.zeros(12);
    // The extra byte is the name's terminating zero.
    w.bytes(reinterpret_cast<const uint8_t*>(name), strlen(name) + 1);
    w.close(box);
}

void write_media_header(BoxWriter& w, const Mp4Track& t) {
    if (t.type == AVMEDIA_TYPE_VIDEO) {
        size_t box = w.open_full("vmhd", 0, 1);
        w.zeros(8);
        w.close(box);
    } else if (t.type == AVMEDIA_TYPE_AUDIO) {
        size_t box = w.open_full("smhd", 0, 0);
        w.zeros(4);
        w.close(box);
    } else {
        w.close(w.open_full("nmhd", 0, 0));
    }
}

void write_dinf(BoxWriter& w) {
    size_t dinf = w.open("dinf");
    size_t dref = w.open_full("dref", 0, 0);
    w.u32(1);
    w.close(w.open_full("url ", 0, 1));   // the data are in this file
    w.close(dref);
    w.close(dinf);
}

struct BitRates {
    uint32_t avg = 0;
    uint32_t max = 0;
};

// The samples' average bit rate, and the stream's own rate where it is higher.
BitRates bit_rates(const Mp4Track& t) {
    // Bits divided by seconds, in integers: 250000 bytes over 180000 ticks at timescale 90000 give
    // 250000 * 8 * 90000 / 180000 = 1000000 bit/s. A track duration of 0 gives an average of 0 and
    // avoids the division.
    uint64_t bytes = 0;
    for (const Mp4Sample& s : t.samples) bytes += s.size;
    int64_t avg = t.track_duration > 0 ? static_cast<int64_t>(bytes * 8 * static_cast<uint64_t>(t.timescale) /
                                                              static_cast<uint64_t>(t.track_duration))
                                       : 0;
    BitRates r;
    r.avg = static_cast<uint32_t>(std::min<int64_t>(avg, UINT32_MAX));
    r.max = static_cast<uint32_t>(std::min<int64_t>(std::max(avg, t.bit_rate), UINT32_MAX));
    return r;
}

void write_btrt(BoxWriter& w, const Mp4Track& t) {
    BitRates r = bit_rates(t);
    if (!r.avg && !r.max) return;
    size_t box = w.open("btrt");
    w.u32(0);   // decoding buffer size
    w.u32(r.max);
    w.u32(r.avg);
    w.close(box);
}

int write_avc1(BoxWriter& w, const Mp4Track& t) {
    std::vector<uint8_t> avcc;
    // Converted before avc1 is opened, because the avcC box needs the finished record; extradata
    // that cannot be converted fails the whole index.
    if (avc_config_record(t.extradata.data(), t.extradata.size(), &avcc) != 0) return -1;
    size_t box = w.open("avc1");
    w.zeros(6);
    w.u16(1);   // data reference
    w.zeros(16);
    w.u16(static_cast<uint32_t>(t.width));
    w.u16(static_cast<uint32_t>(t.height));
    w.u32(0x00480000);   // 72 dpi
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);            // one frame per sample
    w.zeros(32);         // compressor name
    w.u16(0x18);         // depth
    w.u16(0xffff);
    size_t cfg = w.open("avcC");
    w.bytes(avcc.data(), avcc.size());
    w.close(cfg);
    write_btrt(w, t);
    w.close(box);
    return 0;
}

void write_esds(BoxWriter& w, const Mp4Track& t) {
    BitRates r = bit_rates(t);
    // The decoder's setup data with its 5-byte header: 2 bytes of extradata make 7, and none
    // leaves the descriptor out.
    uint32_t dsi = t.extradata.empty() ? 0 : 5 + static_cast<uint32_t>(t.extradata.size());
    size_t box = w.open_full("esds", 0, 0);
    // Descriptor sizes are not patched like box sizes, so they are summed in advance and must
    // change with the fields below. The terms are 3 bytes of id and flags, the 5-byte header and
    // 13 fixed bytes of the decoder configuration, dsi, and a last descriptor of 5 + 1. With dsi 7
    // the sum is 34.
    w.descriptor(0x03, 3 + 5 + 13 + dsi + 5 + 1);
    w.u16(static_cast<uint32_t>(t.track_id));
    w.u8(0);
    w.descriptor(0x04, 13 + dsi);
    w.u8(0x40);   // MPEG-4 audio
    w.u8(0x15);   // audio stream
    w.u24(0);
    w.u32(r.max);
    w.u32(r.avg);
    if (dsi) {
        w.descriptor(0x05, static_cast<uint32_t>(t.extradata.size()));
        w.bytes(t.extradata.data(), t.extradata.size());
    }
    w.descriptor(0x06, 1);
    w.u8(0x02);
    w.close(box);
}

void write_mp4a(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open("mp4a");
    w.zeros(6);
    w.u16(1);
    w.zeros(8);
    w.u16(2);    // channels and sample size are fixed values in MP4
    w.u16(16);
    w.u16(0);
    w.u16(0);
    // The whole part of a 16.16 rate: 48000 fits, while 96000 does not fit in 16 bits and is
    // written as 0.
    w.u16(t.sample_rate <= 0xffff ? static_cast<uint32_t>(t.sample_rate) : 0);
    w.u16(0);
    write_esds(w, t);
    write_btrt(w, t);
    w.close(box);
}

void write_tx3g(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open("tx3g");
    w.zeros(6);
    w.u16(1);
    // The extradata is copied unchanged as the rest of the sample entry, so it must already have
    // the tx3g layout.
    w.bytes(t.extradata.data(), t.extradata.size());
    write_btrt(w, t);
    w.close(box);
}

int write_stsd(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open_full("stsd", 0, 0);
    w.u32(1);
    switch (t.codec_id) {
    case AV_CODEC_ID_H264:
        if (write_avc1(w, t) != 0) return -1;
        break;
    case AV_CODEC_ID_AAC: write_mp4a(w, t); break;
    case AV_CODEC_ID_MOV_TEXT: write_tx3g(w, t); break;
    // A codec without a sample entry here fails the index, since its samples could not be
    // described.
    default: return -1;
    }
    w.close(box);
    return 0;
}

// Run-length table shared by stts and ctts. The runs are gathered first because their number is
// written ahead of them: the values 40, 40, 40, 41 become a count of 2, then (3, 40) and (1, 41).
template <typename Value>
void write_runs(BoxWriter& w, size_t n, Value value) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = static_cast<uint32_t>(value(i));
        if (!runs.empty() && runs.back().second == v) ++runs.back().first;
        else runs.emplace_back(1, v);
    }
    w.u32(static_cast<uint32_t>(runs.size()));
    for (const auto& r : runs) {
        w.u32(r.first);
        w.u32(r.second);
    }
}

void write_stts(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open_full("stts", 0, 0);
    write_runs(w, t.samples.size(), [&](size_t i) { return sample_duration(t, i); });
    w.close(box);
}

void write_stss(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open_full("stss", 0, 0);
    // The count comes from the track and the entries from the samples' flags, so keys must equal
    // the number of samples flagged as key. Sample numbers start at 1: keys at indexes 0 and 25
    // are written as 2, 1, 26.
    w.u32(static_cast<uint32_t>(t.keys));
    for (size_t i = 0; i < t.samples.size(); ++i)
        if (t.samples[i].key) w.u32(static_cast<uint32_t>(i + 1));
    w.close(box);
}

void write_ctts(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open_full("ctts", 0, 0);
    write_runs(w, t.samples.size(), [&](size_t i) { return t.samples[i].cts; });
    w.close(box);
}

// Chunks as the writer forms them: runs of samples that follow one another in the file,
// each below 1 MiB.
struct Chunk {
    int64_t pos;
    uint32_t samples;
};

std::vector<Chunk> build_chunks(const Mp4Track& t) {
    std::vector<Chunk> chunks;
    uint64_t bytes = 0;
    for (const Mp4Sample& s : t.samples) {
        // A sample joins the chunk only when it begins where the chunk ends. Sizes 500 at 1000 and
        // 300 at 1500 share a chunk that ends at 1800; a sample at 2000 opens a new one. A single
        // sample of 1 MiB or more still gets a chunk of its own.
        if (!chunks.empty() && chunks.back().pos + static_cast<int64_t>(bytes) == s.pos &&
            bytes + s.size < kMaxChunkBytes) {
            bytes += s.size;
            ++chunks.back().samples;
        } else {
            chunks.push_back({s.pos, 1});
            bytes = s.size;
        }
    }
    return chunks;
}

void write_stsc(BoxWriter& w, const std::vector<Chunk>& chunks) {
    size_t box = w.open_full("stsc", 0, 0);
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // An entry holds until the next one, so only a change in the number of samples is recorded:
    // chunks of 5, 5 and 3 samples give (1, 5) and (3, 3).
    for (size_t i = 0; i < chunks.size(); ++i)
        if (entries.empty() || entries.back().second != chunks[i].samples)
            entries.emplace_back(static_cast<uint32_t>(i + 1), chunks[i].samples);
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        w.u32(e.first);
        w.u32(e.second);
        w.u32(1);   // sample description
    }
    w.close(box);
}

void write_stsz(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open_full("stsz", 0, 0);
    bool equal = std::all_of(t.samples.begin(), t.samples.end(),
                             [&](const Mp4Sample& s) { return s.size == t.samples.front().size; });
    if (equal) {
        // One size stands for all samples here. A 0 in this field would announce a table of sizes,
        // hence the minimum of 1.
        w.u32(std::max<uint32_t>(1, t.samples.front().size));
        w.u32(static_cast<uint32_t>(t.samples.size()));
    } else {
        w.u32(0);
        w.u32(static_cast<uint32_t>(t.samples.size()));
        for (const Mp4Sample& s : t.samples) w.u32(s.size);
    }
    w.close(box);
}

void write_stco(BoxWriter& w, const std::vector<Chunk>& chunks) {
    // The last position decides the width for all, which relies on the samples being listed in
    // file order. There is at least one chunk, because moov_box_build skips tracks without
    // samples.
    bool wide = chunks.back().pos > static_cast<int64_t>(UINT32_MAX);
    size_t box = w.open_full(wide ? "co64" : "stco", 0, 0);
    w.u32(static_cast<uint32_t>(chunks.size()));
    for (const Chunk& c : chunks) {
        if (wide) w.u64(static_cast<uint64_t>(c.pos));
        else w.u32(static_cast<uint32_t>(c.pos));
    }
    w.close(box);
}

// AAC needs the frame before a sample to decode it: one roll group over all samples.
void write_roll_group(BoxWriter& w, const Mp4Track& t) {
    size_t sgpd = w.open_full("sgpd", 1, 0);
    w.fourcc("roll");
    w.u32(2);   // entry length
    w.u32(1);
    w.u16(0xffff);   // roll distance -1
    w.close(sgpd);
    size_t sbgp = w.open_full("sbgp", 0, 0);
    w.fourcc("roll");
    w.u32(1);
    w.u32(static_cast<uint32_t>(t.samples.size()));
    // Group descriptions are numbered from 1, so this names the single entry in sgpd.
    w.u32(1);
    w.close(sbgp);
}

int write_stbl(BoxWriter& w, const Mp4Track& t) {
    size_t box = w.open("stbl");
    if (write_stsd(w, t) != 0) return -1;
    write_stts(w, t);
    bool video = t.type == AVMEDIA_TYPE_VIDEO;
    // Readers take a track without stss as all key frames, so a track where every sample is a key
    // needs no table.
    if (video && t.keys > 0 && static_cast<size_t>(t.keys) < t.samples.size()) write_stss(w, t);
    if (video && std::any_of(t.samples.begin(), t.samples.end(), [](const Mp4Sample& s) { return s.cts != 0; }))
        write_ctts(w, t);
    // stsc and stco describe the same chunks, one by sample count and one by position, so both
    // must be written from this one list.
    std::vector<Chunk> chunks = build_chunks(t);
    write_stsc(w, chunks);
    write_stsz(w, t);
    write_stco(w, chunks);
    if (t.codec_id == AV_CODEC_ID_AAC) write_roll_group(w, t);
    w.close(box);
    return 0;
}

int write_trak(BoxWriter& w, const Mp4Track& t) {
    size_t trak = w.open("trak");
    write_tkhd(w, t);
    write_edts(w, t);
    size_t mdia = w.open("mdia");
    write_mdhd(w, t);
    write_hdlr(w, t);
    size_t minf = w.open("minf");
    write_media_header(w, t);
    write_dinf(w);
    // Returning with boxes still open is harmless only because moov_box_build then discards the
    // buffer.
    if (write_stbl(w, t) != 0) return -1;
    w.close(minf);
    w.close(mdia);
    w.close(trak);
    return 0;
}
}  // namespace

// Replaces whatever out held. If no track has samples, the result is a moov holding just the movie
// header, and 0 is returned.
int moov_box_build(const std::vector<Mp4Track>& tracks, std::vector<uint8_t>* out) {
    out->clear();
    BoxWriter w(out);
    size_t moov = w.open("moov");
    write_mvhd(w, tracks);
    for (const Mp4Track& t : tracks) {
        // As in the writer's own index: a track without samples is left out.
        if (t.samples.empty()) continue;
        // One track that cannot be written fails the whole index, and out is cleared so that the
        // caller gets a complete box or no bytes.
        if (t.timescale <= 0 || write_trak(w, t) != 0) {
            out->clear();
            return -1;
        }
    }
    w.close(moov);
    return 0;
}
