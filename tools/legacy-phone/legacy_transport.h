#pragma once
// A transport for the older phone command layer, which keeps none of its own: a TCP
// listener on 127.0.0.1 serving one connection at a time (the layer assumes one caller; the
// next phone waits in the listen backlog until the current one leaves). Each read of at most
// 1,023 bytes is one request text, zero-terminated and handed to cmd_resolve, so a longer
// text arrives as several requests, each handled alone. Sends and receives time out after
// 10 s of the program's clock; a phone silent that long is closed. Start and Stop from one
// thread; the serving thread is the object's own.

#include "board/unique_fd.h"

#include <atomic>
#include <thread>

class LegacyTransport {
public:
    LegacyTransport() = default;
    ~LegacyTransport();
    LegacyTransport(const LegacyTransport&) = delete;
    LegacyTransport& operator=(const LegacyTransport&) = delete;

    // Listens on port (0: a free one) and starts serving: the port, or -1.
    int Start(int port);
    // Ends the connection being served and the listener; waits for the thread.
    void Stop();
    int Port() const { return m_Port; }

private:
    void Loop();
    void Serve(int fd);
    // Waits for fd or the stop: true when fd is readable within ms of the program's clock.
    bool WaitReadable(int fd, int ms);

    UniqueFd m_Listen;
    UniqueFd m_Wake;
    std::thread m_Thread;
    std::atomic<bool> m_Run{false};
    int m_Port = -1;
};
