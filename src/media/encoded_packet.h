#pragma once
// One encoded unit on its way from an encoder through the packet dispatchers to the
// muxers. The program's own packet flags (such as "one NAL unit") live in user_flags, never
// in av_pkt.flags, whose bits FFmpeg gives meanings of its own.
// A packet that points into an encoder's output buffer (is_phy_buf) must be copied with
// copy_av_packet before it outlives the encoder's next frame.

#include "media/video_object.h"

#include <cstdint>
#include <sys/time.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

enum PacketType {
    VIDEO_PACKET = 0,
    AUDIO_PACKET = 1,
    CIF_PACKET = 2,
    USB_PACKET = 3,
    DAT_PACKET = 4,
    SUBTITLE_PACKET = 5,
    VIDEO_INFO_PACKET = 6,
    PACKET_TYPE_COUNT = 7,
};

// The whole packet is one H.264 NAL unit (a bit of EncodedPacket::user_flags).
constexpr uint32_t AV_PKT_FLAG_ONE_NAL = 4;

class EncodedPacket : public video_object {
public:
    EncodedPacket();
    ~EncodedPacket() override;

    // Replaces av_pkt by an owned copy. 0, or -1 with the packet unchanged. Only for a
    // packet on an encoder's buffer.
    int copy_av_packet();

    AVPacket av_pkt;
    PacketType type = PACKET_TYPE_COUNT;
    bool is_phy_buf = false;
    union {
        struct timeval time_val;   // video: the capture time of the frame
        uint64_t audio_index;      // audio: running index, the first dispatched frame is 1
    };
    struct timeval lbr_time_val = {0, 0};   // the time-lapse stamp of the file muxer
    uint32_t user_flags = 0;
};
