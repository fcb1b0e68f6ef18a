#pragma once
// Photos of a camera. The photo unit (NV12_MJPG) hands the frames of an armed shot to
// video_rga_photo_process on its own thread: each is scaled to the photo size by the RGA
// engine (a frame already at that size is used as it is, or copied first when it gets the
// photo stamp, so that units sharing it never see the stamp), stamped with the photo
// watermark and encoded to JPEG, one encoder per picture of a burst. The camera's save
// thread "video_photo_save" then writes the pictures through the file-system manager into
// the picture folder of the camera's type and ends the shot. The pictures-ready flag
// (photo.ready, under photo.mutex) hands the encoders from one side to the other: no frame
// is encoded while the pictures of a shot are being written, and the save thread writes
// only what a shot left for it. Every error of the frame taking ends the shot, so a camera
// always returns to PHOTO_END.
// Callers: video_photo_init and video_photo_exit on the camera's own thread, init before
// the photo unit gets frames and exit after it stopped getting them; the camera's
// watermark set up before init when photos are to be stamped.

#include "camera/video_record.h"

// The camera's photo encoders at the photo size (the photo setting for the ISP camera, the
// camera's own size otherwise; one encoder unless the ISP camera is in photo mode), its
// RGA handle and save thread. A USB MJPEG camera gets nothing (its frames are JPEG
// already). 0, or -1 with everything made released again.
int video_photo_init(Video* video);
// Ends the save thread and releases what video_photo_init made; the photo is idle after.
void video_photo_exit(Video* video);

// Pictures of the next shot: n (0 counts as 1), at most the encoders available.
void video_set_photo_user_num(Video* video, unsigned int n);
unsigned int video_get_photo_user_num(Video* video);
// A burst: the ISP camera in photo mode with more than one picture asked.
bool video_photo_is_continuous(Video* video);

// Takes one NV12 frame (share descriptor, size, address) for the current shot. 0, or the
// failing call's non-zero result (-1 without an encoder); the shot is ended on an error.
int video_rga_photo_process(Video* video, int src_fd, int src_w, int src_h, void* src_virt);

// Body of the save thread; arg is the camera's Video.
void* video_photo_save_pthread(void* arg);
