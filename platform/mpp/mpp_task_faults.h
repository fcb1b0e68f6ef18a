#pragma once
// For tests of the task callers: the next dequeue on a port of any context succeeds without
// handing out a task, as the board's library may when it has none ready.

#include "mpp/mpp_task.h"

void mpp_task_fail_next_dequeue_empty(MppPortType port);

// Used by the library: true (once) when this dequeue is to come back empty.
bool mpp_task_take_empty_dequeue(MppPortType port);
