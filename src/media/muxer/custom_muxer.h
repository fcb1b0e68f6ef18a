#pragma once
// A muxer that writes nothing itself: attached to a packet dispatcher like any muxer, it
// hands each encoded video packet, with the stream's SPS/PPS, to its owner's callback on
// the dispatching thread. Other packets are released unseen.
// Callers: the video encoder given to set_encoder carries a stream description (its help
// context, an FFContext); the callback returns quickly and never calls into the muxer.

#include "media/muxer/camera_muxer.h"

#include <sys/time.h>

enum FrameType {
    INVALID_FRAME = 0,
    JPEG_FRAME = 1,
    I_FRAME = 2,
    P_FRAME = 3,
    B_FRAME = 4,
};

struct SPSPPSInfo {
    const void* data;
    int data_size;
};

struct JPEGInfo {
    int width;
    int height;
};

typedef struct __vid_stream {
    FrameType frm_type;
    const void* buf_addr;   // valid only during the callback
    int buf_size;
    struct timeval time_val;
    union {
        SPSPPSInfo sps_pps_info;
        JPEGInfo jpeg_info;
    } ExtraInfo;
} VEncStreamInfo;

typedef void (*NotifyNewEncStream)(VEncStreamInfo* info);

class CustomMuxer : public CameraMuxer {
public:
    CustomMuxer();
    ~CustomMuxer() override = default;

    static CustomMuxer* create() { return new CustomMuxer(); }
    void set_notify_new_enc_stream_callback(NotifyNewEncStream cb) { data_cb = cb; }

    int muxer_write_collision_packet(MuxProcessor* p, EncodedPacket* pkt, bool end_of_job) override;
    bool drop_none_keyframe() override { return true; }
    int init_muxer_processor(MuxProcessor* p) override;
    void deinit_muxer_processor(MuxProcessor* p) override;
    int muxer_write_header(AVFormatContext* oc, std::string& url) override;
    int muxer_write_tailer(AVFormatContext* oc) override;
    int muxer_write_free_packet(MuxProcessor* p, EncodedPacket* pkt) override;

private:
    NotifyNewEncStream data_cb = nullptr;
};
