#pragma once
// Calling window procedures: the one place that looks a procedure up and calls it with the
// kit's lock released, and the kit desktop's own procedure.

#include "kit/ThreadQueue.h"
#include "minigui/window.h"

#include <memory>
#include <mutex>

// Calls hwnd's procedure on the calling thread. The kit's lock must not be held.
int kit_call_proc(HWND hwnd, int message, WPARAM wparam, LPARAM lparam);
// Handles one message sent to q from another thread, if there is one (lock held on entry and
// on return). True when one was handled.
bool kit_serve_sent(std::unique_lock<std::mutex>& held, const std::shared_ptr<CThreadQueue>& q);
// The next paint of q's windows into msg (lock held); with remove the window's invalid part is
// handed to that paint.
bool kit_take_paint(const std::shared_ptr<CThreadQueue>& q, PMSG msg, bool remove);
// Posts MSG_QUIT to the InitGUI thread (the signal path). Lock not held.
void kit_post_quit_to_desktop();
