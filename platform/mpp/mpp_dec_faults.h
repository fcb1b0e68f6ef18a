#pragma once
// For tests of the decoder's callers: the flags the next decoded picture of any decoder
// context carries, as the hardware marks a picture it could not decode cleanly.

#include <cstdint>

void mpp_dec_mark_next_frame(uint32_t discard, uint32_t errinfo);
