#pragma once
// Text helpers of the phone link's library: copies and formatted texts, number fields,
// splitting at a separator, random codes, trimming blanks and the copy of a text's first
// word. Texts are NUL-terminated; each call reads only within the text and the lengths it is
// given, and writes only within the sizes it is given.

// A new copy of str (zeroed beyond it), or null for null or when memory runs out.
char* StringDup(const char* str);
// Releases a text made by StringDup or StringAlloc; null is ignored.
void StringFree(char* str);
// A newly allocated formatted text, or null.
char* StringAlloc(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The decimal number in the len characters at p + start_pos (reading stops at the first
// character that is not a digit, and at the text's end). len must be 1 to 19; anything else
// answers 0. ATOI_POS is the same.
int StringConvert(const char* p, int start_pos, int len);
int ATOI_POS(const char* p, int start_pos, int len);
// The same in hexadecimal.
int AXTOI_POS(const char* p, int start_pos, int len);

// Clears dst_size bytes of dst and copies field number index (from 0) of the first
// src_length bytes of src (fewer when the text ends before), fields being separated by the
// character token (empty fields count). The field's length; 0 when src has fewer fields; -1
// (dst left empty) when the field has more than dst_size - 1 characters.
int StringSplit(const char* src, int src_length, char* dst, int dst_size, char token, int index);

// Fills 1 to max_size - 1 characters of buffer (the length at random), each at random a
// lower-case letter, a digit or an upper-case letter, without a terminator, from a
// generator seeded with the current second; the length. A max_size below 2 writes nothing
// and answers 0.
int StringRandomCode(char* buffer, int max_size);

// Clears dst_size bytes of dst and copies src_len characters of src (fewer when src ends
// before), at most dst_size - 1, so that dst stays terminated. The characters copied.
int StringCopy(char* dst, int dst_size, const char* src, int src_len);
int StringCopy(char* dst, int dst_size, const char* src);

// Removes leading blanks (space, newline, tab, carriage return), moving the rest forward.
// The new length.
int StringTrimLeft(char* str);
// Removes trailing blanks. The new length.
int StringTrimRight(char* str);
// Trims the right end, then the left.
void StringTrim(char* str);

// Clears nDstSize bytes of sDst and copies sSrc up to, not including, the first space,
// backspace, form feed, carriage return or newline, at most nDstSize - 1 characters. An
// empty source or an nDstSize below 2 copies nothing.
void StringCopyChunk(const char* sSrc, char* sDst, int nDstSize);
