#pragma once
// The synthetic camera on the image processor: a main path and a self path, which render
// the same scene at their own sizes, with the frame metadata of the scenario table.

#include "camhal/CamHwItf.h"

class CamIspDevHwItf : public CamHwItf {
public:
    explicit CamIspDevHwItf(rk_isp_dev_info* isp);

protected:
    // Grants what was asked, each side capped at 4096.
    bool formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                       unsigned int fps, frm_info_t& result) override;
};
