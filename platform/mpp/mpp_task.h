#pragma once
// Coding by tasks: the caller takes a task from the input port, attaches the frame, the
// output packet and the optional motion buffer by key, and gives it back; the encoder
// runs the frame at once (one frame in, one packet out), and the same task is then taken
// from the output port with the packet filled. Given back there, it returns to the input
// port with its frame, where it may be taken to read the frame back: given again as it is,
// it encodes nothing, and once something is attached to it, it is the next frame's task.
// A JPEG decoder's task carries the input packet and the output frame instead, with its
// picture buffer bound by the caller.

#include "mpp/mpp_types.h"

typedef enum { MPP_PORT_INPUT = 0, MPP_PORT_OUTPUT = 1, MPP_PORT_BUTT } MppPortType;

typedef enum {
    MPP_POLL_BUTT = -2,
    MPP_POLL_BLOCK = -1,
    MPP_POLL_NON_BLOCK = 0,
} MppPollType;

typedef enum {
    KEY_INPUT_FRAME = 0x6672616d,    // 'fram'
    KEY_OUTPUT_PACKET = 0x7061636b,  // 'pack'
    KEY_MOTION_INFO = 0x6d766966,    // 'mvif'
    KEY_INPUT_PACKET = 0x69706b74,   // 'ipkt'
    KEY_OUTPUT_FRAME = 0x6f66726d,   // 'ofrm'
} MppMetaKey;

MPP_RET mpp_task_meta_set_frame(MppTask task, MppMetaKey key, MppFrame frame);
MPP_RET mpp_task_meta_set_packet(MppTask task, MppMetaKey key, MppPacket packet);
MPP_RET mpp_task_meta_set_buffer(MppTask task, MppMetaKey key, MppBuffer buffer);
MPP_RET mpp_task_meta_get_frame(MppTask task, MppMetaKey key, MppFrame* frame);
MPP_RET mpp_task_meta_get_packet(MppTask task, MppMetaKey key, MppPacket* packet);
MPP_RET mpp_task_meta_get_buffer(MppTask task, MppMetaKey key, MppBuffer* buffer);
