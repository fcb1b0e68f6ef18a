#pragma once
// Starting and joining the engine's worker threads. A thread id of 0 means "no thread":
// StartThread refuses to start a second thread on a non-zero id, and StopThread joins and
// clears it (the worker must already have been told to stop).

#include <pthread.h>

int StartThread(pthread_t& tid, void* (*routine)(void*), void* arg);
void StopThread(pthread_t& tid);
