#pragma once
// The writing side of one phone connection, shared by the server thread (replies), the
// caller of an event broadcast and the preview encoders' threads (frames). Every message is
// written whole under the send lock, so nothing is ever interleaved inside another:
// - a reply or event that the socket cannot take at once waits, whole, in a small queue that
//   the server thread flushes when the socket becomes writable; a queue that stays for 10 s,
//   or grows past its bound, ends the session;
// - a preview frame goes whole or not at all: while anything waits in the queue, or the
//   socket cannot take the frame, it is missed, and so is every frame up to the next key
//   frame (the caller is told to ask the encoder for one); a frame begun but not finished
//   within 100 ms shuts the connection down, so a stalled phone holds its caller 100 ms at
//   most.
// The socket itself belongs to the session; Close() marks it gone, after which nothing more
// is written through this object.

#include "link/okarn/oKarnProtocol.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/uio.h>

class oKarnSender {
public:
    static constexpr size_t kQueueMax = 64 * 1024;
    static constexpr int64_t kFrameFinishNs = 100 * 1000000LL;

    enum FrameResult { FRAME_SENT, FRAME_MISSED, FRAME_MISSED_ASK_KEY, FRAME_BROKEN };

    explicit oKarnSender(int sock) : m_Sock(sock) {}
    oKarnSender(const oKarnSender&) = delete;
    oKarnSender& operator=(const oKarnSender&) = delete;

    int Sock() const { return m_Sock; }

    // A reply, an event or a parameter-set frame, written whole or queued. False when the
    // connection failed, is closed or the queue would pass its bound.
    bool SendMessage(const void* data, size_t len);
    bool SendMessage(const struct iovec* iov, int count);
    // One preview frame: the header and size payload bytes.
    FrameResult SendFrame(const StreamingHeader_T& header, const uint8_t* payload, size_t size, bool key);
    // Writes what waits: 1 when nothing is left, 0 while some remains, -1 when writing failed.
    int Flush();

    bool Pending();
    // Virtual monotonic time since which the oldest queued byte waits; -1 when none.
    int64_t PendingSinceNs();
    bool Failed();
    void Close();

private:
    void Queue(const struct iovec* iov, int count, size_t done);
    bool FitsNow(size_t len);
    bool FinishFrame(const struct iovec* iov, int count, size_t done, size_t total);

    const int m_Sock;
    std::mutex m_Mutex;
    std::string m_Out;
    int64_t m_OutSince = -1;
    bool m_WaitKey = false;
    bool m_Failed = false;
    bool m_Closed = false;
};
