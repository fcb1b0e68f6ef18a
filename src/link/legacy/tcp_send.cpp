/*
 * Sends replies, waits for answers and takes requests apart for the older layer's handlers,
 * keeping no state between calls. A transfer tries the socket call first and falls back to plain
 * write or read when the descriptor is not a socket. The argument helpers give a fallback value or
 * false when the text is too short or has no number.
 */
#include "link/legacy/tcp_send.h"

#include "board/clock.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kAnswerWaitMs = 10000;
constexpr const char* kCard = "/mnt/sdcard/";
constexpr size_t kCardLen = 12;
constexpr long long kNumberCap = 2147483647;

// Waits until fd is readable: true, or false on time-out or failure.
bool readable(int fd, int virtual_ms) {
    // Rounded up to whole milliseconds, so a short wait does not become 0, which would make poll
    // return at once.
    const int64_t host_ms = (board_host_ns(static_cast<int64_t>(virtual_ms) * 1000000) + 999999) / 1000000;
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        const int rc = poll(&p, 1, static_cast<int>(host_ms));
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}
}  // namespace

bool tcp_reply(int fd, const void* data, size_t len) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, len);
    return n >= 0 && static_cast<size_t>(n) == len;
}

void tcp_reply_text(int fd, const char* text) {
    if (!tcp_reply(fd, text, strlen(text))) printf("write fail!\r\n");
}

int tcp_read_answer(int fd, char* buf, size_t size) {
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    if (!readable(fd, kAnswerWaitMs)) return -1;
    ssize_t n = recv(fd, buf, size - 1, 0);
    if (n < 0 && errno == ENOTSOCK) n = read(fd, buf, size - 1);
    if (n <= 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return static_cast<int>(n);
}

// Byte order decides: "CMD_NEXTFILE" itself passes, while "" and "CMD_CANCEL" sort before it and
// are refused.
bool tcp_answer_accepts(const char* answer) { return strcmp(answer, "CMD_NEXTFILE") >= 0; }

const char* tcp_arg_after(const char* text, size_t n) {
    // strnlen stops after n bytes, so a short text is not read past its end.
    if (!text || strnlen(text, n) < n) return "";
    return text + n;
}

bool tcp_parse_number(const char* text, int* out) {
    if (!text) return false;
    size_t i = 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    long long value = 0;
    int digits = 0;
    for (; isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits)
        if (value <= kNumberCap) value = value * 10 + (text[i] - '0');
    if (digits == 0) return false;
    // Too long a number saturates, so that the callers' range checks refuse it.
    if (value > kNumberCap) value = kNumberCap;
    *out = static_cast<int>(negative ? -value : value);
    return true;
}

const char* tcp_shown_folder(const char* folder) {
    if (!folder) return "NULL";
    return strncmp(folder, kCard, kCardLen) == 0 ? folder + kCardLen : folder;
}
