#pragma once
// The engine's own pixel and sample formats, their mapping to the hardware coder's frame
// formats, and the encoder configuration records (a union of video, audio and JPEG).
// Values are stored and compared as plain numbers; keep them as they are.

#include "mpp/mpp_types.h"

#include <cstdint>

enum PixelFormat {
    PIX_FMT_NONE = -1,
    PIX_FMT_YUV420P = 0,
    PIX_FMT_NV12 = 1,
    PIX_FMT_NV21 = 2,
    PIX_FMT_YUV422P = 3,
    PIX_FMT_NV16 = 4,
    PIX_FMT_NV61 = 5,
    PIX_FMT_YVYU422 = 6,
    PIX_FMT_UYVY422 = 7,
    PIX_FMT_RGB565LE = 8,
    PIX_FMT_BGR565LE = 9,
    PIX_FMT_RGB24 = 10,
    PIX_FMT_BGR24 = 11,
    PIX_FMT_RGB32 = 12,
    PIX_FMT_BGR32 = 13,
    PIX_FMT_NB = 14,
};

enum SampleFormat {
    SAMPLE_FMT_NONE = -1,
    SAMPLE_FMT_U8 = 0,
    SAMPLE_FMT_S16 = 1,
    SAMPLE_FMT_S32 = 2,
    SAMPLE_FMT_NB = 3,
};

struct VideoConfig {
    int32_t fmt;          // PixelFormat of the input
    int32_t width;
    int32_t height;
    int32_t bit_rate;     // bit/s
    int32_t frame_rate;   // frames/s
    int32_t level;        // H.264 level number, e.g. 40
    int32_t gop_size;     // frames between intra frames
    int32_t profile;      // 66, 77 or 100
    int32_t quality;      // rate-control quality step
    int32_t qp_init;
    int32_t qp_step;      // largest QP change between frames
    int32_t qp_min;
    int32_t qp_max;
    int32_t rc_mode;      // 0 variable, 1 constant bit rate
};

struct AudioConfig {
    int32_t fmt;          // SampleFormat of the input samples
    int32_t bit_rate;
    int32_t nb_samples;   // samples per channel in one input frame
    int32_t sample_rate;
    int32_t nb_channels;
    uint64_t channel_layout;   // FFmpeg channel mask
};

struct JpegEncConfig {
    int32_t fmt;          // PixelFormat
    int32_t width;
    int32_t height;
    int32_t qp;           // quality level handed to the coder, 0 (coarsest) to 10
};

union MediaConfig {
    VideoConfig video_config;
    AudioConfig audio_config;
    JpegEncConfig jpeg_config;
};

// The argument must be 0..13 (a programming error otherwise).
MppFrameFormat ConvertToMppPixFmt(const PixelFormat& fmt);
// PIX_FMT_NONE, with a message, for a coder format without an engine format.
PixelFormat ConvertToPixFmt(const MppFrameFormat& fmt);
