#pragma once
// What the older command layer's handlers share: one reply written to the phone, the
// phone's answer to a list item read with a bound, and the arguments of a request read
// only within its text.

#include <cstddef>

// Writes len bytes as one reply (without SIGPIPE). True when all were written.
bool tcp_reply(int fd, const void* data, size_t len);
// A text reply without its terminator; a failed write prints "write fail!\r".
void tcp_reply_text(int fd, const char* text);

// Reads the phone's answer (at most size - 1 bytes, terminated), waiting up to 10 s of the
// program's clock: the bytes read, or -1 when none came, the read failed or the phone left.
int tcp_read_answer(int fd, char* buf, size_t size);
// True when a list item's answer accepts it: not less than "CMD_NEXTFILE" in byte order.
bool tcp_answer_accepts(const char* answer);

// The text after its first n characters; "" when the text is not that long.
const char* tcp_arg_after(const char* text, size_t n);
// A decimal number at the start of text (a sign, then digits; whatever follows is left):
// true with *out set (saturated to the int range), false when text does not begin with one.
bool tcp_parse_number(const char* text, int* out);

// A folder path as replies show it: without the card's "/mnt/sdcard/", "NULL" for none.
const char* tcp_shown_folder(const char* folder);
