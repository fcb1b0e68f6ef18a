#pragma once
// Records, enumerations and log macros of the camera HAL stand-in that the camera pipeline
// uses: frame formats, colour spaces, picture-control modes and the camera inventory.

#include <cstdio>

enum RK_FRMAE_FORMAT {
    HAL_FRMAE_FMT_NV12 = 0,
    HAL_FRMAE_FMT_NV21 = 1,
    HAL_FRMAE_FMT_YVU420 = 2,
    HAL_FRMAE_FMT_RGB565 = 3,
    HAL_FRMAE_FMT_RGB32 = 4,
    HAL_FRMAE_FMT_YUV422P = 5,
    HAL_FRMAE_FMT_NV16 = 6,
    HAL_FRMAE_FMT_YUYV = 7,
    HAL_FRMAE_FMT_JPEG = 8,
    HAL_FRMAE_FMT_MJPEG = 9,
    HAL_FRMAE_FMT_H264 = 10,
};

enum HAL_COLORSPACE {
    HAL_COLORSPACE_SMPTE170M = 1,
    HAL_COLORSPACE_JPEG = 7,
};

struct frm_size_t {
    unsigned int width;
    unsigned int height;
};

struct frm_info_s {
    frm_size_t frmSize;
    RK_FRMAE_FORMAT frmFmt;
    HAL_COLORSPACE colorSpace;
    unsigned int fps;
};
typedef frm_info_s frm_info_t;

enum HAL_AE_FLK_MODE {
    HAL_AE_FLK_OFF = 0,
    HAL_AE_FLK_50 = 1,
    HAL_AE_FLK_60 = 2,
};

enum HAL_WB_MODE {
    HAL_WB_INCANDESCENT = 0,
    HAL_WB_FLUORESCENT = 1,
    HAL_WB_DAYLIGHT = 2,
    HAL_WB_CLOUDY_DAYLIGHT = 3,
    HAL_WB_AUTO = 4,
};

enum HAL_AF_MODE {
    HAL_AF_MODE_NOT_SET = 0,
    HAL_AF_MODE_AUTO = 1,
    HAL_AF_MODE_MACRO = 2,
    HAL_AF_MODE_INFINITY = 3,
    HAL_AF_MODE_FIXED = 4,
    HAL_AF_MODE_EDOF = 5,
    HAL_AF_MODE_CONTINUOUS = 6,
};

// Camera inventory, filled by CamHwItf::getCameraInfos.
enum RK_CAM_ATTACHED_TO_e {
    RK_CAM_ATTACHED_TO_INVALID = 0,
    RK_CAM_ATTACHED_TO_ISP = 1,
    RK_CAM_ATTACHED_TO_CIF = 2,
    RK_CAM_ATTACHED_TO_USB = 3,
};

constexpr int RK_CAM_MAX_NUM = 10;

struct rk_cam_video_node {
    char card[32];
    char path[32];   // "/dev/video%d"
};

struct rk_isp_dev_info {
    rk_cam_video_node video_node;
};

struct rk_cif_dev_info {
    rk_cam_video_node video_node;
};

struct rk_cif_devs_info {
    int count;
    rk_cif_dev_info cif_devs[2];
};

struct rk_usb_devs_info {
    int count;
    rk_cam_video_node video_nodes[2];
};

struct rk_cam_video_input_infos {
    int index;       // input index of the device (handed to its initialisation)
    char name[30];
    void* dev;       // the device description of its kind
    int type;        // RK_CAM_ATTACHED_TO_e
};

struct rk_cams_dev_info {
    int num_camers;
    rk_cam_video_input_infos* cam[RK_CAM_MAX_NUM];
    rk_isp_dev_info isp_dev;
    rk_cif_devs_info cif_devs;
    rk_usb_devs_info usb_devs;
};

// The HAL's log lines at error and warning level (standard error).
#define HAL_LOGE(fmt, ...) fprintf(stderr, "camhal E: " fmt "\n", ##__VA_ARGS__)
#define HAL_LOGW(fmt, ...) fprintf(stderr, "camhal W: " fmt "\n", ##__VA_ARGS__)
