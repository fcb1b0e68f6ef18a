#pragma once
// Control commands of the video coder library and the encoder records they carry: input
// pre-processing, rate control, codec settings, the on-screen-display palette and regions,
// and the per-macroblock motion record the encoder writes for the motion detector.
// Each configuration record has a change mask naming the fields to apply.

#include "mpp/mpp_types.h"

typedef enum {
    // Context.
    MPP_SET_INPUT_BLOCK = 0x00100002,
    MPP_SET_OUTPUT_BLOCK = 0x00100004,
    MPP_SET_OUTPUT_BLOCK_TIMEOUT = 0x00100005,
    // Decoder.
    MPP_DEC_SET_FRAME_INFO = 0x00310001,   // MppFrame: the picture the caller expects
    MPP_DEC_SET_PARSER_SPLIT_MODE = 0x00310002,
    MPP_DEC_SET_INFO_CHANGE_READY = 0x00310004,
    // Encoder.
    MPP_ENC_SET_PREP_CFG = 0x00320003,
    MPP_ENC_SET_RC_CFG = 0x00320005,
    MPP_ENC_SET_CODEC_CFG = 0x00320007,
    MPP_ENC_SET_IDR_FRAME = 0x00320009,
    MPP_ENC_SET_OSD_PLT_CFG = 0x0032000A,
    MPP_ENC_SET_OSD_DATA_CFG = 0x0032000B,
    MPP_ENC_GET_EXTRA_INFO = 0x0032000D,
    MPP_ENC_PRE_ALLOC_BUFF = 0x0032000F,
    MPP_ENC_SET_QP_RANGE = 0x00320011,
} MpiCmd;

// Input pre-processing.
typedef enum {
    MPP_ENC_PREP_CFG_CHANGE_INPUT = 0x01,     // width, height, strides
    MPP_ENC_PREP_CFG_CHANGE_FORMAT = 0x04,
    MPP_ENC_PREP_CFG_CHANGE_ROTATION = 0x10,
    MPP_ENC_PREP_CFG_CHANGE_DENOISE = 0x100,
    MPP_ENC_PREP_CFG_CHANGE_SHARPEN = 0x200,
} MppEncPrepCfgChange;

typedef struct {
    int32_t enable_y;
    int32_t enable_uv;
    int32_t coef[5];
    int32_t div;
    int32_t threshold;
} MppEncPrepSharpenCfg;

typedef struct MppEncPrepCfg_t {
    uint32_t change;
    int32_t width;
    int32_t height;
    int32_t hor_stride;
    int32_t ver_stride;
    MppFrameFormat format;
    int32_t color;
    int32_t rotation;
    int32_t mirroring;
    int32_t denoise;
    MppEncPrepSharpenCfg sharpen;
} MppEncPrepCfg;

// Rate control.
typedef enum { MPP_ENC_RC_MODE_VBR = 0, MPP_ENC_RC_MODE_CBR = 1 } MppEncRcMode;

typedef enum {
    MPP_ENC_RC_QUALITY_WORST = 0,
    MPP_ENC_RC_QUALITY_BEST = 4,
    MPP_ENC_RC_QUALITY_CQP = 5,
    MPP_ENC_RC_QUALITY_AQ_ONLY = 6,
} MppEncRcQuality;

typedef enum {
    MPP_ENC_RC_CFG_CHANGE_RC_MODE = 0x01,
    MPP_ENC_RC_CFG_CHANGE_QUALITY = 0x02,
    MPP_ENC_RC_CFG_CHANGE_BPS = 0x04,
    MPP_ENC_RC_CFG_CHANGE_FPS_IN = 0x20,
    MPP_ENC_RC_CFG_CHANGE_FPS_OUT = 0x40,
    MPP_ENC_RC_CFG_CHANGE_GOP = 0x80,
    MPP_ENC_RC_CFG_CHANGE_SKIP_CNT = 0x100,
    MPP_ENC_RC_CFG_CHANGE_ALL = (int)0xFFFFFFFF,
} MppEncRcCfgChange;

typedef struct MppEncRcCfg_t {
    int32_t change;
    int32_t rc_mode;
    int32_t quality;
    int32_t bps_target;
    int32_t bps_max;
    int32_t bps_min;
    int32_t fps_in_flex;
    int32_t fps_in_num;
    int32_t fps_in_denorm;
    int32_t fps_out_flex;
    int32_t fps_out_num;
    int32_t fps_out_denorm;
    int32_t gop;
    int32_t skip_cnt;
} MppEncRcCfg;
typedef MppEncRcCfg MppEncRcCfg_t;

// Codec settings.
typedef enum {
    MPP_ENC_H264_CFG_CHANGE_PROFILE = 0x02,     // profile and level
    MPP_ENC_H264_CFG_CHANGE_ENTROPY = 0x04,     // entropy coding mode and cabac init
    MPP_ENC_H264_CFG_CHANGE_QP_LIMIT = 0x10000, // qp_init, qp_min, qp_max, qp_max_step
} MppEncH264CfgChange;

typedef enum { MPP_ENC_JPEG_CFG_CHANGE_QP = 0x01 } MppEncJpegCfgChange;

typedef struct {
    uint32_t change;
    int32_t profile;             // 66 baseline, 77 main, 100 high
    int32_t level;               // e.g. 40 for 4.0
    int32_t entropy_coding_mode; // 0 CAVLC, 1 CABAC
    int32_t cabac_init_idc;
    int32_t qp_init;
    int32_t qp_max;
    int32_t qp_min;
    int32_t qp_max_step;
} MppEncH264Cfg;

typedef struct {
    uint32_t change;
    int32_t quant;               // 0 (coarsest) to 10 (finest)
} MppEncJpegCfg;

typedef struct MppEncCodecCfg_t {
    MppCodingType coding;
    union {
        MppEncH264Cfg h264;
        MppEncJpegCfg jpeg;
    };
} MppEncCodecCfg;

// On-screen display: a 256-entry palette of Y + (U << 8) + (V << 16) + (A << 24) words,
// and up to 8 regions of palette indexes, 16 x 16 pixel blocks each, in one buffer.
// Index entries whose alpha is not 255 are transparent.
#define MPP_ENC_OSD_PLT_NUM 256
#define MPP_ENC_OSD_MAX_NUM 8

typedef struct MppEncOSDPlt_t {
    uint32_t buf[MPP_ENC_OSD_PLT_NUM];
} MppEncOSDPlt;

typedef struct MppEncOSDRegion_t {
    uint32_t enable;
    uint32_t inverse;
    uint32_t start_mb_x;
    uint32_t start_mb_y;
    uint32_t num_mb_x;
    uint32_t num_mb_y;
    uint32_t buf_offset;   // where the region's rows (num_mb_x x 16 bytes each) start
} MppEncOSDRegion;

typedef struct MppEncOSDData_t {
    MppBuffer buf;         // pointer-wide: callers put their own descriptor here until import
    uint32_t num_region;
    MppEncOSDRegion region[MPP_ENC_OSD_MAX_NUM];
} MppEncOSDData;

// One record per 16 x 16 luma block, rows of align256(width) / 16 records: the sum of
// absolute differences against the previous frame (saturated at 0x7FFF) and the motion
// vector, which this coder leaves 0.
typedef uint32_t MppEncMDBlkInfo;
#define MPP_ENC_MD_SAD(rec) ((rec) & 0x7FFF)
#define MPP_ENC_MD_MVX(rec) ((int32_t)((rec) << 8) >> 23)
#define MPP_ENC_MD_MVY(rec) ((int32_t)(rec) >> 24)

// Bytes of motion records for a frame of width x height.
size_t mpp_enc_md_size(int width, int height);
