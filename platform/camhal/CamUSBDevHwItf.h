#pragma once
// The synthetic USB camera: one main path. Its format trial grants the size asked and the
// format set with camhal_host_set_usb_format; its path delivers the scene in that format:
// YUYV or NV12 pixels, MJPEG pictures (4:2:2) or H.264 access units (SPS and PPS before
// each IDR).

#include "camhal/CamHwItf.h"

class CamUSBDevHwItf : public CamHwItf {
public:
    explicit CamUSBDevHwItf(rk_cam_video_node* node = nullptr);

protected:
    bool formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                       unsigned int fps, frm_info_t& result) override;
};
