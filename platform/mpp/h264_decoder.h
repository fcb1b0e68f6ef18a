#pragma once
// The H.264 side of the coder stand-in's decoder, over libavcodec's own h264 decoder on one
// thread. Packets are whole access units, Annex B or length-prefixed as an avcC record in
// the extra data says (they are turned into Annex B, so several units inside one
// length-prefixed unit still decode). Each picture is converted to NV12 in a buffer of
// the frame pool with strides rounded up to 16; the first picture, and any picture of
// another size, is preceded by an information-change frame, after which no picture comes
// out until the caller acknowledges it. An end-of-stream packet gives the held pictures
// and then an end-of-stream frame (no buffer). Taking a frame waits, as configured, only
// for a picture buffer to come back: decoding is done when the packet is put, so with no
// picture pending there is nothing to wait for.
// One thread puts packets and takes frames; frames may be deinited on any thread.

#include "mpp/frame_pool.h"
#include "mpp/mpp_enc_cfg.h"

#include <deque>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CH264Decoder {
public:
    // Pictures decoded and not yet taken; a packet that would go beyond is refused.
    static constexpr size_t kMaxPending = 16;

    CH264Decoder();
    ~CH264Decoder();
    CH264Decoder(const CH264Decoder&) = delete;
    CH264Decoder& operator=(const CH264Decoder&) = delete;

    MPP_RET Open();
    MPP_RET Control(MpiCmd cmd, MppParam param);
    MPP_RET PutPacket(MppPacket packet);
    MPP_RET GetFrame(MppFrame* frame);
    MPP_RET Reset();

private:
    struct Pending {
        AVFrame* picture = nullptr;   // null: the end-of-stream marker
    };

    MPP_RET SetExtraData(const uint8_t* data, size_t size);
    MPP_RET Decode(const uint8_t* data, size_t size, int64_t pts);
    MPP_RET Drain();
    void Collect();
    bool ToAnnexB(const uint8_t* data, size_t size);
    MppFrame TakePicture(AVFrame* picture);
    void DropPending();

    AVCodecContext* m_Ctx = nullptr;
    AVPacket* m_Pkt = nullptr;
    int m_NalLengthSize = 0;          // from an avcC record: packets are length-prefixed
    std::vector<uint8_t> m_AnnexB;
    std::vector<uint8_t> m_ParamSets;   // extra data, Annex B, sent with the next packet
    std::deque<Pending> m_Pending;
    int m_Width = 0;                  // picture size last acknowledged
    int m_Height = 0;
    bool m_WaitAck = false;           // an information change was handed out
    int m_AnnouncedWidth = 0;
    int m_AnnouncedHeight = 0;
    bool m_Block = false;
    int64_t m_TimeoutMs = -1;
    std::shared_ptr<CFramePool> m_Pool;
};
