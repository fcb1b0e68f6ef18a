/*
 * Formats one message from printf-style arguments and writes it to standard output or standard
 * error.
 */
#include "mpp/mpp_types.h"

#include <cstdarg>
#include <cstdio>

namespace {
void vlog(FILE* out, const char* tag, const char* fmt, va_list ap) {
    if (tag) std::fprintf(out, "%s: ", tag);
    std::vfprintf(out, fmt, ap);
    // Flushed per message, so nothing stays in the stream's buffer if the process dies.
    std::fflush(out);
}
}  // namespace

void _mpp_log(const char* tag, const char* fmt, const char* caller, ...) {
    va_list ap;
    va_start(ap, caller);
    vlog(stdout, tag, fmt, ap);
    va_end(ap);
}

void _mpp_err(const char* tag, const char* fmt, const char* caller, ...) {
    va_list ap;
    va_start(ap, caller);
    vlog(stderr, tag, fmt, ap);
    va_end(ap);
}
