#pragma once
// The manager's own thread: file events reach the registered callback from it, and the
// asynchronous mount and format run on it, one job at a time in the order they were
// posted. Callers never wait for a job except through fs_event_wait_idle.

#include <functional>

// The callback the device task registers: a _FILE_NOTIFY code, the file's path (valid
// only during the call; copy it to keep it) and an unused third argument.
using fs_file_event_cb = void (*)(int code, void* path, void* extra);

// Registers the callback (null removes it). 0.
int fs_msg_file_reg_callback(fs_file_event_cb cb);

// Queues one file event; the path is copied. Without a callback the event is dropped.
void fs_event_post(int code, const char* path);

// Queues a job for the manager's thread.
void fs_event_run(std::function<void()> job);

// Waits up to ms (virtual time) until every queued event and job has run. True when idle.
bool fs_event_wait_idle(int ms);
