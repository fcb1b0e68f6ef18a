#pragma once
// The JPEG side of the coder stand-in, over libavcodec's mjpeg: one picture per task from
// the pre-processing record's size and format, at the quality of the codec record's quant
// (0 coarsest to 10 finest). The picture is written into the caller's packet area, or
// into a packet of the library's own when the caller gave none.

#include "mpp/coder_backend.h"
#include "mpp/input_frame.h"

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CJpegCoder : public CCoderBackend {
public:
    CJpegCoder();
    ~CJpegCoder() override;

    MPP_RET Control(MpiCmd cmd, MppParam param) override;
    MPP_RET Encode(MppFrame frame, MppPacket* packet, MppBuffer motion) override;
    MPP_RET Reset() override;

private:
    MPP_RET Open();
    void Close();
    int QScale() const;

    MppEncPrepCfg m_Prep = {};
    int m_Quant = 8;
    int64_t m_Pts = 0;
    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Pkt = nullptr;
    CInputFrame m_Input;
    std::vector<uint8_t> m_NV12;
};
