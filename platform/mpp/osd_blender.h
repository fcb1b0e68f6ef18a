#pragma once
// The encoder's on-screen display: a palette of 256 YUV + alpha words and, for the next
// frame only, up to 8 regions of palette indexes in a caller's buffer. Opaque pixels
// (alpha 255) replace the picture's pixels; each 2 x 2 block takes its chroma from its
// top-left pixel when that one is opaque. Regions are clipped to the picture and to their
// buffer, so a bad record never reads or writes out of bounds.

#include "mpp/mpp_enc_cfg.h"

#include <cstdint>

class COsdBlender {
public:
    COsdBlender() = default;
    ~COsdBlender();
    COsdBlender(const COsdBlender&) = delete;
    COsdBlender& operator=(const COsdBlender&) = delete;

    void SetPalette(const uint32_t* palette);
    // Keeps the record and a reference to its buffer for the next frame.
    MPP_RET SetData(const MppEncOSDData* data);
    // True while a region of the next frame is enabled.
    bool Pending() const;
    // Blends the pending regions into a packed NV12 picture.
    void Blend(uint8_t* nv12, int width, int height) const;
    // Forgets the pending regions (after each frame).
    void Release();

private:
    uint32_t m_Palette[MPP_ENC_OSD_PLT_NUM] = {};
    MppEncOSDData m_Data = {};
    MppBuffer m_Buffer = nullptr;
};
