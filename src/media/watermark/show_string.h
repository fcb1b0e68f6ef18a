#pragma once
// ASCII text drawn straight into an NV12 frame (luma plane of width x height bytes, then
// the interleaved chroma plane) with the 16 x 20 font, characters 16 pixels apart. Text is
// light (luma 160) where the picture under a character's corner is dark (luma 1 to 49), and
// dark (luma 16) elsewhere. A character that is not printable or whose box does not fit
// inside the frame is skipped, and the pen still moves on.

void show_string(const char* str, int size, int x_pos, int y_pos, int width, int height,
                 void* dstbuf);
