#pragma once
// An encoded unit of the video coder library: a data area (the caller's memory, or a
// buffer's), the position and length of the valid bytes in it, and flags. The encoder
// writes one access unit (H.264: exactly one NAL unit with its start code) or one JPEG
// picture into the packet's area and never past its size.

#include "mpp/mpp_types.h"

// Flag bit 3: the packet holds an intra (key) picture.
#define MPP_PACKET_FLAG_EOS 0x00000001
#define MPP_PACKET_FLAG_EXTRA_DATA 0x00000002
#define MPP_PACKET_FLAG_INTRA 0x00000008

MPP_RET mpp_packet_init(MppPacket* packet, void* data, size_t size);
MPP_RET mpp_packet_init_with_buffer(MppPacket* packet, MppBuffer buffer);
MPP_RET mpp_packet_deinit(MppPacket* packet);

void* mpp_packet_get_data(const MppPacket packet);
size_t mpp_packet_get_size(const MppPacket packet);
void* mpp_packet_get_pos(const MppPacket packet);
void mpp_packet_set_pos(MppPacket packet, void* pos);
size_t mpp_packet_get_length(const MppPacket packet);
void mpp_packet_set_length(MppPacket packet, size_t length);
int64_t mpp_packet_get_pts(const MppPacket packet);
void mpp_packet_set_pts(MppPacket packet, int64_t pts);
uint32_t mpp_packet_get_flag(const MppPacket packet);
MPP_RET mpp_packet_set_extra_data(MppPacket packet);
MPP_RET mpp_packet_set_eos(MppPacket packet);
uint32_t mpp_packet_get_eos(MppPacket packet);
MppBuffer mpp_packet_get_buffer(const MppPacket packet);

// Packets alive in the process (for leak checks in tests).
int mpp_packet_live_count();
