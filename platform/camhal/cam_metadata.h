#pragma once
// The metadata the HAL attaches to each frame: its own record of the image processor's
// state and the driver's record with the start-of-frame time and the ISP measurements.

#include <cstdint>
#include <sys/time.h>

struct cifisp_lsc_config {
    uint32_t r_data_tbl[17 * 18];
    uint32_t gr_data_tbl[17 * 18];
    uint32_t gb_data_tbl[17 * 18];
    uint32_t b_data_tbl[17 * 18];
};

struct cifisp_ie_config {
    uint16_t effect;
};

struct cifisp_flt_config {
    uint8_t grn_stage1;
};

struct cifisp_isp_other_cfg {
    uint32_t module_ens;   // bit 3 LSC, 4 AWB, 5 FLT, 7 CCM, 10 IE, 11 WDR, 12 DPF
    cifisp_lsc_config lsc_config;
    cifisp_ie_config ie_config;
    cifisp_flt_config flt_config;
};

struct cifisp_awb_meas_config {
    uint8_t max_y;
    uint8_t min_y;
    uint8_t max_csum;
    uint8_t min_c;
    uint8_t awb_ref_cr;
    uint8_t awb_ref_cb;
};

struct cifisp_isp_meas_cfg {
    cifisp_awb_meas_config awb_meas_config;
};

struct cifisp_awb_mean {
    uint32_t cnt;
};

struct cifisp_awb_stat {
    cifisp_awb_mean awb_mean[1];
};

struct cifisp_ae_stat {
    uint8_t exp_mean[25];   // 5 x 5 cells, row by row
};

struct cifisp_isp_meas_stat {
    cifisp_awb_stat awb;
    cifisp_ae_stat ae;
};

struct cifisp_isp_metadata {
    cifisp_isp_other_cfg other_cfg;
    cifisp_isp_meas_cfg meas_cfg;
    cifisp_isp_meas_stat meas_stat;
};

struct v4l2_buffer_metadata_s {
    struct {
        struct timeval vs_t;   // start of frame
    } frame_t;
    cifisp_isp_metadata isp;
};

struct HAL_Buffer_MetaData {
    struct timeval timStamp;
    float exp_time;
    float exp_gain;
    float MeanLuma;
    float DON_Fac;   // day/night factor: above 20 is day
    struct {
        struct {
            float gain_red;
            float gain_green_r;
            float gain_blue;
            float gain_green_b;
        } wb_gain;
        uint8_t DoorType;
        char IllName[20];
    } awb;
    struct {
        uint8_t denoise_level;
        uint8_t sharp_level;
    } flt;
    struct {
        uint8_t wdr_gain_max_value;
    } wdr;
    struct {
        float coeff0, coeff1, coeff2, coeff3, coeff4, coeff5, coeff6, coeff7, coeff8;
    } ctk;
    struct {
        uint8_t luma_sp_nr_en;
        uint8_t luma_sp_nr_level;
        uint8_t luma_te_nr_en;
        uint8_t luma_te_nr_level;
        uint8_t chrm_sp_nr_en;
        uint8_t chrm_sp_nr_level;
        uint8_t chrm_te_nr_en;
        uint8_t chrm_te_nr_level;
        uint8_t shp_en;
        uint8_t shp_level;
        struct {
            uint8_t night_flag;
        } ex;
    } dsp_3DNR;
    v4l2_buffer_metadata_s* metedata_drv;
};
