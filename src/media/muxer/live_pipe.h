#pragma once
// The named pipes of the live stream: the two data FIFOs the live muxer writes records into
// and the control FIFO the live handler reads requests from, all at fixed device paths
// under /tmp (the reading program relies on them). A FIFO is created when missing and is
// only used when it is a FIFO of this process's user: a link or a file planted at its path
// is refused. Each is opened read-write and non-blocking, so an open never waits for a
// reader and a write never fails for lack of one; a full FIFO is waited on by pipe_write.

#include <cstddef>
#include <functional>

// Opens (creating it when missing) the FIFO at a device path. The descriptor, or -1 after
// "mkfifo %s failed, errno: %d\n" or "open %s fail, errno: %d\n".
int OpenPipe(const char* path);

// Closes a descriptor of 0 or more and sets fd to -1.
void ClosePipe(int& fd);

// Writes all size bytes: a short write goes on after the bytes written, an interrupted or
// would-block write is tried again once the FIFO has room, waited for in bounded steps.
// 0, or -1 when the write failed or cancelled() turned true while waiting (the record is
// then cut where the wait stopped).
int pipe_write(int fd, const void* buf, size_t size, const std::function<bool()>& cancelled);
