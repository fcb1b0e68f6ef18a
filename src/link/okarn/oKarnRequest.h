#pragma once
// Cuts a phone's byte stream into requests. The server keeps each connection's bytes as they
// arrive and asks for the request at their front: a complete one is taken off, an incomplete
// one waits for more bytes, and an unknown tag or an over-long setting write ends the
// connection. Nothing beyond the bytes given is ever read. Pure functions, any thread.

#include "link/okarn/oKarnProtocol.h"

#include <cstddef>
#include <cstdint>

struct oKarnRequest_T {
    int32_t tag;
    uint8_t bytes[4];   // the tag as sent
    uint8_t cam;        // "SVSS", "SCHN": the camera type
    int32_t id;         // "GCFG", "SCFG": the setting id
    int32_t length;     // "SCFG": the data length as sent
    int32_t value;      // "SCFG": the first four data bytes; with fewer, the missing high bytes 0
};

enum oKarnDecodeResult {
    DECODE_MORE = 0,        // the request is not complete yet
    DECODE_REQUEST = 1,     // *req holds it; *used bytes belong to it
    DECODE_UNDEFINED = 2,   // an unknown tag (its bytes in req->bytes)
    DECODE_TOO_LONG = 3,    // a setting write longer than kSettingDataMax
};

// The longest setting data a write may carry; only its first four bytes are used.
constexpr int32_t kSettingDataMax = 64;
// The longest request: a setting write with its whole data.
constexpr size_t kRequestMax = 12 + kSettingDataMax;

int oKarnDecodeRequest(const uint8_t* data, size_t size, oKarnRequest_T* req, size_t* used);
