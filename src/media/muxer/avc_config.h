#pragma once
// The AVC decoder configuration record (the body of an MP4 H.264 sample entry's avcC box),
// built from the parameter sets an encoder hands out in start-code form: profile, level,
// 4-byte NAL lengths, the sequence and picture parameter sets, and for the high profiles
// the chroma format and bit depths read from the sequence parameter set.
// A record that is already in avcC form (first byte 1) is taken as it is.

#include <cstddef>
#include <cstdint>
#include <vector>

// 0 with *out filled, or -1 when data hold no usable sequence and picture parameter set.
int avc_config_record(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
