#pragma once
// The phone link's console log: lines stamped with the local time, written whole under one
// lock so that lines of different threads never mix.

// "<hh:mm:ss.mmm> " and the message (cut at 512 bytes), which brings its own newline.
void Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "<hh:mm:ss> " and the message (cut at 256 bytes) by type: 0 plain with a newline; 1 to 3
// "[INFO] " and the message padded with dots to 60 characters (cut there), then
// "[SUCCEED]", "[FAILED]" or "[OK]" and a newline; 4 "[ERROR] ", 5 "[WARN] ", 6 "[INFO] "
// before the message; any other type the message alone.
void Print(int type, const char* msg, ...) __attribute__((format(printf, 2, 3)));

// A bundle text: fields separated by byte 8 and lines by byte 12, each field quoted, each
// line numbered, between two rules.
void PrintBundle(const char* text);
