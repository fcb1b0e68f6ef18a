#pragma once
// The synthetic USB camera: one main path. Its format trial grants the format set with
// camhal_host_set_usb_format; its path renders YUYV or NV12 (compressed streams are not
// synthesised and their preparation fails).

#include "camhal/CamHwItf.h"

class CamUSBDevHwItf : public CamHwItf {
public:
    explicit CamUSBDevHwItf(rk_cam_video_node* node = nullptr);

protected:
    bool formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                       unsigned int fps, frm_info_t& result) override;
};
