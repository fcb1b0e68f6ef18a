#pragma once
// The length of a media file, read from its container without decoding.

#include <cstdint>

// 0 with *duration = the length in microseconds rounded to hundredths (+5,000) when the
// container knows it (all ones otherwise), or -1 when the file cannot be opened or probed.
// Prints the length as "path time length: hh:mm:ss.cc".
int get_file_duration(const char* file_path, uint64_t* duration);
