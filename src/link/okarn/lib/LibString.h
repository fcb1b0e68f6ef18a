#pragma once
// Text helpers of the phone link's library: trimming blanks, a hexadecimal field read, and
// the copy of a text's first word. Texts are NUL-terminated; each call reads and writes only
// within the sizes it is given.

// Removes leading blanks (space, newline, tab, carriage return), moving the rest forward.
// The new length.
int StringTrimLeft(char* str);
// Removes trailing blanks. The new length.
int StringTrimRight(char* str);
// Trims the right end, then the left.
void StringTrim(char* str);

// The hexadecimal number in the len characters at p + start_pos (reading stops at the first
// character that is not a hex digit). len must be 1 to 19; anything else answers 0.
int AXTOI_POS(const char* p, int start_pos, int len);

// Clears nDstSize bytes of sDst and copies sSrc up to, not including, the first space,
// backspace, form feed, carriage return or newline, at most nDstSize - 1 characters. An
// empty source or an nDstSize below 2 copies nothing.
void StringCopyChunk(const char* sSrc, char* sDst, int nDstSize);
