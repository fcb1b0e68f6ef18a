#pragma once
// The phone's side of the recorder's phone link, written from the wire format alone (it
// shares no code with the recorder, so that a framing fault on either side shows): connect
// to the recorder over TCP, send requests, and read the recorder's byte stream back as whole
// messages. Every integer on the wire is 32-bit little-endian; a message begins with a
// four-character tag that fixes how many bytes follow ("SDAT" frames carry their size).
// One thread per client.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PhoneClient {
public:
    struct Message {
        enum Kind { ACKS, NACK, PING, SCOK, SCHL, SCFG, EVNT, SDAT, UNKNOWN, CLOSED, TIMEOUT };
        Kind kind = TIMEOUT;
        int32_t a = 0, b = 0, c = 0;   // SCHL: a mask; SCFG: a id, b size, c value; EVNT: a msg, b, c
        uint8_t cam = 0;               // SDAT
        int32_t voltage = 0;           // SDAT
        std::vector<uint8_t> payload;  // SDAT
        uint8_t tag[4] = {0, 0, 0, 0};
    };

    PhoneClient() = default;
    ~PhoneClient();
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    // Connects to a loopback address (127.0.0.0/8 only) within timeout_ms. False otherwise.
    bool Connect(const std::string& host, int port, int timeout_ms);
    void Close();
    bool Connected() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }

    // Requests. False when the bytes could not all be written.
    bool SendRaw(const void* data, size_t len);
    bool SendTag(const char* tag);
    bool SendCam(const char* tag, uint8_t cam);           // "SVSS", "SCHN"
    bool SendGetConfig(int32_t id);                        // "GCFG"
    bool SendSetConfig(int32_t id, int32_t value);         // "SCFG" with 4 data bytes
    bool SendSetConfigData(int32_t id, int32_t length, const void* data, size_t size);

    // The next whole message, waiting at most timeout_ms for it; CLOSED once the recorder
    // ended the connection, TIMEOUT when nothing whole came in time.
    Message Read(int timeout_ms);
    // Reads until a message of one of the given kinds comes (returned) or the time runs out;
    // every other message passes through seen (when given).
    Message ReadUntil(std::initializer_list<Message::Kind> kinds, int timeout_ms, std::vector<Message>* seen = nullptr);

    // The phone-sim line of a message ("ACKS", "SCFG 200 4 0", "SDAT 3 1250 31", ...).
    static std::string Describe(const Message& m);

private:
    bool Fill(int timeout_ms);
    bool Parse(Message* m);

    int m_Fd = -1;
    std::vector<uint8_t> m_Buf;
    bool m_Eof = false;
};
