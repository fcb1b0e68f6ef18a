#include "link/okarn/oKarnSender.h"

#include "board/clock.h"

#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

namespace {
// Bytes of iov[0..count) from offset done on, as a new iovec list.
std::vector<iovec> rest_of(const iovec* iov, int count, size_t done) {
    std::vector<iovec> out;
    for (int i = 0; i < count; ++i) {
        if (done >= iov[i].iov_len) {
            done -= iov[i].iov_len;
            continue;
        }
        out.push_back({static_cast<char*>(iov[i].iov_base) + done, iov[i].iov_len - done});
        done = 0;
    }
    return out;
}

ssize_t send_now(int sock, const iovec* iov, int count) {
    msghdr m = {};
    m.msg_iov = const_cast<iovec*>(iov);
    m.msg_iovlen = static_cast<size_t>(count);
    ssize_t n;
    do {
        n = sendmsg(sock, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

size_t total_of(const iovec* iov, int count) {
    size_t t = 0;
    for (int i = 0; i < count; ++i) t += iov[i].iov_len;
    return t;
}
}  // namespace

bool oKarnSender::SendMessage(const void* data, size_t len) {
    iovec v = {const_cast<void*>(data), len};
    return SendMessage(&v, 1);
}

bool oKarnSender::SendMessage(const iovec* iov, int count) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed || m_Failed) return false;
    const size_t total = total_of(iov, count);
    if (!m_Out.empty()) {
        if (m_Out.size() + total > kQueueMax) {
            // A reply dropped would leave the phone waiting for it: the connection goes.
            m_Failed = true;
            shutdown(m_Sock, SHUT_RDWR);
            return false;
        }
        Queue(iov, count, 0);
        return true;
    }
    ssize_t n = send_now(m_Sock, iov, count);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        m_Failed = true;
        return false;
    }
    const size_t done = n < 0 ? 0 : static_cast<size_t>(n);
    if (done == total) return true;
    if (total - done > kQueueMax) {
        // Part of a message went out and the rest cannot wait: the stream is lost.
        m_Failed = true;
        shutdown(m_Sock, SHUT_RDWR);
        return false;
    }
    Queue(iov, count, done);
    return true;
}

void oKarnSender::Queue(const iovec* iov, int count, size_t done) {
    if (m_Out.empty()) m_OutSince = board_mono_ns();
    for (const iovec& v : rest_of(iov, count, done)) m_Out.append(static_cast<const char*>(v.iov_base), v.iov_len);
}

// Whether the socket's buffer has room for len more bytes now, so that a frame is not begun
// only to stall half-way.
bool oKarnSender::FitsNow(size_t len) {
    int queued = 0, sndbuf = 0;
    socklen_t sl = sizeof sndbuf;
    if (ioctl(m_Sock, SIOCOUTQ, &queued) != 0 || getsockopt(m_Sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl) != 0)
        return true;   // unknown: the non-blocking send decides
    // The kernel reports twice the size asked for, half of it kept for its own bookkeeping.
    // A frame larger than the whole buffer is begun once the buffer is empty, and must then
    // be taken within the frame's time.
    return queued == 0 || static_cast<size_t>(queued) + len <= static_cast<size_t>(sndbuf / 2);
}

oKarnSender::FrameResult oKarnSender::SendFrame(const StreamingHeader_T& header, const uint8_t* payload, size_t size,
                                                bool key) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed || m_Failed) return FRAME_MISSED;
    if (m_WaitKey && !key) return FRAME_MISSED;
    iovec iov[2] = {{const_cast<StreamingHeader_T*>(&header), sizeof header}, {const_cast<uint8_t*>(payload), size}};
    const size_t total = sizeof header + size;
    auto miss = [this] {
        bool first = !m_WaitKey;
        m_WaitKey = true;
        return first ? FRAME_MISSED_ASK_KEY : FRAME_MISSED;
    };
    if (!m_Out.empty() || !FitsNow(total)) return miss();
    ssize_t n = send_now(m_Sock, iov, 2);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return miss();
        m_Failed = true;
        return FRAME_MISSED;
    }
    m_WaitKey = false;
    if (static_cast<size_t>(n) == total || FinishFrame(iov, 2, static_cast<size_t>(n), total)) return FRAME_SENT;
    // Half a frame on the wire: the phone could never find the next message, so the
    // connection goes.
    m_Failed = true;
    shutdown(m_Sock, SHUT_RDWR);
    return FRAME_BROKEN;
}

bool oKarnSender::FinishFrame(const iovec* iov, int count, size_t done, size_t total) {
    const int64_t deadline = board_mono_ns() + kFrameFinishNs;
    while (done < total) {
        const int64_t left = deadline - board_mono_ns();
        if (left <= 0) return false;
        pollfd p = {m_Sock, POLLOUT, 0};
        int ms = static_cast<int>((board_host_ns(left) + 999999) / 1000000);
        if (poll(&p, 1, ms) < 0 && errno != EINTR) return false;
        if (!(p.revents & POLLOUT)) {
            if (p.revents & (POLLERR | POLLHUP)) return false;
            continue;
        }
        std::vector<iovec> rest = rest_of(iov, count, done);
        ssize_t n = send_now(m_Sock, rest.data(), static_cast<int>(rest.size()));
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (n > 0) done += static_cast<size_t>(n);
    }
    return true;
}

int oKarnSender::Flush() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Failed) return -1;
    while (!m_Out.empty()) {
        iovec v = {&m_Out[0], m_Out.size()};
        ssize_t n = send_now(m_Sock, &v, 1);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            m_Failed = true;
            return -1;
        }
        m_Out.erase(0, static_cast<size_t>(n));
    }
    m_OutSince = -1;
    return 1;
}

bool oKarnSender::Pending() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_Out.empty();
}

int64_t oKarnSender::PendingSinceNs() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Out.empty() ? -1 : m_OutSince;
}

bool oKarnSender::Failed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Failed;
}

void oKarnSender::Close() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    m_Out.clear();
}
