/*
 * Keeps a copy of the latest configuration record of each kind, with a count, in one trace shared
 * by the process. One mutex guards notes, reads and clears, so a reader gets a copy of the whole
 * trace that no note can change halfway.
 */
#include "mpp/mpp_enc_trace.h"

#include <mutex>

namespace {
std::mutex g_Mutex;
MppEncTrace g_Trace;
}  // namespace

void mpp_enc_trace_note(MpiCmd cmd, MppParam param) {
    // A null record is neither copied nor counted.
    if (!param) return;
    std::lock_guard<std::mutex> lock(g_Mutex);
    switch (cmd) {
        case MPP_ENC_SET_PREP_CFG:
            g_Trace.prep = *static_cast<const MppEncPrepCfg*>(param);
            ++g_Trace.prep_count;
            break;
        case MPP_ENC_SET_RC_CFG:
            g_Trace.rc = *static_cast<const MppEncRcCfg*>(param);
            ++g_Trace.rc_count;
            break;
        case MPP_ENC_SET_CODEC_CFG:
            g_Trace.codec = *static_cast<const MppEncCodecCfg*>(param);
            ++g_Trace.codec_count;
            break;
        default:
            break;
    }
}

MppEncTrace mpp_enc_trace_last() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Trace;
}

void mpp_enc_trace_clear() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Trace = MppEncTrace();
}
