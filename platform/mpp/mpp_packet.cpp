/*
 * Builds packet records over three kinds of memory: the caller's, a coder buffer's or a private
 * copy, and tears them down according to which it was. All three go through new_record, which
 * raises the live count that mpp_packet_deinit lowers again. Getters read a null packet as zero or
 * null, while the two flag setters report it as an error.
 */
#include "mpp/mpp_packet.h"

#include "mpp/mpp_buffer.h"
#include "mpp/mpp_records.h"

#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int> g_LivePackets{0};

MppPacketRecord* new_record() {
    g_LivePackets++;
    return new MppPacketRecord;
}
}  // namespace

MPP_RET mpp_packet_init(MppPacket* packet, void* data, size_t size) {
    if (!packet) return MPP_ERR_NULL_PTR;
    MppPacketRecord* rec = new_record();
    rec->data = rec->pos = static_cast<uint8_t*>(data);
    rec->size = size;
    // The caller's memory counts as fully valid: an area of 100 bytes starts with length 100.
    rec->length = size;
    *packet = rec;
    return MPP_OK;
}

MPP_RET mpp_packet_init_with_buffer(MppPacket* packet, MppBuffer buffer) {
    if (!packet || !buffer) return MPP_ERR_NULL_PTR;
    MppPacketRecord* rec = new_record();
    rec->data = rec->pos = static_cast<uint8_t*>(mpp_buffer_get_ptr(buffer));
    rec->size = mpp_buffer_get_size(buffer);
    // A buffer starts with no valid bytes, though its full size is there to be written.
    rec->length = 0;
    rec->buffer = buffer;
    // Keeps the memory alive even if the caller puts the buffer first; mpp_packet_deinit gives
    // this reference back.
    mpp_buffer_inc_ref(buffer);
    *packet = rec;
    return MPP_OK;
}

MppPacket mpp_packet_new_copy(const void* data, size_t size, uint32_t flag) {
    MppPacketRecord* rec = new_record();
    // malloc(0) may return null, which would look like running out of memory, so an empty copy
    // gets one byte while size and length stay 0.
    rec->data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!rec->data) {
        delete rec;
        g_LivePackets--;
        return nullptr;
    }
    if (size) std::memcpy(rec->data, data, size);
    rec->pos = rec->data;
    rec->size = rec->length = size;
    rec->flag = flag;
    rec->owns_data = true;
    return rec;
}

MPP_RET mpp_packet_deinit(MppPacket* packet) {
    if (!packet || !*packet) return MPP_ERR_NULL_PTR;
    MppPacketRecord* rec = mpp_packet_record(*packet);
    if (rec->buffer) mpp_buffer_put(rec->buffer);
    // Frees from data, not pos, because mpp_packet_set_pos may have moved pos off the allocated
    // start.
    if (rec->owns_data) std::free(rec->data);
    delete rec;
    g_LivePackets--;
    *packet = nullptr;
    return MPP_OK;
}

void* mpp_packet_get_data(const MppPacket packet) {
    return packet ? mpp_packet_record(packet)->data : nullptr;
}
size_t mpp_packet_get_size(const MppPacket packet) {
    return packet ? mpp_packet_record(packet)->size : 0;
}
void* mpp_packet_get_pos(const MppPacket packet) {
    return packet ? mpp_packet_record(packet)->pos : nullptr;
}
// Moves only the start: skipping 4 bytes also needs a length set smaller by 4.
void mpp_packet_set_pos(MppPacket packet, void* pos) {
    if (packet) mpp_packet_record(packet)->pos = static_cast<uint8_t*>(pos);
}
size_t mpp_packet_get_length(const MppPacket packet) {
    return packet ? mpp_packet_record(packet)->length : 0;
}
void mpp_packet_set_length(MppPacket packet, size_t length) {
    if (packet) mpp_packet_record(packet)->length = length;
}
int64_t mpp_packet_get_pts(const MppPacket packet) {
    return packet ? mpp_packet_record(packet)->pts : 0;
}
void mpp_packet_set_pts(MppPacket packet, int64_t pts) {
    if (packet) mpp_packet_record(packet)->pts = pts;
}
uint32_t mpp_packet_get_flag(const MppPacket packet) {
    return packet ? mpp_packet_record(packet)->flag : 0;
}
MPP_RET mpp_packet_set_extra_data(MppPacket packet) {
    if (!packet) return MPP_ERR_NULL_PTR;
    mpp_packet_record(packet)->flag |= MPP_PACKET_FLAG_EXTRA_DATA;
    return MPP_OK;
}
MPP_RET mpp_packet_set_eos(MppPacket packet) {
    if (!packet) return MPP_ERR_NULL_PTR;
    mpp_packet_record(packet)->flag |= MPP_PACKET_FLAG_EOS;
    return MPP_OK;
}
uint32_t mpp_packet_get_eos(MppPacket packet) {
    return packet ? (mpp_packet_record(packet)->flag & MPP_PACKET_FLAG_EOS) : 0;
}
MppBuffer mpp_packet_get_buffer(const MppPacket packet) {
    return packet ? mpp_packet_record(packet)->buffer : nullptr;
}

int mpp_packet_live_count() { return g_LivePackets.load(); }
