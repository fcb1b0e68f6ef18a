/*
 * Copies, cuts and parses C strings within explicit sizes. The number readers share number_at,
 * which copies a field into a small buffer before parsing it. The functions that fill a caller's
 * buffer from a source clear it first, so the terminator comes from that clearing;
 * StringRandomCode is the exception and writes none. StringDup and StringAlloc hand over heap
 * memory that the caller gives back through StringFree.
 */
#include "link/okarn/lib/LibString.h"

#include "board/clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {
constexpr int kNumberMax = 19;

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
// Unlike is_blank, a tab is not in this set, so StringCopyChunk copies "ab\tc d" as "ab\tc".
bool ends_chunk(char c) { return c == ' ' || c == '\b' || c == '\f' || c == '\r' || c == '\n'; }

// The number in a field of the text, which never reaches past the text's own end.
int number_at(const char* p, int start_pos, int len, int base) {
    if (!p || start_pos < 0 || len < 1 || len > kNumberMax) return 0;
    char field[kNumberMax + 1];
    const size_t start = static_cast<size_t>(start_pos);
    // Measuring from p rather than from p + start_pos keeps the read inside a text shorter than
    // start_pos. For "20240131" with start 4 and length 2, avail is 6, n is 2 and the field "01"
    // gives 1.
    const size_t avail = strnlen(p, start + static_cast<size_t>(len));
    if (avail <= start) return 0;
    const size_t n = avail - start;
    memcpy(field, p + start, n);
    field[n] = '\0';
    return static_cast<int>(strtoll(field, nullptr, base));
}
}  // namespace

char* StringDup(const char* str) {
    if (!str) return nullptr;
    const size_t n = strlen(str);
    char* copy = static_cast<char*>(calloc(n + 1, 1));
    if (copy) memcpy(copy, str, n);
    return copy;
}

void StringFree(char* str) { free(str); }

char* StringAlloc(const char* format, ...) {
    if (!format) return nullptr;
    va_list args;
    va_start(args, format);
    char* out = nullptr;
    const int n = vasprintf(&out, format, args);
    va_end(args);
    // After a failed vasprintf the value of out is not to be relied on, so null is returned
    // instead.
    return n < 0 ? nullptr : out;
}

int StringConvert(const char* p, int start_pos, int len) { return number_at(p, start_pos, len, 10); }
int ATOI_POS(const char* p, int start_pos, int len) { return number_at(p, start_pos, len, 10); }
int AXTOI_POS(const char* p, int start_pos, int len) { return number_at(p, start_pos, len, 16); }

int StringSplit(const char* src, int src_length, char* dst, int dst_size, char token, int index) {
    if (!dst || dst_size < 1) return -1;
    memset(dst, 0, static_cast<size_t>(dst_size));
    if (!src || src_length < 0 || index < 0) return 0;
    const size_t len = strnlen(src, static_cast<size_t>(src_length));
    size_t start = 0;
    // Each pass moves start just behind the next separator. With "a,,b" and index 2, start goes 0,
    // 2, 3 and the field is "b"; index 1 gives an empty field, whose result 0 equals that of a
    // missing one.
    for (int field = 0; field < index; ++field) {
        const void* sep = memchr(src + start, token, len - start);
        if (!sep) return 0;
        start = static_cast<size_t>(static_cast<const char*>(sep) - src) + 1;
    }
    const void* sep = memchr(src + start, token, len - start);
    const size_t end = sep ? static_cast<size_t>(static_cast<const char*>(sep) - src) : len;
    const size_t n = end - start;
    if (n > static_cast<size_t>(dst_size - 1)) return -1;
    memcpy(dst, src + start, n);
    return static_cast<int>(n);
}

int StringRandomCode(char* buffer, int max_size) {
    if (!buffer || max_size < 2) return 0;
    std::minstd_rand gen(static_cast<unsigned>(board_time(nullptr)));
    // With max_size 8 the remainder is 0 to 6 and the length 1 to 7. The guard above also keeps
    // the divisor from being 0.
    const int len = static_cast<int>(gen() % static_cast<unsigned>(max_size - 1)) + 1;
    for (int i = 0; i < len; ++i) {
        switch (gen() % 3) {
        case 0: buffer[i] = static_cast<char>('a' + gen() % 26); break;
        case 1: buffer[i] = static_cast<char>('0' + gen() % 10); break;
        default: buffer[i] = static_cast<char>('A' + gen() % 26); break;
        }
    }
    return len;
}

int StringCopy(char* dst, int dst_size, const char* src, int src_len) {
    if (!dst || dst_size < 1) return 0;
    memset(dst, 0, static_cast<size_t>(dst_size));
    if (!src || src_len <= 0) return 0;
    size_t n = strnlen(src, static_cast<size_t>(src_len));
    if (n > static_cast<size_t>(dst_size - 1)) n = static_cast<size_t>(dst_size - 1);
    memcpy(dst, src, n);
    return static_cast<int>(n);
}

int StringCopy(char* dst, int dst_size, const char* src) {
    // A null src passes length 0, and the other overload still clears dst.
    return StringCopy(dst, dst_size, src, src ? static_cast<int>(strnlen(src, 0x7fffffff)) : 0);
}

int StringTrimLeft(char* str) {
    if (!str) return 0;
    size_t len = strlen(str), skip = 0;
    while (skip < len && is_blank(str[skip])) ++skip;
    // The ranges overlap, hence memmove; the extra byte is the terminator. For "  ab", 3 bytes
    // move.
    memmove(str, str + skip, len - skip + 1);
    return static_cast<int>(len - skip);
}

int StringTrimRight(char* str) {
    if (!str) return 0;
    size_t len = strlen(str);
    while (len > 0 && is_blank(str[len - 1])) str[--len] = '\0';
    return static_cast<int>(len);
}

void StringTrim(char* str) {
    // Trimming the right end first leaves fewer bytes for the left trim to move.
    StringTrimRight(str);
    StringTrimLeft(str);
}

void StringCopyChunk(const char* sSrc, char* sDst, int nDstSize) {
    if (!sDst || nDstSize < 1) return;
    memset(sDst, 0, static_cast<size_t>(nDstSize));
    if (!sSrc || !*sSrc || nDstSize < 2) return;
    int i = 0;
    while (i < nDstSize - 1 && sSrc[i] && !ends_chunk(sSrc[i])) {
        sDst[i] = sSrc[i];
        ++i;
    }
}
