#pragma once
// The records between a USB host and the UVC gadget stand-in, over the UNIX seqpacket socket
// run/uvc-host under the root. Each record is one datagram that starts with a u32 kind; all
// fields are fixed and little-endian. A record whose size does not match its kind, or of an
// unknown kind, ends the host's connection (the gadget goes on).
//
// Host to gadget:
//   kConnect, kDisconnect, kStreamOn, kStreamOff   {u32 kind}
//   kSetup      {u32 kind, u8 setup[8]}: the USB setup packet as on the bus (bmRequestType,
//               bRequest, wValue, wIndex, wLength)
//   kData       {u32 kind, s32 length, u8 data[60]}: the data stage of a request
// Gadget to host:
//   kAnswer     {u32 kind, s32 length, u8 data[60]}: the answer to a request; a negative
//               length is a stall, else the first length bytes of data were sent
//   kFrame      {u32 kind, u32 fcc, u32 bytesused}: a buffer the gadget queued while the
//               host streams, followed by its bytes in kFrameBytes records
//   kFrameBytes {u32 kind, u8 bytes[1 to kMaxFrameChunk]}

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace uvc_wire {

enum Kind : uint32_t {
    kConnect = 1,
    kDisconnect = 2,
    kStreamOn = 3,
    kStreamOff = 4,
    kSetup = 5,
    kData = 6,
    kAnswer = 0x81,
    kFrame = 0x82,
    kFrameBytes = 0x83,
};

constexpr size_t kPayload = 60;             // bytes of a data stage or an answer
constexpr size_t kSimpleSize = 4;
constexpr size_t kSetupSize = 4 + 8;
constexpr size_t kDataSize = 4 + 4 + kPayload;
constexpr size_t kAnswerSize = kDataSize;
constexpr size_t kFrameSize = 4 + 4 + 4;
// One record of a frame's bytes stays within 64 KiB, under any socket's send buffer.
constexpr size_t kMaxRecord = 64 * 1024;
constexpr size_t kMaxFrameChunk = kMaxRecord - 4;

// The socket under the root.
constexpr const char* kSocketPath = "/run/uvc-host";

inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The size a record of this kind must have; 0 for an unknown kind and for kFrameBytes, whose
// size varies.
inline size_t record_size(uint32_t kind) {
    switch (kind) {
    case kConnect:
    case kDisconnect:
    case kStreamOn:
    case kStreamOff: return kSimpleSize;
    case kSetup: return kSetupSize;
    case kData: return kDataSize;
    case kAnswer: return kAnswerSize;
    case kFrame: return kFrameSize;
    default: return 0;
    }
}

}  // namespace uvc_wire
