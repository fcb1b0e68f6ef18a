#pragma once
// The encoder's per-macroblock motion records: for each 16 x 16 luma block the sum of
// absolute differences against the same block of the previous frame encoded on this
// context (saturated at 0x7FFF), one 32-bit record per block, rows of align256(width)/16
// records. Motion vectors are left 0. The first frame has no previous one and gives 0.

#include "mpp/mpp_types.h"

#include <cstdint>
#include <vector>

class CMotionInfo {
public:
    // Writes the records of this frame into out (at most out_size bytes: a short buffer gets
    // the rows that fit) and keeps the frame's luma for the next call.
    void Compute(const uint8_t* luma, int stride, int width, int height, uint8_t* out,
                 size_t out_size);
    void Reset() { m_Prev.clear(); }

private:
    std::vector<uint8_t> m_Prev;
    int m_Width = 0;
    int m_Height = 0;
};
