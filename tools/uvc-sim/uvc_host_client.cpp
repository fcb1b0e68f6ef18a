/*
 * Acts as the host end of a record protocol on a Unix socket. The Send methods each build one
 * record and send it whole; Pump receives whatever has arrived and passes each record to Handle,
 * which queues answers and assembles frames from their pieces. ReadAnswer and ReadFrame pump until
 * their own queue has an entry, so records of the other kind are kept for later. Nothing is
 * received in the background: data moves only while a caller is inside one of the waiting methods.
 */
#include "uvc_host_client.h"

#include "uvcgadget/uvc_host_wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Clamped at 0 because a negative timeout would make poll wait forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kClassInterfaceIn = 0xa1;

}  // namespace

UvcHostClient::~UvcHostClient() { Close(); }

bool UvcHostClient::Connect(const std::string& socket_path) {
    Close();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which is copied along with it.
    if (socket_path.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // SOCK_SEQPACKET keeps record boundaries, so one recv yields one record and the stream needs
    // no length prefix.
    m_Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_Fd < 0) return false;
    if (connect(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    m_Buf.resize(uvc_wire::kMaxRecord + 1);
    return true;
}

void UvcHostClient::Close() {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
    // Closing here also drops unread answers and frames. When Pump closes the socket itself it
    // leaves the queues, so a later read can still take what came before the end.
    m_Answers.clear();
    m_Frames.clear();
    m_InFrame = false;
}

bool UvcHostClient::Send(const uint8_t* data, size_t size) {
    if (m_Fd < 0) return false;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        n = send(m_Fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

bool UvcHostClient::SendRaw(const void* bytes, size_t size) { return Send(static_cast<const uint8_t*>(bytes), size); }

namespace {
bool send_kind(UvcHostClient& c, uint32_t kind) {
    uint8_t r[4];
    uvc_wire::put_u32(r, kind);
    return c.SendRaw(r, sizeof r);
}
}  // namespace

bool UvcHostClient::SendConnect() { return send_kind(*this, uvc_wire::kConnect); }
bool UvcHostClient::SendDisconnect() { return send_kind(*this, uvc_wire::kDisconnect); }
bool UvcHostClient::SendStreamOn() { return send_kind(*this, uvc_wire::kStreamOn); }
bool UvcHostClient::SendStreamOff() { return send_kind(*this, uvc_wire::kStreamOff); }

bool UvcHostClient::SendSetup(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    uint8_t r[uvc_wire::kSetupSize];
    uvc_wire::put_u32(r, uvc_wire::kSetup);
    r[4] = request_type;
    r[5] = request;
    uvc_wire::put_u16(r + 6, value);
    uvc_wire::put_u16(r + 8, index);
    uvc_wire::put_u16(r + 10, length);
    return Send(r, sizeof r);
}

// The claimed length and the bytes carried are independent, so a host can claim more than it sends
// or pass a negative length. The record has a fixed size: bytes beyond kPayload are cut off and
// unused ones stay zero.
bool UvcHostClient::SendData(int32_t length, const void* bytes, size_t size) {
    uint8_t r[uvc_wire::kDataSize] = {};
    uvc_wire::put_u32(r, uvc_wire::kData);
    uvc_wire::put_u32(r + 4, static_cast<uint32_t>(length));
    memcpy(r + 8, bytes, std::min(size, uvc_wire::kPayload));
    return Send(r, sizeof r);
}

// Returns false for a record that is malformed or out of place, such as frame bytes with no frame
// begun, and Pump then closes the connection. An answer may arrive between the pieces of a frame
// without disturbing it, while a new frame header discards an unfinished one.
bool UvcHostClient::Handle(const uint8_t* data, size_t size) {
    if (size < 4) return false;
    const uint32_t kind = uvc_wire::get_u32(data);
    if (kind == uvc_wire::kAnswer && size == uvc_wire::kAnswerSize) {
        Answer a;
        a.length = static_cast<int32_t>(uvc_wire::get_u32(data + 4));
        // An answer of length 100 keeps 100 in length but holds only the first kPayload bytes; a
        // zero or negative length leaves bytes empty.
        if (a.length > 0) a.bytes.assign(data + 8, data + 8 + std::min<size_t>(size_t(a.length), uvc_wire::kPayload));
        m_Answers.push_back(std::move(a));
        return true;
    }
    if (kind == uvc_wire::kFrame && size == uvc_wire::kFrameSize) {
        m_Partial = Frame();
        m_Partial.fcc = uvc_wire::get_u32(data + 4);
        m_PartialWant = uvc_wire::get_u32(data + 8);
        m_InFrame = true;
    } else if (kind == uvc_wire::kFrameBytes && m_InFrame) {
        m_Partial.bytes.insert(m_Partial.bytes.end(), data + 4, data + size);
    } else {
        return false;
    }
    // Tested after the header as well as after each piece, so a frame announced with 0 bytes is
    // complete at once and is queued empty.
    if (m_InFrame && m_Partial.bytes.size() >= m_PartialWant) {
        m_Frames.push_back(std::move(m_Partial));
        m_Partial = Frame();
        m_InFrame = false;
    }
    return true;
}

bool UvcHostClient::Pump(int timeout_ms) {
    if (m_Fd < 0) return false;
    struct pollfd p = {m_Fd, POLLIN, 0};
    int rc = poll(&p, 1, timeout_ms);
    if (rc < 0) return errno == EINTR;
    // A timeout with nothing to read is still success; callers look at the queues to see whether
    // something came.
    if (rc == 0) return true;
    // Reads until the socket is drained, so one call may queue several answers and frames.
    for (;;) {
        ssize_t n = recv(m_Fd, m_Buf.data(), m_Buf.size(), MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0 || !Handle(m_Buf.data(), size_t(n))) {
            close(m_Fd);
            m_Fd = -1;
            return false;
        }
    }
}

bool UvcHostClient::ReadAnswer(Answer* out, int timeout_ms) {
    // The deadline is fixed once, so a steady flow of frames cannot prolong the wait for an
    // answer. A timeout of 120 ms is spent in polls of at most 50, 50 and 20 ms, and a timeout of
    // 0 still reads what is already there.
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_Answers.empty()) {
        if (!Pump(std::min(ms_left(until), 50))) return false;
        if (m_Answers.empty() && Clock::now() >= until) return false;
    }
    *out = std::move(m_Answers.front());
    m_Answers.pop_front();
    return true;
}

bool UvcHostClient::ReadFrame(Frame* out, int timeout_ms) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_Frames.empty()) {
        if (!Pump(std::min(ms_left(until), 50))) return false;
        if (m_Frames.empty() && Clock::now() >= until) return false;
    }
    *out = std::move(m_Frames.front());
    m_Frames.pop_front();
    return true;
}

// Keeps pumping while it waits, so records that arrive before the end are still queued. A client
// with no connection gives true at once.
bool UvcHostClient::WaitClosed(int timeout_ms) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_Fd >= 0) {
        if (!Pump(std::min(ms_left(until), 50))) return m_Fd < 0;
        if (Clock::now() >= until) return false;
    }
    return true;
}

bool UvcHostClient::Request(uint8_t request, uint8_t cs, uint8_t intf, uint8_t entity, uint16_t length, Answer* out,
                            int timeout_ms) {
    const uint8_t type = request == kSetCur ? kClassInterfaceOut : kClassInterfaceIn;
    // The selector goes in the high byte of value, the entity in the high byte of index and the
    // interface in its low byte: selector 2 on interface 1, entity 0 gives 0x0200 and 0x0001.
    // Answers carry no mark of their request and are taken in order, so one left unread would be
    // returned for the next request.
    if (!SendSetup(type, request, uint16_t(cs << 8), uint16_t(entity << 8 | intf), length)) return false;
    return ReadAnswer(out, timeout_ms);
}

bool UvcHostClient::SetCur(uint8_t cs, uint8_t intf, uint8_t entity, const void* bytes, int32_t length,
                           int timeout_ms) {
    Answer a;
    // The data stage follows only once the setup has been answered without a stall. A negative
    // length is announced as 0 in the setup but goes out unchanged in the data record. No answer
    // to the data itself is awaited.
    if (!Request(kSetCur, cs, intf, entity, uint16_t(std::max(length, 0)), &a, timeout_ms) || a.stalled()) return false;
    return SendData(length, bytes, size_t(std::max(length, 0)));
}
