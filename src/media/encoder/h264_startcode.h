#pragma once
// The next H.264 Annex B start code in [p, end), or end when there is none. A three-byte
// code 00 00 01 preceded by a zero byte is reported at that zero byte, so a four-byte code
// is found at its first byte (the same results as FFmpeg's own scan).

#include <cstdint>

const uint8_t* find_h264_startcode(const uint8_t* p, const uint8_t* end);
