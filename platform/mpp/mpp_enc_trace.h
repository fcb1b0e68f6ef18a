#pragma once
// What the encoder contexts were last told, for tests that check what a caller hands the
// coder: the last pre-processing, rate-control and codec records that reached any encoder
// context through control, whether the coder took them or not. Process-wide.

#include "mpp/mpp_enc_cfg.h"

struct MppEncTrace {
    int prep_count = 0;    // records of each kind seen since the last clear
    int rc_count = 0;
    int codec_count = 0;
    MppEncPrepCfg prep = {};
    MppEncRcCfg rc = {};
    MppEncCodecCfg codec = {};
};

// Called by the library for every control command to an encoder.
void mpp_enc_trace_note(MpiCmd cmd, MppParam param);
MppEncTrace mpp_enc_trace_last();
void mpp_enc_trace_clear();
