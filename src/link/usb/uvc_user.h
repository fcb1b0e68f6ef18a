#pragma once
// What the UVC gadget shares with the rest of the recorder: the gadget thread with its start
// and stop, the number of the gadget's video node, the run flag, and the resolution and format
// the host committed. The camera list starts the thread when it finds the gadget's node; the
// thread runs the gadget until its run flag is cleared. Safe from any thread: width, height and
// run are guarded by one lock, which is never held with another; fcc and the node number are
// plain words written before the thread or a producer reads them.

#include <cstdint>

namespace usb {

// Stores id as the gadget's node and starts the gadget thread. 0; -1 when the thread cannot
// be created, or while a gadget thread runs already (two threads never serve one node).
int uvc_gadget_pthread_init(int id);
// Stops the gadget thread and forgets the node and the committed state; returns at once when
// no node is set.
void uvc_gadget_pthread_exit();

void uvc_set_user_video_id(int id);
int uvc_get_user_video_id();

// Clearing the run flag also wakes a gadget thread waiting for the host.
void uvc_set_user_run_state(uint8_t state);
uint8_t uvc_get_user_run_state();

void uvc_set_user_resolution(int width, int height);
void uvc_get_user_resolution(int* width, int* height);
void uvc_set_user_fcc(uint32_t fcc);
uint32_t uvc_get_user_fcc();

// 1 when width and height are both at least the committed ones, else 0.
int uvc_check_user_resolution_limit(int width, int height);

// A descriptor that becomes readable when the run flag is cleared, so that the gadget's wait
// for the host ends; the gadget drains it with uvc_user_wake_drain.
int uvc_user_wake_fd();
void uvc_user_wake_drain();

// True while a gadget thread is running.
bool uvc_gadget_thread_running();

}  // namespace usb
