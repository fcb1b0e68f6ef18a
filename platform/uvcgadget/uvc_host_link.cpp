/*
 * Carries records between one connected host socket and the UVC node on a thread of its own. Run
 * polls for a stop request, a wake from the node, a new host and host traffic; each pass with a
 * host then tries to hand over the held record and sends whatever is pending. At most one incoming
 * record is held, and while it waits the socket is not read, so the order of records is kept. The
 * connection state belongs to the thread, and the destructor touches it only after joining.
 */
#include "uvcgadget/uvc_host_link.h"

#include "uvcgadget/uvc_host_wire.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A read resets the eventfd's counter, and the next one fails because the descriptor is
// non-blocking, which ends the loop. Without this, poll would keep returning at once.
void drain(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

// The event a host record becomes.
uint32_t event_type(uint32_t kind) {
    switch (kind) {
    case uvc_wire::kConnect: return UVC_EVENT_CONNECT;
    case uvc_wire::kDisconnect: return UVC_EVENT_DISCONNECT;
    case uvc_wire::kStreamOn: return UVC_EVENT_STREAMON;
    case uvc_wire::kStreamOff: return UVC_EVENT_STREAMOFF;
    case uvc_wire::kSetup: return UVC_EVENT_SETUP;
    case uvc_wire::kData: return UVC_EVENT_DATA;
    // Kinds that travel from gadget to host, such as kAnswer, end here too, so Parse rejects them
    // when a host sends them.
    default: return 0;
    }
}

}  // namespace

UvcHostLink::UvcHostLink(UvcNode& node, int listener)
    : m_Node(node), m_Listener(listener), m_Stop(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

UvcHostLink::~UvcHostLink() {
    if (m_Thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(m_Stop.get(), &one, sizeof one);
        m_Thread.join();
    }
    // Runs after the join, when no other thread can be using the connection.
    Drop();
}

int UvcHostLink::Start() {
    if (!m_Stop.valid() || !m_Listener.valid()) return -1;
    m_Thread = std::thread(&UvcHostLink::Run, this);
    return 0;
}

void UvcHostLink::Run() {
    bool want_out = false;
    for (;;) {
        struct pollfd fds[4] = {
            {m_Stop.get(), POLLIN, 0},
            {m_Node.link_wake_fd(), POLLIN, 0},
            {m_Listener.get(), POLLIN, 0},
            {m_Host.get(), 0, 0},
        };
        // POLLIN is left out while a record is held, so later ones wait in the socket. POLLOUT is
        // asked for only after a blocked send; a socket with room would otherwise wake the loop
        // endlessly.
        if (m_Host.valid()) fds[3].events = short((m_Record.held ? 0 : POLLIN) | (want_out ? POLLOUT : 0));
        const nfds_t n = m_Host.valid() ? 4 : 3;
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            perror("uvc-host: poll");
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents) drain(m_Node.link_wake_fd());
        if (fds[2].revents & POLLIN) Accept();
        if (n == 4 && m_Host.valid()) {
            // A host may send records and hang up at once. While there is still something to read,
            // it is read first, and the end of the stream drops the host in ReadRecord.
            if ((fds[3].revents & (POLLERR | POLLHUP)) && !(fds[3].revents & POLLIN)) {
                Drop();
            } else if (fds[3].revents & POLLIN) {
                ReadRecord();
            }
        }
        want_out = false;
        if (!m_Host.valid()) continue;
        // Delivery comes before sending, so a stream-on record taken in this pass can release
        // frames in the same pass.
        Deliver();
        switch (SendPending()) {
        case Send::Failed: Drop(); break;
        case Send::Blocked: want_out = true; break;
        case Send::Idle: break;
        }
    }
}

void UvcHostLink::Accept() {
    int fd = accept4(m_Listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (m_Host.valid()) {
        printf("uvc-host: a host is connected already, another is refused\n");
        fflush(stdout);
        close(fd);
        return;
    }
    m_Host.reset(fd);
    m_Record = Record();
    m_InFrame = false;
    m_Out.clear();
    m_Node.SetHostConnected(true);
}

// Does nothing without a host, so it may be called twice. A held record and a half-sent frame are
// lost with the connection.
void UvcHostLink::Drop() {
    if (!m_Host.valid()) return;
    m_Host.reset();
    m_Record = Record();
    m_InFrame = false;
    m_Frame.clear();
    m_Out.clear();
    m_Node.SetHostConnected(false);
}

void UvcHostLink::ReadRecord() {
    uint8_t buf[128];
    // MSG_TRUNC makes recv return the record's real length even when it exceeds buf, so Parse sees
    // an oversized record as such and not as a cut one.
    ssize_t n = recv(m_Host.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0 || !Parse(buf, n)) {
        if (n > 0) {
            printf("uvc-host: malformed record (%zd bytes), host disconnected\n", n);
            fflush(stdout);
        }
        Drop();
    }
}

bool UvcHostLink::Parse(const uint8_t* buf, ssize_t n) {
    // The lower bound must be checked before the kind is read from the first 4 bytes.
    if (n < 4 || n > 128) return false;
    const uint32_t kind = uvc_wire::get_u32(buf);
    if (event_type(kind) == 0 || static_cast<size_t>(n) != uvc_wire::record_size(kind)) return false;
    Record r;
    r.kind = kind;
    r.held = true;
    if (kind == uvc_wire::kConnect) {
        const uint32_t speed = USB_SPEED_HIGH;
        memcpy(r.payload, &speed, sizeof speed);
    } else if (kind == uvc_wire::kSetup) {
        usb_ctrlrequest req;
        req.bRequestType = buf[4];
        req.bRequest = buf[5];
        // usb_ctrlrequest keeps its words little-endian as on the bus, so the host-order value
        // from get_u16 is converted back.
        req.wValue = htole16(uvc_wire::get_u16(buf + 6));
        req.wIndex = htole16(uvc_wire::get_u16(buf + 8));
        req.wLength = htole16(uvc_wire::get_u16(buf + 10));
        memcpy(r.payload, &req, sizeof req);
    } else if (kind == uvc_wire::kData) {
        uvc_request_data data;
        data.length = static_cast<int32_t>(uvc_wire::get_u32(buf + 4));
        memcpy(data.data, buf + 8, uvc_wire::kPayload);
        memcpy(r.payload, &data, sizeof data);
    }
    m_Record = r;
    return true;
}

void UvcHostLink::Deliver() {
    if (!m_Record.held) return;
    const uint32_t type = event_type(m_Record.kind);
    // The host streams from the moment the gadget can see it asked to.
    if (type == UVC_EVENT_STREAMON || type == UVC_EVENT_STREAMOFF) {
        // A refusal leaves the record held. Subscribe wakes the link, and the next pass tries
        // again.
        if (!m_Node.QueueEvent(type, m_Record.payload, sizeof m_Record.payload)) return;
        m_Node.SetHostStreaming(type == UVC_EVENT_STREAMON);
    } else if (!m_Node.QueueEvent(type, m_Record.payload, sizeof m_Record.payload)) {
        return;
    }
    m_Record.held = false;
}

UvcHostLink::Send UvcHostLink::SendOut() {
    ssize_t n = send(m_Host.get(), m_Out.data(), m_Out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR ? Send::Blocked : Send::Failed;
    // A seqpacket send takes the whole record or nothing, so no partly sent remainder has to be
    // kept.
    m_Out.clear();
    return Send::Idle;
}

UvcHostLink::Send UvcHostLink::SendChunk() {
    uint8_t kind[4];
    uvc_wire::put_u32(kind, uvc_wire::kFrameBytes);
    // A frame of 100000 bytes goes as chunks of 65532 and 34468. m_FrameSent moves on only after a
    // successful send, so a blocked chunk is sent again from the same place.
    const size_t len = std::min(uvc_wire::kMaxFrameChunk, m_Frame.size() - m_FrameSent);
    struct iovec iov[2] = {{kind, sizeof kind}, {m_Frame.data() + m_FrameSent, len}};
    struct msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n = sendmsg(m_Host.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR ? Send::Blocked : Send::Failed;
    m_FrameSent += len;
    return Send::Idle;
}

// Sends in a fixed order: the record in m_Out, then answers, then the frame under way, then a new
// frame. An answer can therefore go out between two chunks of a frame. m_Out is empty whenever a
// new record is built in it.
UvcHostLink::Send UvcHostLink::SendPending() {
    for (;;) {
        if (!m_Out.empty()) {
            Send s = SendOut();
            if (s != Send::Idle) return s;
            continue;
        }
        uvc_request_data answer;
        if (m_Node.TakeAnswer(&answer)) {
            m_Out.assign(uvc_wire::kAnswerSize, 0);
            uvc_wire::put_u32(m_Out.data(), uvc_wire::kAnswer);
            uvc_wire::put_u32(m_Out.data() + 4, static_cast<uint32_t>(answer.length));
            memcpy(m_Out.data() + 8, answer.data, uvc_wire::kPayload);
            continue;
        }
        if (m_InFrame) {
            // An empty frame also ends here, right after its header.
            if (m_FrameSent >= m_Frame.size()) {
                m_InFrame = false;
                m_Node.NoteFrameSent();
                continue;
            }
            Send s = SendChunk();
            if (s != Send::Idle) return s;
            continue;
        }
        if (m_Node.TakeFrame(&m_FrameFcc, &m_Frame)) {
            m_InFrame = true;
            m_FrameSent = 0;
            // The header is placed in m_Out, which the next turn of the loop sends before the
            // first chunk.
            m_Out.assign(uvc_wire::kFrameSize, 0);
            uvc_wire::put_u32(m_Out.data(), uvc_wire::kFrame);
            uvc_wire::put_u32(m_Out.data() + 4, m_FrameFcc);
            uvc_wire::put_u32(m_Out.data() + 8, static_cast<uint32_t>(m_Frame.size()));
            continue;
        }
        return Send::Idle;
    }
}
