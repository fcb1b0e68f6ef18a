/*
 * Measures how much each 16 x 16 block changed from one luma plane to the next. Compute compares
 * the new plane with the copy in m_Prev, writes the records, then replaces the copy, so calls must
 * follow frame order. After a Reset or a change of size there is nothing to compare with, and the
 * records stay zero.
 */
#include "mpp/motion_info.h"

#include "mpp/mpp_enc_cfg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

size_t mpp_enc_md_size(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // For 1920x1080 a row has 8 * 16 = 128 records, 120 of them for real blocks, and there are 68
    // rows: 128 * 68 * 4 = 34816 bytes.
    const size_t per_row = size_t((width + 255) / 256) * 16;
    const size_t rows = size_t((height + 15) / 16);
    return per_row * rows * sizeof(MppEncMDBlkInfo);
}

void CMotionInfo::Compute(const uint8_t* luma, int stride, int width, int height,
                          uint8_t* out, size_t out_size) {
    const bool have_prev = m_Width == width && m_Height == height && !m_Prev.empty();
    const int per_row = ((width + 255) / 256) * 16;
    const int blk_w = (width + 15) / 16, blk_h = (height + 15) / 16;
    const size_t rows_fit = std::min<size_t>(blk_h, out_size / (size_t(per_row) * 4));
    std::memset(out, 0, std::min(out_size, mpp_enc_md_size(width, height)));
    if (have_prev) {
        for (size_t by = 0; by < rows_fit; ++by) {
            for (int bx = 0; bx < blk_w; ++bx) {
                uint32_t sad = 0;
                const int y_end = std::min<int>(int(by) * 16 + 16, height);
                const int x0 = bx * 16, x_end = std::min(x0 + 16, width);
                for (int y = int(by) * 16; y < y_end; ++y) {
                    const uint8_t* a = luma + size_t(y) * stride;
                    const uint8_t* b = m_Prev.data() + size_t(y) * width;
                    for (int x = x0; x < x_end; ++x) sad += uint32_t(std::abs(a[x] - b[x]));
                }
                // A full block can reach 256 * 255 = 65280, more than the 15 bits MPP_ENC_MD_SAD
                // reads, so the cap keeps the sum out of the vector bits.
                const uint32_t rec = std::min<uint32_t>(sad, 0x7FFF);
                std::memcpy(out + (by * per_row + bx) * 4, &rec, 4);
            }
        }
    }
    // The copy is packed at width, which is why b steps by width above while a steps by stride.
    m_Prev.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(m_Prev.data() + size_t(y) * width, luma + size_t(y) * stride, width);
    m_Width = width;
    m_Height = height;
}
