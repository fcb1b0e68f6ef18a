#pragma once
// The movie box (moov) of an MP4 file being written, built from the table of the samples the
// MP4 writer has put into it: a track box per output stream that has samples, in the
// streams' order, with
// the writer's sample entries (avc1/avcC, mp4a/esds, tx3g), time scales and edit lists, and
// chunk and sample tables made afresh from the samples on every call. A reader finds in it
// every sample with the offset, size, times and key flag that the writer's own index gives
// once the file is closed.

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

// One sample in the file; times in its track's time scale.
struct Mp4Sample {
    int64_t pos;
    int64_t dts;
    uint32_t size;
    int32_t cts;        // presentation time - decoding time
    int32_t duration;   // as the packet gave it
    bool key;
};

// One track: what its sample entry needs, and its samples so far with the running values
// the writer keeps.
struct Mp4Track {
    int track_id = 0;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec_id = AV_CODEC_ID_NONE;
    int timescale = 0;
    int width = 0, height = 0;
    int sample_rate = 0;
    int64_t bit_rate = 0;
    std::vector<uint8_t> extradata;
    bool enabled = false;              // the first track of its kind
    std::vector<Mp4Sample> samples;
    int64_t start_dts = 0;             // of the first sample
    int64_t start_cts = 0;
    int64_t track_duration = 0;        // end of the last sample written, from start_dts
    int64_t end_pts = 0;               // latest presentation end of any sample
    int keys = 0;
    bool ends_with_end_sample = false; // a text track whose last sample is the writer's empty one
};

// Builds the movie box of tracks (movie time scale 1000) into *out. 0, or -1 for a track
// whose codec or parameter sets it cannot describe.
int moov_box_build(const std::vector<Mp4Track>& tracks, std::vector<uint8_t>* out);
