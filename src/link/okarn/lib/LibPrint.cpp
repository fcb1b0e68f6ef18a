/*
 * Formats log lines in memory and hands each finished one to a single writer. Both Print forms
 * take the time, expand their arguments into a bounded string and put the stamp in front;
 * PrintBundle builds its whole table before writing. Since emit alone takes the lock, formatting
 * runs in parallel and a table comes out in one piece.
 */
#include "link/okarn/lib/LibPrint.h"

#include "link/okarn/lib/LibTime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {
constexpr size_t kMessageMax = 512;
constexpr size_t kTypedMax = 256;
constexpr size_t kPadTo = 60;
constexpr size_t kFieldMax = 999;
constexpr char kFieldSep = 8;
constexpr char kLineSep = 12;

std::mutex& print_mutex() {
    static std::mutex m;   // the log's lock, alive for every caller to the end
    return m;
}

void emit(const std::string& line) {
    std::lock_guard<std::mutex> lock(print_mutex());
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

std::string format_cut(size_t size, const char* fmt, va_list ap) {
    std::string out(size, '\0');
    int n = vsnprintf(&out[0], size, fmt, ap);
    // vsnprintf returns the length it wanted, not what it wrote. With size 256, a 300-character
    // message gives n = 300 and is cut to 255, the last byte having held the terminator; a
    // 10-character one gives 10, and an error gives an empty string.
    out.resize(n < 0 ? 0 : (static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1));
    return out;
}

std::string padded(const std::string& msg) {
    // A text of 4 characters gets 56 dots and one of 70 loses its last 10, so the result tags line
    // up in one column.
    std::string body = msg.substr(0, kPadTo);
    body.append(kPadTo - body.size(), '.');
    return body;
}
}  // namespace

void Print(const char* fmt, ...) {
    TimeStamp_T ts;
    GetTime(&ts);
    va_list ap;
    va_start(ap, fmt);
    std::string msg = format_cut(kMessageMax, fmt, ap);
    va_end(ap);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "<%02d:%02d:%02d.%03d> ", ts.hr, ts.mi, ts.sc, ts.ms);
    emit(stamp + msg);
}

void Print(int type, const char* msg, ...) {
    TimeStamp_T ts;
    GetTime(&ts);
    va_list ap;
    va_start(ap, msg);
    std::string text = format_cut(kTypedMax, msg, ap);
    va_end(ap);
    char stamp[24];
    snprintf(stamp, sizeof stamp, "<%02d:%02d:%02d> ", ts.hr, ts.mi, ts.sc);
    std::string line = stamp;
    switch (type) {
        case 0: line += text + "\n"; break;
        case 1: line += "[INFO] " + padded(text) + "[SUCCEED]\n"; break;
        case 2: line += "[INFO] " + padded(text) + "[FAILED]\n"; break;
        case 3: line += "[INFO] " + padded(text) + "[OK]\n"; break;
        case 4: line += "[ERROR] " + text; break;
        case 5: line += "[WARN] " + text; break;
        case 6: line += "[INFO] " + text; break;
        default: line += text; break;
    }
    emit(line);
}

void PrintBundle(const char* text) {
    std::string out = "============== Bundle String ==============\n";
    const std::string all = text ? text : "";
    size_t pos = 0;
    // The text a, byte 8, b, byte 12, c prints [0] "a" "b" and then [1] "c". A line separator at
    // the very end adds no row, but a field separator at the end of a row adds an empty quoted
    // field.
    for (int line = 0; pos < all.size(); ++line) {
        size_t end = all.find(kLineSep, pos);
        if (end == std::string::npos) end = all.size();
        const std::string row = all.substr(pos, end - pos);
        out += "[" + std::to_string(line) + "] ";
        size_t f = 0;
        for (;;) {
            size_t fe = row.find(kFieldSep, f);
            const bool last = fe == std::string::npos;
            const std::string field = row.substr(f, (last ? row.size() : fe) - f).substr(0, kFieldMax);
            out += "\"" + field + "\"" + (last ? "\n" : " ");
            if (last) break;
            f = fe + 1;
        }
        pos = end + 1;
    }
    out += "===========================================\n";
    emit(out);
}
