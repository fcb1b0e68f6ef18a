#pragma once
// What a coder context runs underneath: the control commands and one picture at a time.
// Encode fills the caller's packet (its area, never past its size) or, when the caller gave
// none, returns a packet of the library's own that the caller deinits.

#include "mpp/mpp_enc_cfg.h"

class CCoderBackend {
public:
    virtual ~CCoderBackend() = default;
    virtual MPP_RET Control(MpiCmd cmd, MppParam param) = 0;
    virtual MPP_RET Encode(MppFrame frame, MppPacket* packet, MppBuffer motion) = 0;
    virtual MPP_RET Reset() = 0;
};
