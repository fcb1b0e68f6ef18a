#pragma once
// The debug overlay: twelve lines of the image processor's tuning values (and, when given,
// the noise and sharpness words) drawn with the 16 x 20 font into an NV12 frame, at x 50
// from y 130 on, 20 rows apart. The frame rate comes from the time stamps of the frames
// drawn on, one series for the process; only one thread draws. Glyphs that do not fit the
// frame are left out.

#include "camhal/cam_metadata.h"
#include "dpp/dpp_types.h"

// meta must hold the driver record (metedata_drv); noise (three words) and sharpness may
// be null. 0.
int show_video_mark(int width, int height, void* frame, const HAL_Buffer_MetaData* meta,
                    const unsigned int* noise, const dpp_sharpness* sharpness);

// Forgets the previous frame's time stamp, so that the next rate reads 0 (a new series).
void show_video_mark_reset();
