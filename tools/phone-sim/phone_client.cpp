/*
 * Speaks the tagged wire format over a non-blocking loopback socket. The send methods build a
 * frame and hand it to SendRaw. In the other direction Fill appends received bytes to m_Buf, Parse
 * takes one whole message off its front, and Read alternates the two until a message, the end of
 * the stream or its deadline. ReadUntil filters what Read returns. Connect has to succeed first,
 * and it clears the buffer and the end mark of the connection before.
 */
#include "phone_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

void put32(std::vector<uint8_t>& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    // Low byte first, whatever the host's byte order: 1250 is 0x4E2 and goes out as E2 04 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

int32_t get32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more would
    // not fit a signed int.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

bool tag_is(const uint8_t* p, const char* t) { return memcmp(p, t, 4) == 0; }

int ms_left(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Clamped at 0 because poll takes a negative time-out as waiting without limit.
    return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

PhoneClient::~PhoneClient() { Close(); }

bool PhoneClient::Connect(const std::string& host, int port, int timeout_ms) {
    Close();
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // On a non-blocking socket EINPROGRESS means the attempt goes on; other errors are final.
        if (errno != EINPROGRESS) {
            close(fd);
            return false;
        }
        pollfd p = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only says that the attempt has ended. SO_ERROR tells whether it succeeded.
        if (poll(&p, 1, timeout_ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return false;
        }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_Fd = fd;
    m_Buf.clear();
    m_Eof = false;
    return true;
}

// Leaves m_Buf alone, so whole messages already received can still be read after a close.
void PhoneClient::Close() {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
}

bool PhoneClient::SendRaw(const void* data, size_t len) {
    if (m_Fd < 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        ssize_t n = send(m_Fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The socket's send buffer is full. Each wait for room lasts up to 10 s, and sending then
        // resumes at the first unsent byte.
        if (n < 0 && errno == EAGAIN) {
            pollfd w = {m_Fd, POLLOUT, 0};
            if (poll(&w, 1, 10000) != 1) return false;
            continue;
        }
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool PhoneClient::SendTag(const char* tag) { return SendRaw(tag, 4); }

bool PhoneClient::SendCam(const char* tag, uint8_t cam) {
    uint8_t b[5];
    memcpy(b, tag, 4);
    b[4] = cam;
    return SendRaw(b, sizeof b);
}

bool PhoneClient::SendGetConfig(int32_t id) {
    std::vector<uint8_t> b = {'G', 'C', 'F', 'G'};
    put32(b, id);
    return SendRaw(b.data(), b.size());
}

bool PhoneClient::SendSetConfig(int32_t id, int32_t value) {
    std::vector<uint8_t> v;
    put32(v, value);
    return SendSetConfigData(id, 4, v.data(), v.size());
}

// length goes into the header as given and is not compared with size, the number of bytes that
// follow, so a caller can send a header that disagrees with its data.
bool PhoneClient::SendSetConfigData(int32_t id, int32_t length, const void* data, size_t size) {
    std::vector<uint8_t> b = {'S', 'C', 'F', 'G'};
    put32(b, id);
    put32(b, length);
    const uint8_t* d = static_cast<const uint8_t*>(data);
    b.insert(b.end(), d, d + size);
    return SendRaw(b.data(), b.size());
}

// True means that Read should try again, not that bytes were added. False covers silence as well
// as the end of the stream, and m_Eof tells the two apart.
bool PhoneClient::Fill(int timeout_ms) {
    if (m_Fd < 0 || m_Eof) return false;
    pollfd p = {m_Fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false;
    uint8_t buf[65536];
    ssize_t n = recv(m_Fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
        m_Eof = true;
        return false;
    }
    m_Buf.insert(m_Buf.end(), buf, buf + n);
    return true;
}

// A whole message at the front of the buffer, taken off; false while bytes are missing.
bool PhoneClient::Parse(Message* m) {
    // Nothing leaves m_Buf and *m stays untouched until the message is whole, so after a false
    // return the same bytes are parsed again once more have come.
    if (m_Buf.size() < 4) return false;
    const uint8_t* p = m_Buf.data();
    size_t need = 4;
    Message out;
    memcpy(out.tag, p, 4);
    if (tag_is(p, "ACKS")) out.kind = Message::ACKS;
    else if (tag_is(p, "NACK")) out.kind = Message::NACK;
    else if (tag_is(p, "PING")) out.kind = Message::PING;
    else if (tag_is(p, "SCOK")) out.kind = Message::SCOK;
    else if (tag_is(p, "SCHL")) out.kind = Message::SCHL, need = 8;
    else if (tag_is(p, "SCFG")) out.kind = Message::SCFG, need = 16;
    else if (tag_is(p, "EVNT")) out.kind = Message::EVNT, need = 16;
    else if (tag_is(p, "SDAT")) out.kind = Message::SDAT, need = 13;
    else out.kind = Message::UNKNOWN;
    // need is the fixed part here, 13 for SDAT: tag 4, camera 1, voltage 4, size 4. The fields
    // below are read only once it is all there.
    if (m_Buf.size() < need) return false;
    if (out.kind == Message::SCHL) out.a = get32(p + 4);
    if (out.kind == Message::SCFG || out.kind == Message::EVNT) {
        out.a = get32(p + 4);
        out.b = get32(p + 8);
        out.c = get32(p + 12);
    }
    if (out.kind == Message::SDAT) {
        out.cam = p[4];
        out.voltage = get32(p + 5);
        int32_t size = get32(p + 9);
        if (size < 0) {
            out.kind = Message::UNKNOWN;   // no phone could go on after this header
        } else {
            // A size of 31 makes the whole frame 13 + 31 = 44 bytes.
            need += static_cast<size_t>(size);
            if (m_Buf.size() < need) return false;
            out.payload.assign(p + 13, p + need);
        }
    }
    if (out.kind == Message::UNKNOWN) need = m_Buf.size();   // the stream cannot be followed further
    // This invalidates p, so the payload has to be copied out before it.
    m_Buf.erase(m_Buf.begin(), m_Buf.begin() + static_cast<long>(need));
    *m = std::move(out);
    return true;
}

PhoneClient::Message PhoneClient::Read(int timeout_ms) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Message m;
    for (;;) {
        // Parsing comes before the end check, so messages that arrived ahead of the close are
        // delivered before CLOSED. An incomplete last message is not reported.
        if (Parse(&m)) return m;
        if (m_Eof || m_Fd < 0) {
            m.kind = Message::CLOSED;
            return m;
        }
        const int left = ms_left(until);
        // Even with no time left Fill polls once, so a time-out of 0 still picks up bytes that
        // have already arrived. The deadline is fixed at entry, and a message trickling in does
        // not extend it.
        if (!Fill(left) && !m_Eof && ms_left(until) == 0) {
            m.kind = Message::TIMEOUT;
            return m;
        }
    }
}

PhoneClient::Message PhoneClient::ReadUntil(std::initializer_list<Message::Kind> kinds, int timeout_ms,
                                            std::vector<Message>* seen) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // All reads share one deadline: with 1000 ms given and an unwanted message after 300, the
        // next Read gets about 700.
        Message m = Read(ms_left(until));
        // These two end the wait even when they are not among kinds, and they are returned without
        // going into seen.
        if (m.kind == Message::CLOSED || m.kind == Message::TIMEOUT) return m;
        for (Message::Kind k : kinds)
            if (m.kind == k) return m;
        if (seen) seen->push_back(std::move(m));
    }
}

std::string PhoneClient::Describe(const Message& m) {
    char line[96];
    switch (m.kind) {
        case Message::ACKS: return "ACKS";
        case Message::NACK: return "NACK";
        case Message::PING: return "PING";
        case Message::SCOK: return "SCOK";
        case Message::SCHL: snprintf(line, sizeof line, "SCHL %d", m.a); return line;
        case Message::SCFG: snprintf(line, sizeof line, "SCFG %d %d %d", m.a, m.b, m.c); return line;
        case Message::EVNT: snprintf(line, sizeof line, "EVNT %d %d %d", m.a, m.b, m.c); return line;
        case Message::SDAT:
            snprintf(line, sizeof line, "SDAT %d %d %zu", m.cam, m.voltage, m.payload.size());
            return line;
        case Message::UNKNOWN:
            // The tag is printed as hex since its bytes need not be printable. An SDAT with a
            // negative size also ends up here, as 53 44 41 54.
            snprintf(line, sizeof line, "UNKNOWN %02X %02X %02X %02X", m.tag[0], m.tag[1], m.tag[2], m.tag[3]);
            return line;
        case Message::CLOSED: return "CLOSED";
        case Message::TIMEOUT: return "TIMEOUT";
    }
    return "";
}
