#pragma once
// One input picture of the coder, checked against the buffer that holds it: the planes lie
// as the frame's strides say, and nothing is read past the buffer's size. The picture can
// be copied or converted into a tightly packed NV12 picture (stride = width, chroma right
// after the luma), the form both coders encode from.

#include "mpp/mpp_types.h"

#include <cstdint>
#include <vector>

struct SwsContext;

class CInputFrame {
public:
    CInputFrame() = default;
    ~CInputFrame();
    CInputFrame(const CInputFrame&) = delete;
    CInputFrame& operator=(const CInputFrame&) = delete;

    // Checks frame against the coder's configured size and format. MPP_OK, or
    // MPP_ERR_VALUE with a logged reason.
    MPP_RET Bind(MppFrame frame, int width, int height, MppFrameFormat fmt);

    bool IsNV12() const { return m_Fmt == MPP_FMT_YUV420SP; }
    const uint8_t* Luma() const { return m_Base; }
    const uint8_t* Chroma() const { return m_Base + size_t(m_HorStride) * m_VerStride; }
    int HorStride() const { return m_HorStride; }

    // Writes the picture as packed NV12 (width x height luma, then chroma) into out,
    // resized to width * height * 3 / 2. MPP_OK or MPP_ERR_UNSUPPORT.
    MPP_RET ToNV12(std::vector<uint8_t>& out);

private:
    MPP_RET ConvertWithScaler(uint8_t* dst);

    const uint8_t* m_Base = nullptr;
    int m_Width = 0;
    int m_Height = 0;
    int m_HorStride = 0;
    int m_VerStride = 0;
    MppFrameFormat m_Fmt = MPP_FMT_YUV420SP;
    SwsContext* m_Sws = nullptr;
    int m_SwsFormat = -1;
    int m_SwsWidth = 0;
    int m_SwsHeight = 0;
};

// Bytes a picture of this format needs in its buffer with these strides, 0 for a format
// the coder does not take.
size_t mpp_frame_bytes(MppFrameFormat fmt, int width, int height, int hor_stride,
                       int ver_stride);
