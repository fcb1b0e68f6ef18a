#pragma once
// The USB camera source: opens a USB video-class camera through the HAL's USB device,
// negotiates its frame format (MJPEG asked; YUYV, MJPEG or H.264 granted), builds the graph
// of units that suits the granted format on the main path, starts and stops the path and
// takes the graph down again. Calls come in the order usb_video_init, usb_video_path,
// usb_video_start and finally usb_video_deinit, from the camera's own thread; the caller
// has created the camera's hal record and destroys it (with the units it still holds)
// after usb_video_deinit. A failed step leaves what it made in the hal record.

#include "camera/video_record.h"
#include "framework/parameter/parameter.h"

// Opens the device at video_num and negotiates width x height at fps. 0 or -1; a camera
// that sends H.264 opens only in record mode.
int usb_video_init(Video* video, int video_num, unsigned int width, unsigned int height, unsigned int fps);
// Builds the graph of the negotiated format. 0, or -1 at the first step that fails.
int usb_video_path(Video* video);
int usb_video_start(Video* video);
// Detaches the units the graph has (in reverse order), releases the phone-preview unit,
// stops the path, releases its buffers and de-initialises the device.
void usb_video_deinit(Video* video);
// The rear camera's stored resolution row; nothing else.
video_param* vexmora_usb_video_quality(Video* video);
