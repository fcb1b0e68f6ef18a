#pragma once
// The recorder control's start: the main task (queue key 10000), created and started by the
// last step of the live-view desktop's creation, on the main thread. From it come the
// encoder-control and device tasks and everything they start.

class CMainTask;

// Creates the main task and starts its thread. 0, or -1 when it cannot be allocated.
int VexmoraMain();
// The main task, null before VexmoraMain and after DeleteMainTask.
CMainTask* GetMainTask();
// Destroys the main task (its destructor stops its thread and the tasks it owns).
void DeleteMainTask();
