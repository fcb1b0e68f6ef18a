#pragma once
// The front camera on the image processor: opens the ISP device, fixes the formats of its
// main path (the recording picture, capped at the ISP maximum) and self path (640 x 360 for
// driver assistance), keeps the sensor's own flip as the process found it, prepares both
// paths with 5 ION buffers each, starts them with the start-time picture settings and
// closes the camera again. Which units hang on the paths is the graph policy's.
// Callers: isp_video_init from the camera list under its write lock; the others from the
// camera's own thread, in the order path, start, deinit.

#include "camera/video_record.h"

// Opens the device for the record (num: the device id, for messages) and fixes both path
// formats from the requested size and rate. 0 or -1; what was made stays in video->hal.
int isp_video_init(Video* video, int num, unsigned int width, unsigned int height, unsigned int fps);
// The buffer allocator, then the main and the self path. 0 or -1.
int isp_video_path(Video* video);
int isp_video_path_mp(Video* video);
int isp_video_path_sp(Video* video);
// The start-time picture settings, then both paths started. 0 or -1.
int isp_video_start(Video* video);
// The frame rate of every ISP camera from the front resolution setting and brightness
// level 1; the brightness call's result.
int vexmora_isp_video_quality(Video* video);
// Takes the graph down, stops the paths and de-initialises the device; the objects stay
// in video->hal.
void isp_video_deinit(Video* video);
