#pragma once
// Settings of the library's forward-collision analysis, kept for the library's life; the
// host reads them back.

// The two calibration lines (rows of the analysed frame).
void dpp_adas_set_calibrate_line(int top, int bottom);
// The region of interest in pixels of the analysed frame.
void dpp_adas_set_roi(int x, int y, int w, int h);

void dpp_host_calibrate_line(int* top, int* bottom);
void dpp_host_roi(int* x, int* y, int* w, int* h);
void dpp_host_adas_reset();
