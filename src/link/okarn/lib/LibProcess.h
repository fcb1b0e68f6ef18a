#pragma once
// Process helpers of the phone link's library: zeroed allocation, the panic record, the stop
// signals and the random seed.

#include <cstddef>

// size bytes, zero-filled; null when the allocation fails. Released with free.
void* MALLOC(size_t size);

// Writes one dated line about the fault into /PANIC/PANIC_<time stamp> (the folder made
// first), prints it, asks for a reboot when reboot is 1, and ends the process with status 0.
[[noreturn]] void Panic(const char* file, int line, const char* func, const char* msg, int reboot);

// Stores flag and installs the handlers: SIGINT and SIGTERM print their line, clear *flag
// and end the process (status 0) at their sixth signal; SIGPIPE and SIGFPE are caught and
// do nothing. The handlers only write(2).
void InitSignal(int* flag);

void InitRandomSeed();
