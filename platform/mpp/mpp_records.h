#pragma once
// The private records behind the coder library's opaque handles (buffer, frame, packet),
// shared by the library's own files. Callers only ever see the handles.

#include "mpp/mpp_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

struct MppBufferRecord {
    void* ptr = nullptr;
    size_t size = 0;
    int fd = -1;
    bool owned = false;          // allocated by the library: freed with the last reference
    bool mapped = false;         // imported by descriptor only: mapped here, unmapped at the end
    std::atomic<int> refs{1};
    std::function<void()> on_release;   // a pool's buffer: given back by the last put
};

struct MppFrameRecord {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t hor_stride = 0;
    uint32_t ver_stride = 0;
    MppFrameFormat fmt = MPP_FMT_YUV420SP;
    MppBuffer buffer = nullptr;
    uint32_t eos = 0;
    int64_t pts = 0;
    uint32_t info_change = 0;
    uint32_t discard = 0;
    uint32_t errinfo = 0;
    bool owns_buffer = false;    // a decoded frame: its deinit puts the buffer back
};

struct MppPacketRecord {
    uint8_t* data = nullptr;     // start of the packet's area
    size_t size = 0;             // bytes of the area
    uint8_t* pos = nullptr;      // start of the valid bytes
    size_t length = 0;           // valid bytes from pos
    int64_t pts = 0;
    uint32_t flag = 0;
    MppBuffer buffer = nullptr;  // referenced while the packet lives, when built on one
    bool owns_data = false;      // area allocated by the library
};

// The one task of a context. It moves idle -> held by the caller at the input port ->
// ready at the output port -> held at the output port -> finished: back at the input port
// with its frame, where the caller may take it again to read the frame back.
enum class MppTaskState { Idle, InputHeld, Ready, OutputHeld, Finished };

struct MppTaskRecord {
    MppTaskState state = MppTaskState::Idle;
    MppFrame frame = nullptr;
    MppPacket packet = nullptr;
    MppBuffer motion = nullptr;
    MppPacket given = nullptr;   // the caller's packet, as attached before the encode
    // Taken back from the input port after its frame was encoded: given again as it is, it
    // encodes nothing; attaching anything to it makes it a new frame's task.
    bool finished = false;
};

inline MppBufferRecord* mpp_buffer_record(MppBuffer b) { return static_cast<MppBufferRecord*>(b); }
inline MppFrameRecord* mpp_frame_record(MppFrame f) { return static_cast<MppFrameRecord*>(f); }
inline MppPacketRecord* mpp_packet_record(MppPacket p) { return static_cast<MppPacketRecord*>(p); }

// A packet of the library whose area is a copy of size bytes (extra data, or an access unit
// when the caller gave no packet of its own).
MppPacket mpp_packet_new_copy(const void* data, size_t size, uint32_t flag);

// A handle on memory that a pool of the library owns; on_release runs at its last put, on
// whichever thread puts it.
MppBuffer mpp_buffer_new_pooled(void* ptr, size_t size, int fd, std::function<void()> on_release);
