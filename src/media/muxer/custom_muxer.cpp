/*
 * Delivers encoded video packets to a callback instead of a file. The header, trailer and
 * processor hooks do nothing but report success; the work is in muxer_write_free_packet, which
 * describes the packet in a VEncStreamInfo, calls data_cb and then gives the packet back.
 */
#include "media/muxer/custom_muxer.h"

#include "media/encoder/ff_context.h"
#include "media/programming_error.h"

#include <cstdio>

CustomMuxer::CustomMuxer() {
    std::snprintf(class_name, sizeof(class_name), "%s", "custom_muxer");
    exit_id = MUXER_NORMAL_EXIT;
    no_async = true;
}

int CustomMuxer::muxer_write_collision_packet(MuxProcessor*, EncodedPacket* pkt, bool) {
    // Packets are never queued here, so the writer never hands one over; one that comes
    // anyway is the writer's to give back.
    if (pkt) pkt->unref();
    return 0;
}

int CustomMuxer::init_muxer_processor(MuxProcessor*) { return 0; }

void CustomMuxer::deinit_muxer_processor(MuxProcessor*) {}

int CustomMuxer::muxer_write_header(AVFormatContext*, std::string&) { return 0; }

int CustomMuxer::muxer_write_tailer(AVFormatContext*) { return 0; }

int CustomMuxer::muxer_write_free_packet(MuxProcessor*, EncodedPacket* pkt) {
    if (!pkt) return 0;
    // Tested before the encoder is looked up, so packets that are only released do not need one to
    // be set.
    if (!data_cb || pkt->type != VIDEO_PACKET) {
        pkt->unref();
        return 0;
    }
    BaseEncoder* encoder = v_encoder;
    MEDIA_REQUIRE(encoder);
    FFContext* ctx = static_cast<FFContext*>(encoder->GetHelpContext());
    AVCodecContext* codec_ctx = ctx ? ctx->GetAVCodecContext() : nullptr;
    MEDIA_REQUIRE(codec_ctx);
    // The struct is on the stack and its pointers borrow from the packet and the codec context, so
    // the callback must copy whatever it keeps.
    VEncStreamInfo info = {};
    info.frm_type = (pkt->av_pkt.flags & AV_PKT_FLAG_KEY) ? I_FRAME : P_FRAME;
    info.buf_addr = pkt->av_pkt.data;
    info.buf_size = pkt->av_pkt.size;
    info.time_val = pkt->time_val;
    info.ExtraInfo.sps_pps_info.data = codec_ctx->extradata;
    info.ExtraInfo.sps_pps_info.data_size = codec_ctx->extradata_size;
    data_cb(&info);
    // Must follow the callback, since buf_addr points into the packet's data.
    pkt->unref();
    return 0;
}
