// Draws palette-indexed regions onto an NV12 picture. SetData keeps one record and a reference to
// its buffer, Blend reads them without using them up, and Release drops both, so without it the
// same regions would be drawn on the next frame too. The palette outlives Release.
#define MODULE_TAG "mpp_osd"

#include "mpp/osd_blender.h"

#include "mpp/mpp_buffer.h"

#include <algorithm>
#include <cstring>


COsdBlender::~COsdBlender() { Release(); }

void COsdBlender::SetPalette(const uint32_t* palette) {
    std::memcpy(m_Palette, palette, sizeof(m_Palette));
}

MPP_RET COsdBlender::SetData(const MppEncOSDData* data) {
    if (!data) return MPP_ERR_NULL_PTR;
    Release();
    m_Data = *data;
    // The loops index region[] up to this count, so it must not exceed the array.
    m_Data.num_region = std::min<uint32_t>(m_Data.num_region, MPP_ENC_OSD_MAX_NUM);
    if (m_Data.buf) {
        m_Buffer = m_Data.buf;
        mpp_buffer_inc_ref(m_Buffer);
    }
    return MPP_OK;
}

bool COsdBlender::Pending() const {
    if (!m_Buffer) return false;
    for (uint32_t i = 0; i < m_Data.num_region; ++i)
        if (m_Data.region[i].enable) return true;
    return false;
}

void COsdBlender::Release() {
    if (m_Buffer) mpp_buffer_put(m_Buffer);
    // Cleared so that a second Release, such as the destructor's, does not put the buffer again.
    m_Buffer = nullptr;
    m_Data = MppEncOSDData{};
}

void COsdBlender::Blend(uint8_t* nv12, int width, int height) const {
    if (!Pending()) return;
    const uint8_t* base = static_cast<const uint8_t*>(mpp_buffer_get_ptr(m_Buffer));
    const uint64_t buf_size = mpp_buffer_get_size(m_Buffer);
    uint8_t* chroma = nv12 + size_t(width) * height;
    for (uint32_t i = 0; i < m_Data.num_region; ++i) {
        const MppEncOSDRegion& r = m_Data.region[i];
        if (!r.enable) continue;
        // Blocks are 16 x 16 pixels of one index byte each: 2 x 1 blocks make 16 rows of 32 bytes,
        // 512 in all.
        const uint64_t row_len = uint64_t(r.num_mb_x) * 16;
        const uint64_t rows = uint64_t(r.num_mb_y) * 16;
        // Each factor is bounded first, so that the product cannot wrap.
        if (row_len == 0 || rows == 0 || row_len > buf_size || rows > buf_size ||
            uint64_t(r.buf_offset) + row_len * rows > buf_size) {
            mpp_err("osd region %u (offset %u, %ux%u blocks) outside its buffer of %llu bytes\n",
                    i, r.buf_offset, r.num_mb_x, r.num_mb_y, (unsigned long long)buf_size);
            continue;
        }
        const int64_t x0 = int64_t(r.start_mb_x) * 16, y0 = int64_t(r.start_mb_y) * 16;
        // With width 1920 and start_mb_x 119, x0 is 1904, so a region 32 pixels wide keeps 16
        // columns.
        const int64_t cols = std::min<int64_t>(int64_t(row_len), width - x0);
        const int64_t lines = std::min<int64_t>(int64_t(rows), height - y0);
        if (cols <= 0 || lines <= 0) continue;
        const uint8_t* src = base + r.buf_offset;
        for (int64_t j = 0; j < lines; ++j) {
            // Steps by the full row length even when columns are clipped, or later rows would be
            // read askew.
            const uint8_t* s = src + j * int64_t(row_len);
            const int64_t y = y0 + j;
            uint8_t* luma = nv12 + y * width + x0;
            uint8_t* uv = chroma + (y / 2) * width;
            for (int64_t c = 0; c < cols; ++c) {
                const uint32_t e = m_Palette[s[c]];
                if ((e >> 24) != 0xFF) continue;
                // The word 0xFF8040EB gives luma 0xEB, then 0x40 and 0x80 as the chroma pair.
                luma[c] = uint8_t(e);
                const int64_t x = x0 + c;
                // The last test keeps the pair's second byte inside the row when the width is odd.
                if ((y & 1) == 0 && (x & 1) == 0 && x + 1 < width) {
                    uv[x] = uint8_t(e >> 8);
                    uv[x + 1] = uint8_t(e >> 16);
                }
            }
        }
    }
}
