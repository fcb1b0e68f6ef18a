// Rectangle helpers; right and bottom are exclusive.

#include "minigui/common.h"

#include <algorithm>

// Builds, tests and combines integer rectangles. A null pointer or a rectangle without width or
// height counts as empty, and the combining calls write empty results as all zeros, so callers can
// go by the BOOL alone.
void SetRect(RECT* rc, int left, int top, int right, int bottom) {
    if (rc) *rc = RECT{left, top, right, bottom};
}

void SetRectEmpty(RECT* rc) {
    if (rc) *rc = RECT{0, 0, 0, 0};
}

BOOL IsRectEmpty(const RECT* rc) {
    return !rc || rc->right <= rc->left || rc->bottom <= rc->top;
}

BOOL PtInRect(const RECT* rc, int x, int y) {
    return rc && x >= rc->left && x < rc->right && y >= rc->top && y < rc->bottom;
}

// Touching edges do not overlap: {0,0,10,10} and {10,0,20,10} give left 10 and right 10, hence
// FALSE and zeros.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) r = RECT{0, 0, 0, 0};
    *out = r;
    return !IsRectEmpty(&r);
}

// An empty input is skipped, so its zeros do not drag the union towards the origin.
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
    if (IsRectEmpty(a)) {
        *out = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    } else if (IsRectEmpty(b)) {
        *out = *a;
    } else {
        *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(out);
}

void OffsetRect(RECT* rc, int dx, int dy) {
    if (!rc) return;
    rc->left += dx;
    rc->right += dx;
    rc->top += dy;
    rc->bottom += dy;
}
