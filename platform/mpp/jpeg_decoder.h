#pragma once
// The JPEG decoder of the coder stand-in, over libavcodec's mjpeg decoder, run by tasks:
// the task's packet is the input picture, its frame the output, whose buffer the caller
// bound. The picture is written semi-planar at strides rounded up to 16 from its own size:
// a 4:2:0 picture as MPP_FMT_YUV420SP, a 4:2:2 one as MPP_FMT_YUV422SP, a grey one as
// MPP_FMT_YUV400, a 4:4:4 one as MPP_FMT_YUV444SP. The frame's size, strides and format
// are set from the picture. A picture that does not decode, or that would not fit the
// frame's buffer, leaves the buffer untouched and marks the frame with error information:
// the decoder never writes past the buffer it was given.

#include "mpp/coder_backend.h"

#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CJpegDecoder : public CCoderBackend {
public:
    CJpegDecoder();
    ~CJpegDecoder() override;
    CJpegDecoder(const CJpegDecoder&) = delete;
    CJpegDecoder& operator=(const CJpegDecoder&) = delete;

    // MPP_DEC_SET_FRAME_INFO (the picture the caller expects; kept, not enforced) and the
    // blocking modes.
    MPP_RET Control(MpiCmd cmd, MppParam param) override;
    // The task's run: decodes *packet into frame. MPP_OK whenever the task itself was well
    // formed; what became of the picture is on the frame.
    MPP_RET Encode(MppFrame frame, MppPacket* packet, MppBuffer motion) override;
    MPP_RET Reset() override { return MPP_OK; }

private:
    MPP_RET Open();
    // Writes the decoded picture into the frame's buffer; false when it does not fit or
    // has a layout the decoder does not give.
    bool Store(MppFrame frame);

    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Pkt = nullptr;
    uint32_t m_InfoWidth = 0;
    uint32_t m_InfoHeight = 0;
};
