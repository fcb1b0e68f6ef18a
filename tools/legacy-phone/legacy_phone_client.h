#pragma once
// A phone of the older text protocol, for tools/legacy-phone and the tests: connects to a
// loopback port, sends each text as one write and takes each read as one reply (zero bytes
// left out). Knows only the texts of the protocol; links nothing of the recorder.

#include <string>
#include <vector>

class LegacyPhone {
public:
    LegacyPhone() = default;
    ~LegacyPhone();
    LegacyPhone(const LegacyPhone&) = delete;
    LegacyPhone& operator=(const LegacyPhone&) = delete;

    bool Connect(int port);
    void Close();
    bool Send(const std::string& text);
    // One read within timeout_ms (host time): true with its bytes, false on silence or close.
    bool Read(std::string* out, int timeout_ms);
    // Sends text, then collects every read until silence_ms pass without one. With ack, each
    // list item (a read beginning "CMD_GETCAMFILENAME:" or "CMD_ACK_GET_GPS_LIST:") is
    // answered with "CMD_NEXTFILE".
    std::vector<std::string> Exchange(const std::string& text, bool ack, int silence_ms);
    // Heartbeat: true when "CMD_ALIVE" comes back within timeout_ms.
    bool Alive(int timeout_ms);
    int fd() const { return m_Fd; }

private:
    int m_Fd = -1;
};

// A request as written on a command line: "\xNN" is the byte NN and "\\" a backslash; any
// other text stands as it is.
std::string legacy_unescape(const std::string& text);
// True when a reply is a list item the phone acknowledges.
bool legacy_is_list_item(const std::string& reply);
