#pragma once
// The phone-preview encoder of one camera: the phone link scales and encodes the camera's
// frames for a watching phone while m_Enable is non-zero. The camera list owns one per ISP
// and CIF camera (made through camera_link_hooks.h); the phone-preview unit hands it every
// frame from the camera's frame thread. Init and destruction run on the camera list's
// threads; m_Enable is polled from the frame thread.

#include "media/media_config.h"

#include <atomic>
#include <sys/time.h>

class PhonePreviewEncoder {
public:
    virtual ~PhonePreviewEncoder() = default;

    // Prepares scaling and encoding for the source described by config (its format and
    // size); the camera list ignores the result.
    virtual int Init(MediaConfig config) = 0;
    // One frame: its ION share descriptor, source format and size, capture time, and the
    // alignment of its line stride and plane height.
    virtual void Process(int fd, const VideoConfig& src, const struct timeval& time, int w_align, int h_align) = 0;

    std::atomic<int> m_Enable{0};   // non-zero while a phone watches this camera
};
