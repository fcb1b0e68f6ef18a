/*
 * Attaches a frame, a packet and a motion buffer to a task and reads them back, each only under
 * its own keys. Setters need a task held at the input port; getters work in any state. Only
 * handles are stored, so no ownership moves here.
 */
#include "mpp/mpp_task.h"

#include "mpp/mpp_records.h"

namespace {
MppTaskRecord* task_record(MppTask task) { return static_cast<MppTaskRecord*>(task); }

// Covers a null task too, so the setters can test it before touching a field.
bool writable(MppTaskRecord* t) { return t && t->state == MppTaskState::InputHeld; }

// An encoder's frame and packet are its input and output, a decoder's the other way round;
// one task slot serves both.
bool frame_key(MppMetaKey key) { return key == KEY_INPUT_FRAME || key == KEY_OUTPUT_FRAME; }
bool packet_key(MppMetaKey key) { return key == KEY_OUTPUT_PACKET || key == KEY_INPUT_PACKET; }
}  // namespace

MPP_RET mpp_task_meta_set_frame(MppTask task, MppMetaKey key, MppFrame frame) {
    MppTaskRecord* t = task_record(task);
    if (!writable(t) || !frame_key(key)) return MPP_ERR_VALUE;
    t->frame = frame;
    // Attaching anything, even the same frame or null, makes a task taken back after encoding
    // count as new work.
    t->finished = false;
    return MPP_OK;
}

MPP_RET mpp_task_meta_set_packet(MppTask task, MppMetaKey key, MppPacket packet) {
    MppTaskRecord* t = task_record(task);
    if (!writable(t) || !packet_key(key)) return MPP_ERR_VALUE;
    t->packet = packet;
    t->finished = false;
    return MPP_OK;
}

MPP_RET mpp_task_meta_set_buffer(MppTask task, MppMetaKey key, MppBuffer buffer) {
    MppTaskRecord* t = task_record(task);
    if (!writable(t) || key != KEY_MOTION_INFO) return MPP_ERR_VALUE;
    t->motion = buffer;
    t->finished = false;
    return MPP_OK;
}

MPP_RET mpp_task_meta_get_frame(MppTask task, MppMetaKey key, MppFrame* frame) {
    MppTaskRecord* t = task_record(task);
    if (!t || !frame || !frame_key(key)) return MPP_ERR_VALUE;
    *frame = t->frame;
    // Success does not mean that something was attached: the handle given out may be null.
    return MPP_OK;
}

MPP_RET mpp_task_meta_get_packet(MppTask task, MppMetaKey key, MppPacket* packet) {
    MppTaskRecord* t = task_record(task);
    if (!t || !packet || !packet_key(key)) return MPP_ERR_VALUE;
    *packet = t->packet;
    return MPP_OK;
}

MPP_RET mpp_task_meta_get_buffer(MppTask task, MppMetaKey key, MppBuffer* buffer) {
    MppTaskRecord* t = task_record(task);
    if (!t || !buffer || key != KEY_MOTION_INFO) return MPP_ERR_VALUE;
    *buffer = t->motion;
    return MPP_OK;
}
