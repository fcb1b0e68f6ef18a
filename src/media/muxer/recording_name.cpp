#include "media/muxer/recording_name.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {
constexpr size_t kStampLength = 15;   // YYYYMMDD-HHMMSS

bool digits(const std::string& s, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
        if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

int number(const std::string& s, size_t from, size_t count) { return std::stoi(s.substr(from, count)); }
}  // namespace

int recording_name_next_second(const std::string& path, std::string* out) {
    size_t slash = path.rfind('/');
    size_t at = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() < at + kStampLength || !digits(path, at, 8) || path[at + 8] != '-' || !digits(path, at + 9, 6))
        return -1;
    struct tm t = {};
    t.tm_year = number(path, at, 4) - 1900;
    t.tm_mon = number(path, at + 4, 2) - 1;
    t.tm_mday = number(path, at + 6, 2);
    t.tm_hour = number(path, at + 9, 2);
    t.tm_min = number(path, at + 11, 2);
    t.tm_sec = number(path, at + 13, 2) + 1;
    // The stamp is local time; moving it on in UTC arithmetic keeps it free of the zone's
    // rules (a stamp is a label here, not an instant).
    time_t moved = timegm(&t);
    if (moved == static_cast<time_t>(-1)) return -1;
    struct tm n;
    if (!gmtime_r(&moved, &n) || n.tm_year + 1900 > 9999) return -1;
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, n.tm_hour,
             n.tm_min, n.tm_sec);
    *out = path.substr(0, at) + stamp + path.substr(at + kStampLength);
    return 0;
}
