/*
 * Holds one armed flag per port, used up by the next dequeue check.
 */
#include "mpp/mpp_task_faults.h"

#include <atomic>

namespace {
std::atomic<bool> g_Empty[MPP_PORT_BUTT];
}

void mpp_task_fail_next_dequeue_empty(MppPortType port) {
    if (port >= 0 && port < MPP_PORT_BUTT) g_Empty[port].store(true);
}

bool mpp_task_take_empty_dequeue(MppPortType port) {
    // Reads and clears in one step, so only one thread takes it.
    return port >= 0 && port < MPP_PORT_BUTT && g_Empty[port].exchange(false);
}
