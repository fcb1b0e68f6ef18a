#pragma once
// The phone link's server: accepts the phone app's TCP connections, keeps one session per
// connection, answers the requests of the wire protocol (oKarnProtocol.h), closes sessions
// that stop pinging and forwards events to every session. It also carries the Wi-Fi
// actions of the link's core (Command and the Action_ operations).
//
// Everything a phone asks is handled on the one server thread, which never waits on a
// phone: each connection's bytes are cut into requests as they come (oKarnRequest.h), a
// request still incomplete 10 s after its first byte ends the session, a reply the phone
// does not take within 10 s ends it, and a recording request waits for the recorder's report
// (at most 5 s) without holding up any other session. At most 8 sessions exist at once.
// Ping time-outs run on the monotonic clock, so a clock set by GPS or the time page keeps
// every session.
//
// Threads: the server thread (requests, sweeps); Start, Stop, Command and the actions run on
// their caller's thread (GUI, uevent notifier); BroadCast_Event on the GUI task's;
// Vexmora_Signal on the GUI main thread. Lock order: the server lock, the table lock
// (StreamingClient), a session's send lock.

#include "link/okarn/CServer.h"
#include "link/okarn/oKarnRequest.h"
#include "link/okarn/oKarnSender.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum ClientStatus { STATUS_NONE = 0, STATUS_STREAMING = 1, STATUS_CONFIG = 2 };
enum WIFIMode { WIFI_NONE = 0, WIFI_AP = 1, WIFI_STA = 2 };

enum oKarnCMD {
    OKNCMD_WIFI_SET_SSID = 0,
    OKNCMD_WIFI_SET_SSPW = 1,
    OKNCMD_WIFI_SET_WLAN_ON = 2,
    OKNCMD_WIFI_SET_WLAN_OFF = 3,
    OKNCMD_WIFI_SET_AP_ON = 4,
    OKNCMD_WIFI_SET_AP_OFF = 5,
    OKNCMD_WIFI_SET_STA_ON = 6,
    OKNCMD_WIFI_SET_STA_OFF = 7,
    OKNCMD_WIFI_GET_MODE = 8,
    OKNCMD_BROADCAST_EVENT = 9,
};

// One connection.
struct ClientInfo_T {
    std::string IP;
    uint32_t LastPing = 0;   // monotonic second of the last "PING", or of the connection
    int Status = STATUS_NONE;
    int CamType = 0;          // camera watched while streaming
    bool Watching = false;    // in the frame table (under CamType)
    std::shared_ptr<oKarnSender> Sender;   // the send lock and the writer
    std::vector<uint8_t> In;               // bytes not yet taken as requests
    int64_t RequestSince = -1;             // monotonic ns of an incomplete request's first byte
    int32_t WaitTag = 0;                   // "SRON" or "SROF" waiting for the recorder's report
    uint64_t WaitGen = 0;
    int64_t WaitUntil = 0;
    bool WatchIn = true;                   // what the epoll set watches the socket for
    bool WatchOut = false;
};
using SessionList = std::map<int, ClientInfo_T>;

class oKarnServer : public CServer {
public:
    static constexpr int kPort = 7994;
    static constexpr size_t kSessionsMax = 8;
    static constexpr int kSocketTimeoutMs = 10000;
    static constexpr int kSocketBuffer = 200000;
    static constexpr uint32_t kPingTimeoutSec = 60;
    static constexpr uint32_t kSweepPeriodSec = 9;
    static constexpr int64_t kRequestTimeoutNs = 10 * 1000000000LL;
    static constexpr int64_t kSendTimeoutNs = 10 * 1000000000LL;
    static constexpr int64_t kRecordWaitNs = 5 * 1000000000LL;
    static constexpr int64_t kAcceptRetryNs = 1000000000LL;

    oKarnServer();
    ~oKarnServer() override;

    // Listens on every local address at nPort (on the host: 127.0.0.1, at VEXMORA_LINK_PORT
    // when set); nothing while a listener is recorded, also a failed one, until Stop.
    void Start(int nPort);
    // Stops listening; connected phones keep their sessions.
    void Stop();

    int ClientEvent(int fd) override;
    int ClientPreEvent() override;

    // "EVNT" to every session not in STATUS_CONFIG.
    void BroadCast_Event(int nMessage, int nParam1, int nParam2);
    // The recorder reports video started or stopped: ends the recording requests waiting.
    void Vexmora_Signal();

    // The link core's commands (oKarnCMD): the action's result; any other number 0.
    int Command(int nCmd, void* pArg, int nSize);
    int Execute(const char* cmd);
    int Action_WLan_On();
    int Action_WLan_Off();
    int Action_AP_On();
    int Action_AP_Off();
    int Action_Station_On();
    int Action_Station_Off();

    // State for tests, tools and benchmarks.
    int ListenPort();       // the port listened on, -1 when not listening
    size_t Sessions();
    int WifiMode() const { return m_WIFI_Mode.load(); }
    std::string WifiSsid();

private:
    int ClientInit(int nSsid, const char* sIp);
    void ClientUninit(int nSsid);
    int ClientRecv(int nSsid);
    void Accept();
    int TakeRequests(int nSsid, ClientInfo_T& s);
    int Dispatch(int nSsid, ClientInfo_T& s, const oKarnRequest_T& req);
    void WatchOutput(int nSsid, ClientInfo_T& s);
    static bool Reading(ClientInfo_T& s);
    void FinishRecordWaits();
    void ResumeListener();
    void CloseStalled();
    void PingSweep();
    void Leave(int nSsid, ClientInfo_T& s);
    void Join(int nSsid, ClientInfo_T& s, int cam);
    void BeginRecordWait(int nSsid, ClientInfo_T& s, int32_t tag);

    int Packet_CONN(int nSsid, ClientInfo_T* s);
    int Packet_PING(int nSsid, ClientInfo_T* s);
    int Packet_SVSS(int nSsid, ClientInfo_T* s, int cam);
    int Packet_SVSP(int nSsid, ClientInfo_T* s);
    int Packet_SCHN(int nSsid, ClientInfo_T* s, int cam);
    int Packet_SCFM(int nSsid, ClientInfo_T* s);
    int Packet_GCHL(int nSsid, ClientInfo_T* s);
    int Packet_GSFR(int nSsid, ClientInfo_T* s);
    int Packet_GCFG(int nSsid, ClientInfo_T* s, int32_t id);
    int Packet_SCFG(int nSsid, ClientInfo_T* s, const oKarnRequest_T& req);
    int Packet_SRON(int nSsid, ClientInfo_T* s);
    int Packet_SROF(int nSsid, ClientInfo_T* s);
    int Packet_GSID(int nSsid, ClientInfo_T* s);

    SessionList m_Session;
    int m_Listener = -1;   // the listening socket, -1 when none
    int m_ListenPort = -1;
    int64_t m_ListenerPausedAt = -1;   // out of the epoll set since a failed accept
    int m_Wake = -1;       // an event descriptor that wakes the server thread
    std::mutex m_WifiMutex;
    std::string m_WIFI_SSID;
    std::string m_WIFI_SSPW;
    std::atomic<int> m_WIFI_Mode{WIFI_NONE};
    int m_Status_Rec = 1;
    uint32_t m_LastCheck = 0;
    std::mutex vexmora_mutex;
    uint64_t m_RecordGen = 0;   // counts the recorder's video reports
};

// The web page helpers: mode 1 lists /mnt/sdcard/Drive into /mnt/sdcard/Drive.htm, mode 2
// /mnt/sdcard/Event into /mnt/sdcard/Event.htm, each name as a playable video. 1 when the
// page was written, 0 otherwise.
int makeHtml(int mode);
void laterCall_WebServer_Start();
