/*
 * Distributes encoded pictures to the sockets that watch each camera and switches encoders on and
 * off as watchers come and go. Add, Ping and Del maintain the table; Streaming drops silent
 * watchers, completes the shared header and writes the picture to those left. A missed frame can
 * lead back to the encoder as a key-frame request. The public operations take the table lock
 * themselves, and the private helpers expect it to be held already.
 */
#include "link/okarn/StreamingClient.h"

#include "board/clock.h"
#include "framework/settings/SysParam.h"
#include "link/okarn/ScaleEncodeoKarnHandler.h"
#include "link/okarn/lib/LibPrint.h"

#include <cstring>

// Made once and never destroyed: encoder threads may still deliver while the process ends.
StreamingClient& GlobalStreamingList = *new StreamingClient();

uint32_t oKarnMonoSec() { return static_cast<uint32_t>(board_mono_ns() / 1000000000LL); }

StreamingClient::StreamingClient() : m_Mutex(new std::mutex) {
    // The tag is written once, because later changes to the shared header touch just the size,
    // camera type and voltage.
    memset(&m_Header, 0, sizeof m_Header);
    memcpy(m_Header.Cmd, "SDAT", 4);
}

ScaleEncodeoKarnHandler* StreamingClient::Encoder(int nCamType) {
    auto it = m_Encoders.find(nCamType);
    return it == m_Encoders.end() ? nullptr : it->second;
}

bool StreamingClient::SendParameterSet(oKarnSender& sender, ScaleEncodeoKarnHandler* encoder, int32_t voltage) {
    // A copy of the header is filled in, so the shared one keeps its values.
    StreamingHeader_T h = m_Header;
    h.CamType = static_cast<uint8_t>(encoder->CamType());
    h.SystemVoltage = voltage;
    h.Size = encoder->ParameterSetsSize();
    iovec iov[2] = {{&h, sizeof h}, {const_cast<uint8_t*>(encoder->ParameterSets()), static_cast<size_t>(h.Size)}};
    // Before the encoder has parameter sets the size is 0, and the header goes out alone.
    return sender.SendMessage(iov, h.Size > 0 ? 2 : 1);
}

void StreamingClient::Add(int nCamType, int nSock, std::shared_ptr<oKarnSender> sender) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    auto& watchers = m_Client[nCamType];
    // A socket that joins again replaces its own entry, which refreshes its ping time and sender
    // without raising the watcher count.
    watchers[nSock] = ClientInfo_T{oKarnMonoSec(), sender};
    ScaleEncodeoKarnHandler* encoder = Encoder(nCamType);
    if (!encoder) return;
    encoder->RequestKeyFrame();
    m_Header.CamType = static_cast<uint8_t>(nCamType);
    m_Header.Size = encoder->ParameterSetsSize();
    SendParameterSet(*sender, encoder, m_Header.SystemVoltage);
    if (watchers.size() == 1) encoder->m_Enable.store(1);
}

void StreamingClient::Remove(int nCamType, int nSock) {
    // Takes no lock: the mutex is not recursive, and Del and PingCheck already hold it.
    auto it = m_Client.find(nCamType);
    if (it == m_Client.end()) return;
    it->second.erase(nSock);
    ScaleEncodeoKarnHandler* encoder = Encoder(nCamType);
    if (it->second.empty() && encoder) encoder->m_Enable.store(0);
}

void StreamingClient::Del(int nCamType, int nSock) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    Remove(nCamType, nSock);
}

void StreamingClient::Ping(int nCamType, int nSock) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    auto it = m_Client.find(nCamType);
    if (it == m_Client.end()) return;
    auto w = it->second.find(nSock);
    // A ping from a socket that is not in the table changes nothing and adds no entry.
    if (w != it->second.end()) w->second.Ping = oKarnMonoSec();
}

void StreamingClient::PingCheck(uint32_t now) {
    // The unsigned difference stays right when the seconds wrap: with a last check at 4294967290
    // and now at 5 it is 11, so the check runs.
    if (now - m_LatestCheck <= kCheckPeriodSec) return;
    m_LatestCheck = now;
    m_Delete.clear();
    for (auto& cam : m_Client)
        for (auto& w : cam.second)
            if (now - w.second.Ping > kWatcherTimeoutSec) {
                m_Delete.push_back({cam.first, w.first});
                Print("[%d] Ping Timeout(Encoder)\n", w.first);
            }
    // Removal waits until the loops are done, since erasing an entry during the walk would
    // invalidate the iterator in use. A watcher last heard at second 100 is kept by a check at 130
    // and dropped by one at 131.
    for (const DeleteInfo_T& d : m_Delete) Remove(d.nCamType, d.nSock);
}

void StreamingClient::Streaming(int nCamType, const uint8_t* pFrame, int nSize, bool key) {
    if (!pFrame || nSize <= 0) return;
    std::lock_guard<std::mutex> lock(*m_Mutex);
    // The check covers the watchers of every camera, not just this one, and runs before the lookup
    // so that expired sockets get no further picture.
    PingCheck(oKarnMonoSec());
    // Stored even when nobody watches this camera, because Add sends this voltage to the next
    // watcher that joins.
    m_Header.SystemVoltage = oKarnVoltage(getSysStatus()->systemVoltage);
    auto it = m_Client.find(nCamType);
    if (it == m_Client.end()) return;
    m_Header.Size = nSize;
    m_Header.CamType = static_cast<uint8_t>(nCamType);
    bool ask_key = false;
    for (auto& w : it->second) {
        oKarnSender::FrameResult r = w.second.Sender->SendFrame(m_Header, pFrame, static_cast<size_t>(nSize), key);
        if (r == oKarnSender::FRAME_MISSED_ASK_KEY) ask_key = true;
    }
    // However many watchers missed the frame, the encoder is asked once, after the whole round.
    if (ask_key)
        if (ScaleEncodeoKarnHandler* encoder = Encoder(nCamType)) encoder->RequestKeyFrame();
}

void StreamingClient::Register(int nCamType, ScaleEncodeoKarnHandler* encoder) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    m_Encoders[nCamType] = encoder;
}

void StreamingClient::Unregister(int nCamType, ScaleEncodeoKarnHandler* encoder) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    auto it = m_Encoders.find(nCamType);
    // An encoder destroyed after its replacement has registered must not take the new entry with
    // it, hence the pointer comparison.
    if (it != m_Encoders.end() && it->second == encoder) m_Encoders.erase(it);
}

int StreamingClient::ChannelMask() {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    return (Encoder(kCamFront) ? kMaskFront : 0) | (Encoder(kCamRear) ? kMaskRear : 0);
}

bool StreamingClient::SendParameterSets(oKarnSender& sender, int32_t voltage) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    // The send stands to the left of && below, so the second camera's frame still goes out when
    // the first one failed. With no encoder registered the result is true.
    bool ok = true;
    for (int cam : {kCamFront, kCamRear})
        if (ScaleEncodeoKarnHandler* encoder = Encoder(cam)) ok = SendParameterSet(sender, encoder, voltage) && ok;
    return ok;
}

int StreamingClient::Watchers(int nCamType) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    auto it = m_Client.find(nCamType);
    return it == m_Client.end() ? 0 : static_cast<int>(it->second.size());
}

bool StreamingClient::Watches(int nCamType, int nSock) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    auto it = m_Client.find(nCamType);
    return it != m_Client.end() && it->second.count(nSock) != 0;
}

int StreamingClient::Enabled(int nCamType) {
    std::lock_guard<std::mutex> lock(*m_Mutex);
    ScaleEncodeoKarnHandler* encoder = Encoder(nCamType);
    return encoder ? encoder->m_Enable.load() : -1;
}
