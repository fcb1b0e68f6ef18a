#include "media/encoded_packet.h"

#include "media/programming_error.h"

#include <cstdio>
#include <cstring>

namespace {
// An empty packet as FFmpeg's own initialisation leaves it (the call itself is deprecated
// for packets that are not allocated by FFmpeg).
void empty_packet(AVPacket* pkt) {
    std::memset(pkt, 0, sizeof(*pkt));
    pkt->pts = AV_NOPTS_VALUE;
    pkt->dts = AV_NOPTS_VALUE;
    pkt->pos = -1;
    pkt->time_base = AVRational{0, 1};
}
}  // namespace

EncodedPacket::EncodedPacket() : time_val{0, 0} {
    empty_packet(&av_pkt);
}

EncodedPacket::~EncodedPacket() { av_packet_unref(&av_pkt); }

int EncodedPacket::copy_av_packet() {
    MEDIA_REQUIRE(is_phy_buf);
    AVPacket copy;
    empty_packet(&copy);
    if (av_packet_ref(&copy, &av_pkt) < 0) {
        std::printf("in %s, av_copy_packet failed!\n", "copy_av_packet");
        return -1;
    }
    av_packet_unref(&av_pkt);
    av_pkt = copy;
    is_phy_buf = false;
    return 0;
}
