/*
 * Decodes the request at the front of a buffer in stages: the tag fixes the operand size, then a
 * setting write's length adds its data. Each size is checked before the bytes it covers are read.
 * No state is kept, so after DECODE_MORE the caller passes the same bytes again with more behind
 * them.
 */
#include "link/okarn/oKarnRequest.h"

#include <cstring>

namespace {
constexpr size_t kTag = 4;

// Operand bytes after the tag, -1 for a tag outside the request table. A setting write's
// data follows its fixed part and is counted apart.
int operand_bytes(int32_t tag) {
    switch (tag) {
        case CMD_CONN:
        case CMD_PING:
        case CMD_SVSP:
        case CMD_SCFM:
        case CMD_GCHL:
        case CMD_GSFR:
        case CMD_SRON:
        case CMD_SROF:
        case CMD_GSID:
        case CMD_WTLO:
        case CMD_WTLN: return 0;
        case CMD_SVSS:
        case CMD_SCHN: return 1;
        case CMD_GCFG: return 4;
        case CMD_SCFG: return 8;
        default: return -1;
    }
}

// Bytes 01 02 with n = 2 give 513, because the unfilled high bytes stay 0.
int32_t value_of(const uint8_t* data, int32_t n) {
    uint8_t v[4] = {0, 0, 0, 0};
    memcpy(v, data, static_cast<size_t>(n < 4 ? n : 4));
    return oKarnGet(v);
}
}  // namespace

int oKarnDecodeRequest(const uint8_t* data, size_t size, oKarnRequest_T* req, size_t* used) {
    *used = 0;
    if (size < kTag) return DECODE_MORE;
    *req = oKarnRequest_T();
    memcpy(req->bytes, data, kTag);
    req->tag = oKarnGet(data);
    const int fixed = operand_bytes(req->tag);
    if (fixed < 0) return DECODE_UNDEFINED;
    if (size < kTag + static_cast<size_t>(fixed)) return DECODE_MORE;
    const uint8_t* op = data + kTag;
    size_t total = kTag + static_cast<size_t>(fixed);
    if (req->tag == CMD_SVSS || req->tag == CMD_SCHN) req->cam = op[0];
    if (req->tag == CMD_GCFG || req->tag == CMD_SCFG) req->id = oKarnGet(op);
    if (req->tag == CMD_SCFG) {
        req->length = oKarnGet(op + 4);
        // Checked before waiting for the data, so an over-long write is refused once its 12 fixed
        // bytes are in.
        if (req->length > kSettingDataMax) return DECODE_TOO_LONG;
        // A length of 6 makes the total 18; zero or less leaves it at 12 and the value 0.
        if (req->length > 0) {
            total += static_cast<size_t>(req->length);
            if (size < total) return DECODE_MORE;
            req->value = value_of(op + 8, req->length);
        }
    }
    *used = total;
    return DECODE_REQUEST;
}
