#include "link/okarn/lib/LibString.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kNumberMax = 19;

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool ends_chunk(char c) { return c == ' ' || c == '\b' || c == '\f' || c == '\r' || c == '\n'; }
}  // namespace

int StringTrimLeft(char* str) {
    if (!str) return 0;
    size_t len = strlen(str), skip = 0;
    while (skip < len && is_blank(str[skip])) ++skip;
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
    StringTrimRight(str);
    StringTrimLeft(str);
}

int AXTOI_POS(const char* p, int start_pos, int len) {
    if (!p || start_pos < 0 || len < 1 || len > kNumberMax) return 0;
    char field[kNumberMax + 1];
    // The field never reaches past the text's own end.
    const size_t start = static_cast<size_t>(start_pos);
    const size_t avail = strnlen(p, start + static_cast<size_t>(len));
    if (avail <= start) return 0;
    const size_t n = avail - start;
    memcpy(field, p + start, n);
    field[n] = '\0';
    return static_cast<int>(strtoll(field, nullptr, 16));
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
