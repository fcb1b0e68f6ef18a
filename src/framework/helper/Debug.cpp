/*
 * Formats a coloured line into a stack buffer and writes it to standard output past the stdio
 * buffer. The Print overloads differ only in the escape they build; Emit adds the text and the
 * reset, and write_line does the output. The two time helpers at the end work on their own and
 * serve log stamps and interval measuring.
 */
#include "framework/helper/Debug.h"

#include "board/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
constexpr char kReset[] = "\33[0m";
constexpr size_t kResetLen = sizeof(kReset) - 1;

int colour_code(int colour, int base) { return (colour >= 0 && colour <= 7) ? base + colour : base + 9; }

// Earlier printf output of the process must come out before the line, and the line itself
// must be one write: the stdio lock orders us with other stdio users.
void write_line(const char* buf, size_t len) {
    flockfile(stdout);
    fflush(stdout);
    size_t done = 0;
    // write may take only part of the line, so the rest is sent again; an error other than an
    // interruption drops what remains.
    while (done < len) {
        ssize_t n = write(STDOUT_FILENO, buf + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    funlockfile(stdout);
}
}  // namespace

int CDebug::Emit(const char* escape, const char* format, va_list ap) {
    char buf[kLineSize];
    size_t len = escape ? strlen(escape) : 0;
    if (len) memcpy(buf, escape, len);
    // Room is kept for the reset escape and the terminator, so a cut line still resets.
    size_t room = sizeof(buf) - len - (escape ? kResetLen : 0);
    int n = vsnprintf(buf + len, room, format, ap);
    // vsnprintf returns the length the full text would have had, so n at or above room means a
    // cut. With a 10-byte escape room is 2034: at most 2033 text bytes and 4 of reset make 2047,
    // leaving the last byte for the terminator.
    if (n > 0) len += (static_cast<size_t>(n) < room) ? static_cast<size_t>(n) : room - 1;
    if (escape) {
        memcpy(buf + len, kReset, kResetLen);
        len += kResetLen;
    }
    buf[len] = '\0';
    write_line(buf, len);
    return static_cast<int>(len);
}

int CDebug::Print(int bold, int foreground, int background, const char* format, ...) {
    char escape[32];
    snprintf(escape, sizeof(escape), "\33[%d;%02d;%02dm", bold ? 1 : 22, colour_code(foreground, 30),
             colour_code(background, 40));
    va_list ap;
    va_start(ap, format);
    int n = Emit(escape, format, ap);
    va_end(ap);
    return n;
}

int CDebug::Print(int foreground, int background, const char* format, ...) {
    char escape[32];
    snprintf(escape, sizeof(escape), "\33[%02d;%02dm", colour_code(foreground, 30),
             colour_code(background, 40));
    va_list ap;
    va_start(ap, format);
    int n = Emit(escape, format, ap);
    va_end(ap);
    return n;
}

int CDebug::Print(int foreground, const char* format, ...) {
    char escape[32];
    snprintf(escape, sizeof(escape), "\33[%02dm", colour_code(foreground, 30));
    va_list ap;
    va_start(ap, format);
    int n = Emit(escape, format, ap);
    va_end(ap);
    return n;
}

int CDebug::Print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = Emit(nullptr, format, ap);
    va_end(ap);
    return n;
}

unsigned getMTimeStamp() {
    struct timeval tv;
    board_gettimeofday(&tv);
    // 1234 s and 567890 us give 234567.
    return static_cast<unsigned>((tv.tv_sec % 1000) * 1000 + tv.tv_usec / 1000);
}

unsigned getMDiff(unsigned start_ts, unsigned end_ts) {
    // From 999990 to 15 the result is 15 + 1000000 - 999990 = 25. A span of 1,000 seconds or more
    // looks like a shorter one.
    return end_ts >= start_ts ? end_ts - start_ts : end_ts + 1000000 - start_ts;
}
