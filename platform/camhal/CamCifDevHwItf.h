#pragma once
// The synthetic rear camera on the CIF port: one main path in NV12, without ISP metadata.
// Its format trial grants what was asked, or the size and rate set with
// camhal_host_set_cif_format.

#include "camhal/CamHwItf.h"

class CamCifDevHwItf : public CamHwItf {
public:
    explicit CamCifDevHwItf(rk_cif_dev_info* info = nullptr);

protected:
    bool formatGranted(unsigned int width, unsigned int height, RK_FRMAE_FORMAT fmt,
                       unsigned int fps, frm_info_t& result) override;
};
