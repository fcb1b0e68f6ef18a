/*
 * Carries requests from the phones' sockets to the handlers and the replies back. ClientEvent
 * sorts an event into wake-up, new connection or session; a session's bytes go through ClientRecv
 * into its In buffer, TakeRequests cuts them into requests, and Dispatch calls the handler, which
 * answers through the session's Sender. The steps share m_Session, keyed by socket descriptor, and
 * Reading decides whether a session may take more requests. ClientPreEvent does the work that
 * depends on time. Handlers return 1 to keep the session and 0 to end it, which leads to
 * ClientUninit.
 */
#include "link/okarn/oKarnServer.h"

#include "board/clock.h"
#include "board/net.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "link/okarn/StreamingClient.h"
#include "link/okarn/oKarnCore.h"
#include "link/okarn/oKarnSetting.h"
#include "link/okarn/lib/LibPrint.h"
#include "link/okarn/lib/LibSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <initializer_list>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef VEXMORA_LINK_PASSPHRASE
#define VEXMORA_LINK_PASSPHRASE "90817263"
#endif

namespace {
constexpr size_t kReadChunk = 4096;
// Bytes read from one connection per wake-up, so that one busy phone cannot starve the rest.
constexpr size_t kReadPerEvent = 16 * 1024;

// The tag goes out as its four bytes lie in memory, so its constant must already have the wire's
// byte order.
bool send_tag(oKarnSender& sender, int32_t tag) { return sender.SendMessage(&tag, sizeof tag); }

// The buffer holds the tag and at most three values: "EVNT" with three fills it, 4 + 3 * 4 = 16
// bytes, and "SCHL" with one uses 8. A longer message needs a larger buffer first.
bool send_tag_ints(oKarnSender& sender, int32_t tag, std::initializer_list<int32_t> values) {
    uint8_t buf[16];
    uint8_t* p = oKarnPut(buf, tag);
    for (int32_t v : values) p = oKarnPut(p, v);
    return sender.SendMessage(buf, static_cast<size_t>(p - buf));
}

std::string peer_ip(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return ip;
}
}  // namespace

oKarnServer::oKarnServer() : m_WIFI_SSID("<DefaultSSID>"), m_WIFI_SSPW(VEXMORA_LINK_PASSPHRASE) {
    // Non-blocking, because ClientEvent reads it until a read fails; a blocking descriptor would
    // stop the server thread there.
    m_Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_Wake < 0 || ep_add(EPoll, m_Wake, EPOLL_EVENT_IN) != 0) Print("<oKarnServer> no wake-up event\n");
    Begin();
}

oKarnServer::~oKarnServer() {
    // Listening ends first, so that no further phone is accepted while the rest is taken down.
    Stop();
    if (m_WIFI_Mode.load() == WIFI_AP) Action_AP_Off();
    // The thread notices the end at once rather than at its next second.
    uint64_t one = 1;
    if (m_Wake >= 0 && write(m_Wake, &one, sizeof one) < 0) Print("<oKarnServer> wake-up lost\n");
    End();
    // Sessions still open leave the frame table before their sockets go, so that no encoder
    // writes to a descriptor that may be reused.
    std::lock_guard<std::recursive_mutex> lock(Mutex);
    while (!m_Session.empty()) ClientUninit(m_Session.begin()->first);
    if (m_Wake >= 0) close(m_Wake);
}

void oKarnServer::Start(int nPort) {
    std::lock_guard<std::recursive_mutex> lock(Mutex);
    if (m_Listener >= 0) return;
    const int port = board_link_port(nPort);
    m_Listener = SocketCreate();
    if (m_Listener < 0) {
        Print("Listen Failed (%d)\n", port);
        return;
    }
    // Set before the bind, since address reuse has no effect on a bind already made.
    SocketOption(m_Listener, SOCK_REUSE, 0);
    if (SocketBind(m_Listener, port, BIND_NORMAL) && ep_add(EPoll, m_Listener, EPOLL_EVENT_IN) == 0) {
        // The port is read back from the bound socket, so what is noted and printed is the port in
        // use, not the one asked for. When listening fails, m_ListenPort stays -1.
        m_ListenPort = SocketLocalPort(m_Listener);
        board_note_link_port(m_ListenPort);
        Print("Listen Start (%d)\n", m_ListenPort);
    } else {
        Print("Listen Failed (%d)\n", port);
    }
}

void oKarnServer::Stop() {
    std::lock_guard<std::recursive_mutex> lock(Mutex);
    if (m_Listener < 0) return;
    ep_del(EPoll, m_Listener);
    SocketClose(m_Listener);
    m_Listener = -1;
    // A pause left by a failed accept is cleared too; otherwise ResumeListener would take the next
    // listener for a paused one and try to add it a second time.
    m_ListenerPausedAt = -1;
    m_ListenPort = -1;
}

int oKarnServer::ListenPort() {
    std::lock_guard<std::recursive_mutex> lock(Mutex);
    return m_ListenPort;
}

size_t oKarnServer::Sessions() {
    std::lock_guard<std::recursive_mutex> lock(Mutex);
    return m_Session.size();
}

std::string oKarnServer::WifiSsid() {
    std::lock_guard<std::mutex> lock(m_WifiMutex);
    return m_WIFI_SSID;
}

// ---- Connections

int oKarnServer::ClientEvent(int fd) {
    if (fd == m_Wake) {
        uint64_t n;
        // One read returns the event's whole count and sets it to zero; the next fails and ends
        // the loop. Unread, the descriptor would stay readable and wake the thread again at once.
        while (read(m_Wake, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
        }
        FinishRecordWaits();
        return 1;
    }
    if (fd == m_Listener) {
        Accept();
        return 1;
    }
    auto it = m_Session.find(fd);
    if (it == m_Session.end()) return 1;   // an event of a session closed meanwhile
    ClientInfo_T& s = it->second;
    // What waits is written before anything is read, because Reading() holds back further requests
    // until the queue is empty. WatchOutput then switches the socket from writing back to reading
    // once nothing is left.
    if (s.Sender->Pending()) {
        if (s.Sender->Flush() < 0) {
            ClientUninit(fd);
            return 1;
        }
        WatchOutput(fd, s);
    }
    // Also called when the socket was only writable: requests held in the In buffer can go on now,
    // and with nothing to read the recv returns at once.
    if (!ClientRecv(fd)) ClientUninit(fd);
    return 1;
}

void oKarnServer::Accept() {
    sockaddr_in peer = {};
    int sock = SocketAccept(m_Listener, &peer);
    if (sock < 0) {
        // Nothing is left to accept, a signal came, or the phone gave up before it was accepted.
        // None of these calls for a pause of the listener.
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return;
        // Out of descriptors, say: the connection stays waiting, and the listener is looked
        // at again at the next sweep rather than at once, round after round.
        Print("PS - Accept Failed (%d)\n", errno);
        ep_del(EPoll, m_Listener);
        m_ListenerPausedAt = board_mono_ns();
        return;
    }
    const std::string ip = peer_ip(peer);
    if (m_Session.size() >= kSessionsMax && m_Session.count(sock) == 0) {
        Print("PS - [%d] Session Limit (%s)\n", sock, ip.c_str());
        SocketClose(sock);
        return;
    }
    SocketOption(sock, SOCK_SNDTIMEO_MS, kSocketTimeoutMs);
    SocketOption(sock, SOCK_RCVTIMEO_MS, kSocketTimeoutMs);
    SocketOption(sock, SOCK_SNDBUFFER, kSocketBuffer);
    SocketOption(sock, SOCK_RCVBUFFER, kSocketBuffer);
    // Without this, Nagle's algorithm could hold back small replies such as the 4 bytes of "ACKS".
    SocketOption(sock, SOCK_NODELAY, 0);
    SocketOption(sock, SOCK_LINGER, 0);
    ClientInit(sock, ip.c_str());
}

int oKarnServer::ClientInit(int nSsid, const char* sIp) {
    auto it = m_Session.find(nSsid);
    if (it != m_Session.end()) {
        Print("PS - Session Collision - %d\n", nSsid);
    } else {
        ClientInfo_T s;
        s.Sender = std::make_shared<oKarnSender>(nSsid);
        it = m_Session.emplace(nSsid, std::move(s)).first;
        // The session is in the map before its socket is watched, so the first event finds it.
        // When watching fails, the entry goes again and the socket is closed here, as nothing else
        // would close it.
        if (ep_add(EPoll, nSsid, EPOLL_EVENT_IN) != 0) {
            Print("PS - [%d] not watched, closed (%s)\n", nSsid, sIp);
            m_Session.erase(it);
            SocketClose(nSsid);
            return 0;
        }
    }
    it->second.IP = sIp;
    // The connection counts as the first ping, so a phone has the full 60 s before it must send
    // one.
    it->second.LastPing = oKarnMonoSec();
    Print("PS - [%d] ClientInit (%s)\n", nSsid, sIp);
    return 1;
}

void oKarnServer::ClientUninit(int nSsid) {
    auto it = m_Session.find(nSsid);
    if (it == m_Session.end()) return;
    ClientInfo_T& s = it->second;
    // The order matters: out of the frame table first, while CamType still names the entry, then
    // the sender, the epoll set and the map, and the socket last. Once closed, its number may be
    // given to the next connection, which must not meet the old session.
    Leave(nSsid, s);
    s.Status = STATUS_NONE;
    Print("PS - [%d] ClientUninit (%s)\n", nSsid, s.IP.c_str());
    // A thread that still shares ownership of the sender may outlive the map entry; after Close()
    // it writes nothing more to this socket.
    s.Sender->Close();
    ep_del(EPoll, nSsid);
    // The reference s ends here, as does any the caller holds to this session; only the descriptor
    // may be used afterwards.
    m_Session.erase(it);
    SocketClose(nSsid);
}

int oKarnServer::ClientRecv(int nSsid) {
    auto it = m_Session.find(nSsid);
    if (it == m_Session.end()) return 0;
    ClientInfo_T& s = it->second;
    // Requests that waited behind a reply or a recording request come first.
    if (!s.In.empty() && !TakeRequests(nSsid, s)) return 0;
    size_t total = 0;
    uint8_t buf[kReadChunk];
    // The limit is checked before a read, not after: with 16383 bytes taken, one more read of up
    // to 4096 is made, 20479 in all. What is left stays in the socket for the next event.
    while (total < kReadPerEvent && Reading(s)) {
        ssize_t n = recv(nSsid, buf, sizeof buf, MSG_DONTWAIT);
        // The phone has closed its side, or PingSweep has shut the socket down; returning 0 makes
        // the caller remove the session.
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return 0;
        }
        total += static_cast<size_t>(n);
        s.In.insert(s.In.end(), buf, buf + n);
        // Requests are taken after each chunk, so one that leaves a reply queued or starts a
        // recording wait stops the reading before more bytes pile up.
        if (!TakeRequests(nSsid, s)) return 0;
    }
    return 1;
}

// Handles the complete requests at the front of the session's bytes, until one is missing
// bytes or a recording request waits. 0 when the session ends.
int oKarnServer::TakeRequests(int nSsid, ClientInfo_T& s) {
    // Counts the bytes of the requests taken, which are erased together after the loop. With two
    // requests of 4 bytes and 2 bytes of a third, pos ends at 8 and the 2 bytes stay for the next
    // read.
    size_t pos = 0;
    int keep = 1;
    while (keep && Reading(s)) {
        oKarnRequest_T req;
        size_t used = 0;
        int r = oKarnDecodeRequest(s.In.data() + pos, s.In.size() - pos, &req, &used);
        if (r == DECODE_MORE) break;
        if (r == DECODE_UNDEFINED) {
            Print("Undefined CMD - %02X %02X %02X %02X\n", req.bytes[0], req.bytes[1], req.bytes[2], req.bytes[3]);
            return 0;
        }
        if (r == DECODE_TOO_LONG) {
            Print("PS - [%d] SCFG length %d refused\n", nSsid, req.length);
            return 0;
        }
        // Advanced before the handler runs, so a request that starts a recording wait is itself
        // consumed and only those behind it stay.
        pos += used;
        Print("LS - [%d] Recv %.4s\n", nSsid, reinterpret_cast<const char*>(req.bytes));
        keep = Dispatch(nSsid, s, req);
    }
    // When nothing could be taken (pos 0), a deadline already running is kept below, so bytes that
    // trickle in do not extend it. A session that is not reading has no deadline, since its held
    // requests are not the phone's delay.
    s.In.erase(s.In.begin(), s.In.begin() + static_cast<long>(pos));
    // The deadline runs from the first byte of the request still incomplete.
    if (s.In.empty() || !Reading(s)) s.RequestSince = -1;
    else if (pos > 0 || s.RequestSince < 0) s.RequestSince = board_mono_ns();
    if (keep) WatchOutput(nSsid, s);
    return keep;
}

// A session's requests are taken while no recording request waits for its report and no
// reply waits for the phone to read: a phone that does not read gets no further replies
// piled up for it, and its session ends by the reply time-out.
bool oKarnServer::Reading(ClientInfo_T& s) { return s.WaitTag == 0 && !s.Sender->Pending(); }

// What the server thread watches a session's socket for: reading while requests are taken,
// writing while replies wait.
void oKarnServer::WatchOutput(int nSsid, ClientInfo_T& s) {
    // During a recording wait with nothing queued both are false. The two fields mirror the last
    // request to epoll and start as ClientInit's ep_add leaves it: reading only.
    const bool in = Reading(s), out = s.Sender->Pending();
    if (in == s.WatchIn && out == s.WatchOut) return;
    s.WatchIn = in;
    s.WatchOut = out;
    ep_watch(EPoll, nSsid, in, out);
}

int oKarnServer::Dispatch(int nSsid, ClientInfo_T& s, const oKarnRequest_T& req) {
    switch (req.tag) {
        case CMD_CONN: return Packet_CONN(nSsid, &s);
        case CMD_PING: return Packet_PING(nSsid, &s);
        case CMD_SVSS: return Packet_SVSS(nSsid, &s, req.cam);
        case CMD_SVSP: return Packet_SVSP(nSsid, &s);
        case CMD_SCHN: return Packet_SCHN(nSsid, &s, req.cam);
        case CMD_SCFM: return Packet_SCFM(nSsid, &s);
        case CMD_GCHL: return Packet_GCHL(nSsid, &s);
        case CMD_GSFR: return Packet_GSFR(nSsid, &s);
        case CMD_GCFG: return Packet_GCFG(nSsid, &s, req.id);
        case CMD_SCFG: return Packet_SCFG(nSsid, &s, req);
        case CMD_SRON: return Packet_SRON(nSsid, &s);
        case CMD_SROF: return Packet_SROF(nSsid, &s);
        case CMD_GSID: return Packet_GSID(nSsid, &s);
        case CMD_WTLO: zoph_dummyTemperature(true); return 1;
        case CMD_WTLN: zoph_dummyTemperature(false); return 1;
        // A tag without a handler ends the session.
        default: return 0;
    }
}

// ---- Sweeps (before every wait)

int oKarnServer::ClientPreEvent() {
    ResumeListener();
    // A report wakes the thread by itself; the 5 s limit does not, and is noticed here before a
    // wait.
    FinishRecordWaits();
    CloseStalled();
    PingSweep();
    return 1;
}

void oKarnServer::ResumeListener() {
    if (m_ListenerPausedAt < 0 || m_Listener < 0) return;
    if (board_mono_ns() - m_ListenerPausedAt < kAcceptRetryNs) return;
    // When adding fails, the pause time stays set and the next sweep tries again.
    if (ep_add(EPoll, m_Listener, EPOLL_EVENT_IN) == 0) m_ListenerPausedAt = -1;
}

void oKarnServer::FinishRecordWaits() {
    uint64_t gen;
    {
        // Held just for the copy, so the thread that reports to Vexmora_Signal does not wait while
        // replies are sent.
        std::lock_guard<std::mutex> lock(vexmora_mutex);
        gen = m_RecordGen;
    }
    const int64_t now = board_mono_ns();
    // Descriptors are collected first because ClientUninit erases from the map, which would break
    // the loop over it. The second loop looks each one up afresh.
    std::vector<int> done;
    for (auto& e : m_Session)
        if (e.second.WaitTag != 0 && (gen != e.second.WaitGen || now >= e.second.WaitUntil)) done.push_back(e.first);
    for (int fd : done) {
        auto it = m_Session.find(fd);
        ClientInfo_T& s = it->second;
        // "ACKS" whether the report came or the wait ran out: the phone only learns that
        // the request was taken.
        send_tag(*s.Sender, CMD_ACKS);
        // Cleared before TakeRequests, which takes nothing while a wait is set. A further "SRON"
        // or "SROF" in the buffer may start a new wait there.
        s.WaitTag = 0;
        if (!TakeRequests(fd, s)) {
            ClientUninit(fd);
            continue;
        }
        WatchOutput(fd, s);
    }
}

void oKarnServer::CloseStalled() {
    const int64_t now = board_mono_ns();
    std::vector<int> stalled;
    for (auto& e : m_Session) {
        ClientInfo_T& s = e.second;
        if (s.RequestSince >= 0 && now - s.RequestSince > kRequestTimeoutNs) {
            Print("[%d] Request Timeout\n", e.first);
            stalled.push_back(e.first);
            continue;
        }
        int64_t since = s.Sender->PendingSinceNs();
        if (since >= 0 && now - since > kSendTimeoutNs) {
            Print("[%d] Send Timeout\n", e.first);
            stalled.push_back(e.first);
        }
    }
    for (int fd : stalled) ClientUninit(fd);
}

void oKarnServer::PingSweep() {
    const uint32_t now = oKarnMonoSec();
    // Whole seconds are compared, so checks lie at least 10 s apart. With checks 10 s apart, a
    // session silent for exactly 60 s at one is kept and ends at the next, at 70 s.
    if (now - m_LastCheck <= kSweepPeriodSec) return;
    m_LastCheck = now;
    for (auto& e : m_Session)
        if (now - e.second.LastPing > kPingTimeoutSec) {
            Print("[%d] Ping Timeout(Server)\n", e.first);
            // Only shut down, not removed: the map stays unchanged during the loop, and the end of
            // input leads ClientRecv to end the session.
            SocketShutdown(e.first);
        }
}

// ---- Requests

void oKarnServer::Leave(int nSsid, ClientInfo_T& s) {
    if (!s.Watching) return;
    GlobalStreamingList.Del(s.CamType, nSsid);
    s.Watching = false;
}

void oKarnServer::Join(int nSsid, ClientInfo_T& s, int cam) {
    // The old entry is removed first because Leave finds it by CamType, which is overwritten
    // below. Joining the same camera again therefore leaves one entry.
    Leave(nSsid, s);
    s.Status = STATUS_STREAMING;
    s.CamType = cam;
    s.Watching = true;
    GlobalStreamingList.Add(cam, nSsid, s.Sender);
}

int oKarnServer::Packet_CONN(int, ClientInfo_T* s) { return send_tag(*s->Sender, CMD_ACKS) ? 1 : 0; }

int oKarnServer::Packet_PING(int nSsid, ClientInfo_T* s) {
    if (!send_tag(*s->Sender, CMD_PING)) return 0;
    s->LastPing = oKarnMonoSec();
    if (s->Watching) GlobalStreamingList.Ping(s->CamType, nSsid);
    return 1;
}

int oKarnServer::Packet_SVSS(int nSsid, ClientInfo_T* s, int cam) {
    Join(nSsid, *s, cam);
    return 1;
}

int oKarnServer::Packet_SVSP(int nSsid, ClientInfo_T* s) {
    if (s->Status != STATUS_STREAMING) return 1;
    Leave(nSsid, *s);
    s->CamType = 0;
    s->Status = STATUS_NONE;
    return 1;
}

int oKarnServer::Packet_SCHN(int nSsid, ClientInfo_T* s, int cam) {
    Join(nSsid, *s, cam);
    return 1;
}

int oKarnServer::Packet_SCFM(int, ClientInfo_T* s) {
    // BroadCast_Event passes the session over from now on, until "SVSS" or "SCHN" sets it to
    // streaming.
    s->Status = STATUS_CONFIG;
    return 1;
}

int oKarnServer::Packet_GCHL(int, ClientInfo_T* s) {
    return send_tag_ints(*s->Sender, CMD_SCHL, {GlobalStreamingList.ChannelMask()}) ? 1 : 0;
}

int oKarnServer::Packet_GSFR(int, ClientInfo_T* s) {
    GlobalStreamingList.SendParameterSets(*s->Sender, oKarnVoltage(getSysStatus()->systemVoltage));
    return 1;
}

int oKarnServer::Packet_GCFG(int, ClientInfo_T* s, int32_t id) {
    int32_t value = 0;
    int32_t answered = oKarnSetting_Read(id, &value);
    // An unknown id is answered too, with -1 in place of the id and the value 0.
    send_tag_ints(*s->Sender, CMD_SCFG, {answered, 4, value});
    return 1;
}

int oKarnServer::Packet_SCFG(int, ClientInfo_T* s, const oKarnRequest_T& req) {
    if (req.length <= 0) return 1;
    oKarnSetting_Write(req.id, req.value);
    // The write above changes the records in memory; both are saved here before the phone gets
    // "SCOK".
    saveSysConfigFile();
    saveNandConfig();
    send_tag(*s->Sender, CMD_SCOK);
    return 1;
}

void oKarnServer::BeginRecordWait(int, ClientInfo_T& s, int32_t tag) {
    {
        // The generation is taken before the command goes, so that only a report that comes
        // after it ends the wait.
        std::lock_guard<std::mutex> lock(vexmora_mutex);
        s.WaitGen = m_RecordGen;
    }
    // From here Reading() is false, so requests behind this one stay in the buffer until
    // FinishRecordWaits clears the tag.
    s.WaitTag = tag;
    s.WaitUntil = board_mono_ns() + kRecordWaitNs;
    if (tag == CMD_SRON) oKarn_Record_Start();
    else oKarn_Record_Stop();
}

int oKarnServer::Packet_SRON(int nSsid, ClientInfo_T* s) {
    // m_Status_Rec is the state last asked for, not the one reported, and is shared by the
    // sessions. It starts at 1, so "SRON" gets "NACK" until an "SROF" has been taken.
    if (m_Status_Rec) {
        send_tag(*s->Sender, CMD_NACK);
        return 1;
    }
    m_Status_Rec = 1;
    BeginRecordWait(nSsid, *s, CMD_SRON);
    return 1;
}

int oKarnServer::Packet_SROF(int nSsid, ClientInfo_T* s) {
    if (!m_Status_Rec) {
        send_tag(*s->Sender, CMD_NACK);
        return 1;
    }
    m_Status_Rec = 0;
    BeginRecordWait(nSsid, *s, CMD_SROF);
    return 1;
}

int oKarnServer::Packet_GSID(int nSsid, ClientInfo_T* s) {
    // The list goes to the log; the phone gets no reply.
    Print("now connect session id = %d, %s\r\n", nSsid, s->IP.c_str());
    for (auto& e : m_Session) Print("ssid = %d,ip = %s\r\n", e.first, e.second.IP.c_str());
    return 1;
}

// ---- From other threads

void oKarnServer::BroadCast_Event(int nMessage, int nParam1, int nParam2) {
    std::lock_guard<std::recursive_mutex> lock(Mutex);
    for (auto& e : m_Session) {
        if (e.second.Status == STATUS_CONFIG) continue;
        send_tag_ints(*e.second.Sender, CMD_EVNT, {nMessage, nParam1, nParam2});
        // An event the socket could not take is queued; watching for writing lets the server
        // thread flush it, and the session's requests pause meanwhile.
        WatchOutput(e.first, e.second);
    }
}

void oKarnServer::Vexmora_Signal() {
    {
        // The count rises before the wake-up is written, so the woken thread sees the new value.
        // One report ends the waits begun before it, and several reports may share one wake-up
        // without loss.
        std::lock_guard<std::mutex> lock(vexmora_mutex);
        ++m_RecordGen;
    }
    uint64_t one = 1;
    if (m_Wake >= 0 && write(m_Wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
        Print("<oKarnServer> wake-up lost\n");
}
