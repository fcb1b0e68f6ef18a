#pragma once
// The picture operation behind every scaler call: a source rectangle of one picture into a
// destination rectangle of another, turned clockwise and optionally mirrored, nearest-neighbour.
// Pictures are memory the caller keeps alive for the call.

#include <cstddef>
#include <cstdint>

struct RgaPicture {
    uint8_t* addr = nullptr;
    size_t size = 0;      // bytes reachable at addr
    int w = 0, h = 0;     // picture size
    int vir_w = 0, vir_h = 0;
    int fmt = -1;
};

struct RgaRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// 0, or -1 when a format is unknown, the two formats cannot convert, a rotation is not a
// right angle, or a rectangle or picture does not fit its memory.
int rga_blit(const RgaPicture& src, const RgaRect& srect, const RgaPicture& dst,
             const RgaRect& drect, int rotate, bool mirror);

// Bytes a picture of vir_w x vir_h needs in a format; 0 for an unknown format.
size_t rga_picture_bytes(int fmt, int vir_w, int vir_h);
