/*
 * Drives one loopback TCP connection for a phone that speaks plain texts. Exchange and Alive are
 * built on Send and Read, and all of them share m_Fd, which is -1 while there is no connection. A
 * text carries no length or end mark, so a reply is whatever one recv returns. The two free
 * functions work on text alone and need no connection.
 */
#include "legacy_phone_client.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LegacyPhone::~LegacyPhone() { Close(); }

bool LegacyPhone::Connect(int port) {
    Close();
    m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Fd < 0) return false;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(m_Fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    return true;
}

void LegacyPhone::Close() {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
}

bool LegacyPhone::Send(const std::string& text) {
    if (m_Fd < 0) return false;
    // A partial write counts as failure. MSG_NOSIGNAL makes a closed peer an error here instead of
    // a SIGPIPE that would end the process.
    return send(m_Fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool LegacyPhone::Read(std::string* out, int timeout_ms) {
    out->clear();
    if (m_Fd < 0) return false;
    struct pollfd p = {m_Fd, POLLIN, 0};
    int rc;
    do rc = poll(&p, 1, timeout_ms);
    while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
    char buf[4096];
    const ssize_t n = recv(m_Fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\0') out->push_back(buf[i]);
    return true;
}

std::vector<std::string> LegacyPhone::Exchange(const std::string& text, bool ack, int silence_ms) {
    std::vector<std::string> replies;
    if (!Send(text)) return replies;
    std::string reply;
    // The silence limit starts anew with each reply, so a steady sender keeps the loop going. A
    // closed connection ends it as well.
    while (Read(&reply, silence_ms)) {
        replies.push_back(reply);
        if (ack && legacy_is_list_item(reply) && !Send("CMD_NEXTFILE")) break;
    }
    return replies;
}

bool LegacyPhone::Alive(int timeout_ms) {
    if (!Send("CMD_HEART")) return false;
    std::string reply;
    // Searches the whole reply, since one read may hold other text before the answer.
    return Read(&reply, timeout_ms) && reply.find("CMD_ALIVE") != std::string::npos;
}

std::string legacy_unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The pair is tested first and consumed whole, so \\x41 becomes the four characters \x41,
        // while \x41 alone becomes the letter A.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x' &&
                   isxdigit(static_cast<unsigned char>(text[i + 2])) &&
                   isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            // Three here and one from the loop step pass the four characters of the escape.
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool legacy_is_list_item(const std::string& reply) {
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    return reply.rfind("CMD_GETCAMFILENAME:", 0) == 0 || reply.rfind("CMD_ACK_GET_GPS_LIST:", 0) == 0;
}
