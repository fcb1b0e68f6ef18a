/*
 * Keeps the calibration lines and the region of interest in globals under one mutex, so that a
 * reader gets values from a single set call and never a mix of two. Values are stored as given,
 * without a range check.
 */
#include "dpp/dpp_adas.h"

#include <mutex>

namespace {
std::mutex g_Mutex;
int g_Line[2] = {0, 0};
int g_Roi[4] = {0, 0, 0, 0};
}  // namespace

void dpp_adas_set_calibrate_line(int top, int bottom) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Line[0] = top;
    g_Line[1] = bottom;
}

void dpp_adas_set_roi(int x, int y, int w, int h) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Roi[0] = x;
    g_Roi[1] = y;
    g_Roi[2] = w;
    g_Roi[3] = h;
}

void dpp_host_calibrate_line(int* top, int* bottom) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Each output pointer may be null, for a caller that wants only some of the values.
    if (top) *top = g_Line[0];
    if (bottom) *bottom = g_Line[1];
}

void dpp_host_roi(int* x, int* y, int* w, int* h) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (x) *x = g_Roi[0];
    if (y) *y = g_Roi[1];
    if (w) *w = g_Roi[2];
    if (h) *h = g_Roi[3];
}

void dpp_host_adas_reset() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Line[0] = g_Line[1] = 0;
    g_Roi[0] = g_Roi[1] = g_Roi[2] = g_Roi[3] = 0;
}
