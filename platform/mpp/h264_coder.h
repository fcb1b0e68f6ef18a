#pragma once
// The H.264 side of the coder stand-in, over libavcodec's libx264: configured by the
// pre-processing, rate-control and codec records, opened at the first frame (or at the
// request for the extra data). One frame in, one packet out in the same call; every packet
// is exactly one slice NAL unit with a 4-byte start code (SEI, AUD and in-band parameter
// sets are dropped), and the SPS/PPS are given only as extra data. A forced IDR applies to
// the next frame. A change of rate control, codec settings or size reopens the encoder, so
// that it holds from the next frame, which then starts a new GOP with an IDR.

#include "mpp/coder_backend.h"
#include "mpp/input_frame.h"
#include "mpp/motion_info.h"
#include "mpp/osd_blender.h"

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CH264Coder : public CCoderBackend {
public:
    CH264Coder();
    ~CH264Coder() override;

    MPP_RET Control(MpiCmd cmd, MppParam param) override;
    MPP_RET Encode(MppFrame frame, MppPacket* packet, MppBuffer motion) override;
    MPP_RET Reset() override;

private:
    MPP_RET SetPrep(const MppEncPrepCfg* cfg);
    MPP_RET SetRc(const MppEncRcCfg* cfg);
    MPP_RET SetCodec(const MppEncCodecCfg* cfg);
    MPP_RET GetExtraInfo(MppPacket* out);
    MPP_RET Open();
    void Close();
    MPP_RET EmitNal(const AVPacket* pkt, MppPacket* packet);

    MppEncPrepCfg m_Prep = {};
    MppEncRcCfg m_Rc = {};
    MppEncH264Cfg m_Codec = {};
    bool m_Reopen = false;
    bool m_ForceIdr = false;
    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Pkt = nullptr;
    MppPacket m_ExtraPacket = nullptr;
    int64_t m_Pts = 0;
    CInputFrame m_Input;
    std::vector<uint8_t> m_Private;   // the frame's private copy when it is stamped or converted
    COsdBlender m_Osd;
    CMotionInfo m_Motion;
};
