#pragma once
// Host controls of the post-processing stand-in: the detections its forward-collision
// analysis returns (a scenario keyed by the packet's sequence number since the core
// started), the fixed sharpness and noise words of its noise reduction, the time-out of
// get_frame, and failures to inject.

#include "dpp/dpp_packet.h"
#include "dpp/dpp_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct dpp_detection_row {
    uint32_t from;          // first packet (0 = the first after start) the row applies to
    int32_t count;          // objects 0 to 8
    odt_object objects[8];
};
// No rows: nothing is detected.
void dpp_host_set_detections(const dpp_detection_row* rows, int count);
// The row for a packet; count 0 when none applies. In a running program the board
// simulator's rows "objects [X,Y,W,H,DIST]..." of the scenario file (board/scenario.h), at
// most 8 boxes of the 640 x 360 frame, take effect from the packet at which they are read
// and, once one was read, win over the rows set here.
dpp_detection_row dpp_host_detections_at(uint32_t packet);

// Virtual milliseconds get_frame waits before it gives kErrorTimeout (200 by default).
void dpp_host_set_timeout_ms(int ms);
int dpp_host_timeout_ms();

// The next `count` DppCore::init calls fail.
void dpp_host_fail_init(int count);
bool dpp_host_take_init_fault();

// The words every noise-reduction result carries.
dpp_sharpness dpp_host_sharpness();
void dpp_host_noise(uint32_t noise[4]);

// Every packet handed to a core's put_packet, every field as set, with the put's result.
// The input wrapper is described, not kept, so that the log holds no frame back. The log
// keeps the latest kDppHostPacketLog packets.
struct dpp_host_packet {
    DppPacket packet;          // input_buffer left empty
    size_t input_size;
    void* input_address;
    unsigned long input_phys;
    int input_fd;
    void* input_private;       // the wrapper's private data; null for a plain buffer
    bool realtime;
    int result;
};
constexpr size_t kDppHostPacketLog = 4096;
void dpp_host_log_packet(const DppPacket* packet, bool realtime, int result);
// The packets logged since the last call, oldest first; the log is emptied.
std::vector<dpp_host_packet> dpp_host_take_packets();

void dpp_host_reset();   // also empties the packet log and forgets the scenario file's rows
