#pragma once
// What a USB camera sends for the compressed formats it grants, made from the synthetic
// scene with libavcodec as the camera's own encoder would: MJPEG as one 4:2:2 JPEG picture
// per frame, H.264 as one Annex B access unit per frame, with the SPS and PPS before each
// IDR picture (one a second). One coder serves one path's producer thread.

#include "camhal/cam_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class UsbStreamCoder {
public:
    UsbStreamCoder() = default;
    ~UsbStreamCoder();
    UsbStreamCoder(const UsbStreamCoder&) = delete;
    UsbStreamCoder& operator=(const UsbStreamCoder&) = delete;

    // True for the formats this coder makes (MJPEG, H.264).
    static bool Compressed(RK_FRMAE_FORMAT fmt);
    // false when the encoder does not open.
    bool Open(RK_FRMAE_FORMAT fmt, int width, int height, unsigned int fps);
    // Encodes one tight NV12 picture into out; the bytes written, 0 when the picture does
    // not come out or would not fit cap.
    size_t Encode(const uint8_t* nv12, uint8_t* out, size_t cap);

private:
    void Close();

    RK_FRMAE_FORMAT m_Fmt = HAL_FRMAE_FMT_NV12;
    int m_W = 0;
    int m_H = 0;
    int64_t m_Pts = 0;
    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Pkt = nullptr;
};
