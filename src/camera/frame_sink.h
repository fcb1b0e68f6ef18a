#pragma once
// What the frame sink units share: the hand-over of one frame to the camera's recorder,
// the USB camera's YUYV conversion and MJPEG decoding, and the JPEG save of a photo.
// Callers: the units' own threads (the HAL's), one frame at a time per unit.

#include "camera/video_record.h"
#include "media/media_config.h"

#include <cstddef>
#include <sys/time.h>

// Hands one frame to the camera's recorder (mp4_encoding is set meanwhile, so that the
// camera's teardown waits for it). 0 when it was accepted, or when there is no recorder or
// the camera is ending; otherwise the recorder's non-zero result.
int h264_encode_process(Video* video, void* virt, int fd, void* handle, unsigned int size,
                        const struct timeval& time, PixelFormat fmt);
// YUYV 4:2:2 to NV12 (tight strides, chroma from the even rows), two pixels at a time over
// the whole row; the last column of an odd width is left as it is. The last argument is
// not used. 0.
int convert_yuyv(int width, int height, void* src, void* dst, int);
// Decodes one MJPEG picture of a USB camera into an NV12 buffer. 0 or -1.
int mjpg_decode(Video* video, void* src, unsigned int size, void* dst, int dstfd);
// Writes a JPEG picture of the camera as a photo file in the picture folder of its kind and
// ends the camera's shot. The bytes written, or -1 (also without a picture folder).
int video_record_save_jpeg(Video* video, void* src, unsigned int size);
