#pragma once
// The index of a recording file while it is being written. It keeps the table of the
// samples the MP4 writer has put into the file (each packet's sample lies where the write
// began, taken from the output's position around the write, with the empty text samples
// the writer adds of its own), and flushes it: a movie box built afresh from the table is
// written into the file's reserved index area, with the media data's size, and the file
// is handed to the file-system manager, so that the file on the card plays up to that
// moment whatever becomes of the process. The writer's own trailer later writes the final
// index over the whole area, as if no flush had happened.
// Flushes run once the file holds its first second of main-camera capture time and then
// every 2 s of it, as long as all of a file's flushes write no more than 2 % of its media
// (or, for a short file, as much as its reserved area): where the index has grown large,
// the next flush waits until enough media follows.
// One index belongs to one job's writer thread; its output must outlive it.

#include "media/muxer/moov_box.h"

#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

class Mp4Index {
public:
    // The index of an MP4 output whose header has just been written with a reserved index
    // area of area_size bytes; null for any other output (another format, a stream).
    static std::unique_ptr<Mp4Index> create(AVFormatContext* oc, int64_t area_size);

    Mp4Index(const Mp4Index&) = delete;
    Mp4Index& operator=(const Mp4Index&) = delete;

    // A packet av_write_frame has just written between the output positions before and
    // after, with its times in its stream's time base.
    void add(const AVPacket* pkt, int64_t before, int64_t after);

    // After each main-camera packet written, with its capture time: flushes when due.
    void main_packet_written(AVFormatContext* oc, int64_t capture_us);

    // Writes the index between two packet writes. Writes nothing when the index does not
    // fit the area (the writer's error line), after a failed write of the file, or when the
    // table no longer matches the file (one line per file). 1, as the writer's flush.
    int flush(AVFormatContext* oc);

    int flushes() const { return m_Flushes; }
    int64_t flush_bytes() const { return m_FlushBytes; }          // written by the flushes
    size_t index_size() const { return m_Moov.size(); }           // of the last movie box built

private:
    Mp4Index() = default;

    // 1 written, 0 held back for its share of the bytes, -1 not written.
    int write_index(AVFormatContext* oc, bool within_share);
    int64_t share_left(AVIOContext* pb) const;
    int write_mdat_size(AVIOContext* pb, int64_t end);
    int write_area(AVIOContext* pb, int64_t free_size, int64_t zeros);
    void give_up(AVFormatContext* oc, const char* why, int err);
    static void append(Mp4Track& t, const Mp4Sample& s);

    std::vector<Mp4Track> m_Tracks;
    std::vector<uint8_t> m_Moov;
    int64_t m_AreaPos = 0;
    int64_t m_AreaSize = 0;
    int64_t m_MdatPos = 0;          // the media data box header
    int64_t m_DataStart = 0;        // the first media byte
    int64_t m_HighWater = 0;        // end of what flushes left in the area besides zeros
    bool m_Started = false;
    int64_t m_DueUs = 0;
    int64_t m_WantBytes = 0;        // what the next flush is expected to write
    int m_Flushes = 0;
    int64_t m_FlushBytes = 0;
    bool m_Broken = false;          // the table no longer describes the file
    bool m_Reported = false;
};
