#include "media/muxer/mp4_index.h"

#include "media/muxer/fs_avio.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace {
// A power cut loses at most this much capture time of a file being written.
constexpr int64_t kFlushIntervalUs = 2000000;
// The first flush, once the file holds a second.
constexpr int64_t kFirstFlushUs = 1000000;
// The flushes of a file may write in all 2 % of its media (one byte in 50), or as much as
// its reserved area where that is more: a long file's flushes then add at most 2 % to it,
// and a short file of a low bit rate is still flushed every 2 s.
constexpr int64_t kMediaPerFlushByte = 50;
// Besides the movie box: the free box header, the media data size and its box header.
constexpr int64_t kFlushOverhead = 8 + 16;

std::string av_error(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

bool is_text(const Mp4Track& t) { return t.codec_id == AV_CODEC_ID_MOV_TEXT; }
}  // namespace

std::unique_ptr<Mp4Index> Mp4Index::create(AVFormatContext* oc, int64_t area_size) {
    if (!oc || !oc->pb || !oc->oformat || strcmp(oc->oformat->name, "mp4") != 0) return nullptr;
    if (!(oc->pb->seekable & AVIO_SEEKABLE_NORMAL) || area_size <= 8) return nullptr;
    // After the header: file type box, the area, an 8-byte free box, the media data header.
    int64_t header_end = avio_tell(oc->pb);
    int64_t area_pos = header_end - 16 - area_size;
    if (area_pos < 8) return nullptr;
    std::unique_ptr<Mp4Index> index(new Mp4Index());
    index->m_AreaPos = area_pos;
    index->m_AreaSize = area_size;
    index->m_MdatPos = header_end - 8;
    index->m_DataStart = header_end;
    index->m_HighWater = area_pos;
    bool seen[AVMEDIA_TYPE_NB] = {};
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
        const AVStream* st = oc->streams[i];
        const AVCodecParameters* par = st->codecpar;
        Mp4Track t;
        t.track_id = static_cast<int>(i) + 1;
        t.type = par->codec_type;
        t.codec_id = par->codec_id;
        // The writer gives each stream the time base 1/time scale of its track.
        t.timescale = st->time_base.num == 1 ? st->time_base.den : 0;
        t.width = par->width;
        t.height = par->height;
        t.sample_rate = par->sample_rate;
        t.bit_rate = par->bit_rate;
        if (par->extradata && par->extradata_size > 0)
            t.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        if (t.type >= 0 && t.type < AVMEDIA_TYPE_NB && !seen[t.type]) {
            seen[t.type] = true;
            t.enabled = true;
        }
        index->m_Tracks.push_back(std::move(t));
    }
    return index;
}

void Mp4Index::append(Mp4Track& t, const Mp4Sample& s) {
    int64_t end = s.dts + s.cts + s.duration;
    if (t.samples.empty()) {
        t.start_dts = s.dts;
        t.start_cts = s.cts;
        t.end_pts = end;
    } else {
        t.end_pts = std::max(t.end_pts, end);
    }
    t.track_duration = s.dts - t.start_dts + s.duration;
    if (s.key) ++t.keys;
    t.samples.push_back(s);
}

void Mp4Index::add(const AVPacket* pkt, int64_t before, int64_t after) {
    if (m_Broken || pkt->size <= 0) return;   // the writer drops empty packets
    if (pkt->stream_index < 0 || static_cast<size_t>(pkt->stream_index) >= m_Tracks.size() ||
        pkt->dts == AV_NOPTS_VALUE || pkt->pts == AV_NOPTS_VALUE) {
        m_Broken = true;
        return;
    }
    // Before a packet whose time lies past the end of a text track that has no samples
    // yet, or whose last sample is not an end sample, the writer puts an empty 2-byte
    // sample into that track, ahead of the packet's own.
    int64_t at = before;
    for (Mp4Track& t : m_Tracks) {
        if (!is_text(t) || t.track_duration >= pkt->dts || (!t.samples.empty() && t.ends_with_end_sample)) continue;
        append(t, {at, t.track_duration, 2, 0, 0, false});
        t.ends_with_end_sample = true;
        at += 2;
    }
    Mp4Track& t = m_Tracks[static_cast<size_t>(pkt->stream_index)];
    int64_t size = after - at;
    int64_t cts = pkt->pts - pkt->dts;
    if (size <= 0 || size > INT32_MAX || (is_text(t) && size != pkt->size) || cts < INT32_MIN || cts > INT32_MAX ||
        pkt->duration < 0 || pkt->duration > INT32_MAX) {
        m_Broken = true;
        return;
    }
    append(t, {at, pkt->dts, static_cast<uint32_t>(size), static_cast<int32_t>(cts), static_cast<int32_t>(pkt->duration),
               (pkt->flags & AV_PKT_FLAG_KEY) != 0});
    t.ends_with_end_sample = false;
}

void Mp4Index::main_packet_written(AVFormatContext* oc, int64_t capture_us) {
    if (!m_Started) {
        m_Started = true;
        m_DueUs = capture_us + kFirstFlushUs;
        return;
    }
    // Capture times that go back (a clock set back) start the count again.
    if (capture_us + kFlushIntervalUs < m_DueUs) m_DueUs = capture_us + kFlushIntervalUs;
    if (capture_us < m_DueUs || m_WantBytes > share_left(oc->pb)) return;
    if (write_index(oc, true) != 0) m_DueUs = capture_us + kFlushIntervalUs;
}

int Mp4Index::flush(AVFormatContext* oc) {
    write_index(oc, false);
    return 1;
}

int64_t Mp4Index::share_left(AVIOContext* pb) const {
    int64_t media = std::max<int64_t>(0, avio_tell(pb) - m_DataStart);
    return std::max(m_AreaSize, media / kMediaPerFlushByte) - m_FlushBytes;
}

void Mp4Index::give_up(AVFormatContext* oc, const char* why, int err) {
    if (m_Reported) return;
    m_Reported = true;
    const char* url = oc->url ? oc->url : "";
    if (err < 0)
        fprintf(stderr, "index of '%s' not written, %s: %s\n", url, why, av_error(err).c_str());
    else
        fprintf(stderr, "index of '%s' not written, %s\n", url, why);
}

int Mp4Index::write_index(AVFormatContext* oc, bool within_share) {
    AVIOContext* pb = oc->pb;
    if (m_Broken) {
        give_up(oc, "its sample table does not match the file", 0);
        return -1;
    }
    if (pb->error < 0) {
        give_up(oc, "the file has a failed write", pb->error);
        return -1;
    }
    if (moov_box_build(m_Tracks, &m_Moov) != 0) {
        m_Broken = true;
        give_up(oc, "a track cannot be described", 0);
        return -1;
    }
    int64_t moov = static_cast<int64_t>(m_Moov.size());
    // An earlier, longer index left bytes past the new free box's header.
    int64_t end = m_AreaPos + moov + 8;
    int64_t zeros = std::max<int64_t>(0, m_HighWater - end);
    int64_t bytes = moov + zeros + kFlushOverhead;
    // Also an index too big for the area waits for its share before it is tried again.
    m_WantBytes = bytes;
    int64_t free_size = m_AreaSize - moov;
    if (free_size < 8) {
        av_log(oc, AV_LOG_ERROR, "reserved_moov_size is too small, needed %" PRId64 " additional\n", 8 - free_size);
        return -1;
    }
    if (within_share && bytes > share_left(pb)) return 0;
    int64_t pos = avio_tell(pb);
    avio_flush(pb);
    int err = pb->error;
    if (err >= 0) err = write_mdat_size(pb, pos);
    if (err >= 0) err = write_area(pb, free_size, zeros);
    if (err >= 0) {
        int64_t back = avio_seek(pb, pos, SEEK_SET);
        err = back < 0 ? static_cast<int>(back) : (back != pos ? AVERROR(EIO) : pb->error);
    }
    if (err < 0) {
        // The writer must not go on at an unknown position, over the index or the data.
        if (pb->error >= 0) pb->error = err;
        give_up(oc, "writing it failed", err);
        return -1;
    }
    rk_avio_sendmsg(pb);
    m_HighWater = end;
    m_FlushBytes += bytes;
    ++m_Flushes;
    return 1;
}

// The media data's size as the trailer writes it: 32 bits in its box header, or the 64-bit
// form over the 8-byte free box before it.
int Mp4Index::write_mdat_size(AVIOContext* pb, int64_t end) {
    int64_t data = end - m_DataStart;
    bool wide = data + 8 > static_cast<int64_t>(UINT32_MAX);
    int64_t at = wide ? m_MdatPos - 8 : m_MdatPos;
    int64_t r = avio_seek(pb, at, SEEK_SET);
    if (r < 0) return static_cast<int>(r);
    if (wide) {
        avio_wb32(pb, 1);
        avio_write(pb, reinterpret_cast<const unsigned char*>("mdat"), 4);
        avio_wb64(pb, static_cast<uint64_t>(data + 16));
    } else {
        avio_wb32(pb, static_cast<unsigned>(data + 8));
    }
    return pb->error;
}

int Mp4Index::write_area(AVIOContext* pb, int64_t free_size, int64_t zeros) {
    int64_t r = avio_seek(pb, m_AreaPos, SEEK_SET);
    if (r < 0) return static_cast<int>(r);
    avio_write(pb, m_Moov.data(), static_cast<int>(m_Moov.size()));
    avio_wb32(pb, static_cast<unsigned>(free_size));
    avio_write(pb, reinterpret_cast<const unsigned char*>("free"), 4);
    static const unsigned char kZeros[4096] = {};
    while (zeros > 0) {
        int n = static_cast<int>(std::min<int64_t>(zeros, sizeof kZeros));
        avio_write(pb, kZeros, n);
        zeros -= n;
    }
    avio_flush(pb);
    return pb->error;
}
