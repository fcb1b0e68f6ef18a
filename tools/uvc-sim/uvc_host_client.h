#pragma once
// A USB host for the UVC gadget stand-in: connects to its socket (run/uvc-host under a root),
// sends the host's records (connect, disconnect, stream on and off, setup packets, data
// stages) and reads back answers and streamed frames, which may come in any order. Written
// from the record format (uvcgadget/uvc_host_wire.h) alone. One thread uses a client.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class UvcHostClient {
public:
    struct Answer {
        int32_t length = 0;            // negative: stalled
        std::vector<uint8_t> bytes;    // the first min(length, 60) bytes sent
        bool stalled() const { return length < 0; }
    };
    struct Frame {
        uint32_t fcc = 0;
        std::vector<uint8_t> bytes;
    };

    UvcHostClient() = default;
    ~UvcHostClient();
    UvcHostClient(const UvcHostClient&) = delete;
    UvcHostClient& operator=(const UvcHostClient&) = delete;

    // Connects to the socket path on the host. false when nothing listens there.
    bool Connect(const std::string& socket_path);
    void Close();
    bool connected() const { return m_Fd >= 0; }

    bool SendConnect();
    bool SendDisconnect();
    bool SendStreamOn();
    bool SendStreamOff();
    bool SendSetup(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint16_t length);
    // A data stage: length as the host claims it, bytes (at most 60) after it.
    bool SendData(int32_t length, const void* bytes, size_t size);
    // Any bytes as one record (for malformed ones).
    bool SendRaw(const void* bytes, size_t size);

    // Waits for the next answer (frames that come meanwhile are kept); false after timeout_ms
    // or when the connection ends.
    bool ReadAnswer(Answer* out, int timeout_ms);
    // Waits for the next whole frame.
    bool ReadFrame(Frame* out, int timeout_ms);
    // Reads what has arrived without waiting longer than timeout_ms; false once the
    // connection has ended.
    bool Pump(int timeout_ms);
    // True when the gadget side closed the connection within timeout_ms.
    bool WaitClosed(int timeout_ms);

    size_t frames_waiting() const { return m_Frames.size(); }

    // A class request to interface intf (0 control, 1 streaming) of an entity, with the control
    // selector cs, as hosts send them; SET_CUR (0x01) goes out host-to-device, every other
    // request device-to-host.
    bool Request(uint8_t request, uint8_t cs, uint8_t intf, uint8_t entity, uint16_t length, Answer* out,
                 int timeout_ms = 5000);
    // SET_CUR of a control and its data stage.
    bool SetCur(uint8_t cs, uint8_t intf, uint8_t entity, const void* bytes, int32_t length, int timeout_ms = 5000);

private:
    bool Send(const uint8_t* data, size_t size);
    bool Handle(const uint8_t* data, size_t size);

    int m_Fd = -1;
    std::deque<Answer> m_Answers;
    std::deque<Frame> m_Frames;
    Frame m_Partial;
    uint32_t m_PartialWant = 0;
    bool m_InFrame = false;
    std::vector<uint8_t> m_Buf;
};
