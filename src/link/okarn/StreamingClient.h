#pragma once
// The table of preview watchers and the registry of preview encoders, one instance
// (GlobalStreamingList). For each camera type it keeps the sockets that watch it, with the
// session's sender and the time of the watcher's last ping; the server thread adds, pings
// and removes watchers, and each encoder's thread writes its pictures to its camera's
// watchers (Streaming). A watcher silent for more than 30 s loses its frames (its session
// stays). The registry (GlobalPriviewList) maps a camera type to its encoder; encoders enter
// and leave it themselves.
// One lock, the table lock, guards the watchers, the registry, the shared frame header and
// every encoder's m_Enable and parameter sets; it is held for a whole frame's distribution.
// Lock order: an encoder's mtx_, then the table lock, then a session's send lock; the server
// lock comes before the table lock.

#include "link/okarn/oKarnProtocol.h"
#include "link/okarn/oKarnSender.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

class ScaleEncodeoKarnHandler;

using EncoderList = std::map<int, ScaleEncodeoKarnHandler*>;

class StreamingClient {
public:
    // Seconds a watcher may stay silent, and the least time between two checks.
    static constexpr uint32_t kWatcherTimeoutSec = 30;
    static constexpr uint32_t kCheckPeriodSec = 9;

    struct ClientInfo_T {
        uint32_t Ping;                         // monotonic second of the last refresh
        std::shared_ptr<oKarnSender> Sender;   // the session's writer and send lock
    };
    struct DeleteInfo_T {
        int nCamType;
        int nSock;
    };
    using ClientList = std::map<int, std::map<int, ClientInfo_T>>;
    using DeleteList = std::deque<DeleteInfo_T>;

    StreamingClient();
    StreamingClient(const StreamingClient&) = delete;
    StreamingClient& operator=(const StreamingClient&) = delete;

    // The watcher sock joins camera cam: the camera's parameter-set frame goes to it (the
    // header's voltage that of the latest frame), its encoder is asked for a key frame and
    // enabled by its first watcher. A camera without an encoder keeps the watcher and sends
    // nothing.
    void Add(int nCamType, int nSock, std::shared_ptr<oKarnSender> sender);
    // Removes the watcher; the camera's last watcher leaving disables its encoder.
    void Del(int nCamType, int nSock);
    void Ping(int nCamType, int nSock);
    // One encoded picture of camera cam to each of its watchers, whole or not at all.
    void Streaming(int nCamType, const uint8_t* pFrame, int nSize, bool key);

    // The registry. Register replaces an entry of the same type; Unregister removes only the
    // given encoder's entry.
    void Register(int nCamType, ScaleEncodeoKarnHandler* encoder);
    void Unregister(int nCamType, ScaleEncodeoKarnHandler* encoder);
    // Bit 0 for a camera-3 encoder, bit 1 for camera 4.
    int ChannelMask();
    // The parameter-set frame of each registered camera, 3 then 4, with the given voltage.
    // False when a write failed.
    bool SendParameterSets(oKarnSender& sender, int32_t voltage);

    void Lock() { m_Mutex->lock(); }
    void Unlock() { m_Mutex->unlock(); }

    // State for tests and benchmarks.
    int Watchers(int nCamType);
    bool Watches(int nCamType, int nSock);
    int Enabled(int nCamType);   // the encoder's m_Enable, -1 without an encoder

private:
    void PingCheck(uint32_t now);
    void Remove(int nCamType, int nSock);
    ScaleEncodeoKarnHandler* Encoder(int nCamType);
    bool SendParameterSet(oKarnSender& sender, ScaleEncodeoKarnHandler* encoder, int32_t voltage);

    StreamingHeader_T m_Header;
    std::unique_ptr<std::mutex> m_Mutex;
    ClientList m_Client;
    DeleteList m_Delete;
    EncoderList m_Encoders;
    uint32_t m_LatestCheck = 0;
};

extern StreamingClient& GlobalStreamingList;

// Monotonic seconds of the program's clock: the ping times of sessions and watchers, which a
// clock set by GPS or the time page must not move.
uint32_t oKarnMonoSec();
