#include "media/encoder/h264_startcode.h"

#include <cstddef>
#include <cstring>

namespace {
bool code_at(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Index of the first 00 00 01 whose position is below n - 3, or n. Bytes are scanned one
// at a time up to word alignment, then a word at a time looking for a zero byte.
size_t scan(const uint8_t* p, size_t n) {
    size_t i = 0;
    const size_t align = 4 - (reinterpret_cast<uintptr_t>(p) & 3);
    for (; i < align && i + 3 < n; ++i)
        if (code_at(p + i)) return i;
    for (; i + 6 < n; i += 4) {
        uint32_t x;
        std::memcpy(&x, p + i, 4);
        if ((x - 0x01010101u) & ~x & 0x80808080u) {
            const uint8_t* q = p + i;
            if (q[1] == 0) {
                if (q[0] == 0 && q[2] == 1) return i;
                if (q[2] == 0 && q[3] == 1) return i + 1;
            }
            if (q[3] == 0) {
                if (q[2] == 0 && q[4] == 1) return i + 2;
                if (q[4] == 0 && q[5] == 1) return i + 3;
            }
        }
    }
    for (; i + 3 < n; ++i)
        if (code_at(p + i)) return i;
    return n;
}
}  // namespace

const uint8_t* find_h264_startcode(const uint8_t* p, const uint8_t* end) {
    if (!p || end - p < 3) return end;
    const size_t n = size_t(end - p);
    size_t i = scan(p, n);
    if (i > 0 && i < n && p[i - 1] == 0) --i;
    return p + i;
}
