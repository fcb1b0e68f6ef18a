#pragma once
// The rear analogue camera on the CIF port: opens the HAL's CIF device and negotiates the
// frame format, builds the units behind its main path (display, recorder in record mode,
// phone preview; all behind the mirror unit when the rear mirror is on), starts the path
// and tears it all down again.
// Callers: cif_video_init from the camera list under its write lock; the others from the
// camera's own thread, in the order path, start, deinit (deinit also after a failed step).

#include "camera/video_record.h"

// Opens the device at video_num and negotiates width x height at fps; the negotiated size
// (with the requested rate) becomes the stored rear resolution. 0 or -1.
int cif_video_init(Video* video, int video_num, unsigned int width, unsigned int height, unsigned int fps);
// The allocator, the main path (4 buffers) and its units. 0 or -1; what was built stays.
int cif_video_path(Video* video);
// The frame rate and the mirror setting, then the main path started. 0 or -1.
int cif_video_start(Video* video);
void vexmora_cif_video_quality(Video* video);
// Detaches and stops what cif_video_path built (only what exists).
void cif_video_path_deinit(Video* video);
// cif_video_path_deinit, then the device's de-initialisation.
void cif_video_deinit(Video* video);
