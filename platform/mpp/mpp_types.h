#pragma once
// Basic types of the hardware video coder library as the recorder uses them: result codes,
// context and coding kinds, frame formats and the library's log. The library itself is a
// stand-in here (libavcodec behind the same calls); see mpp_api.h.

#include <cstddef>
#include <cstdint>

typedef int MPP_RET;
enum {
    MPP_OK = 0,
    MPP_NOK = -1,
    MPP_ERR_UNKNOW = -2,
    MPP_ERR_NULL_PTR = -3,
    MPP_ERR_MALLOC = -4,
    MPP_ERR_VALUE = -6,
    MPP_ERR_INIT = -7,
    MPP_ERR_TIMEOUT = -8,
    MPP_ERR_UNSUPPORT = -9,
    MPP_ERR_STATUS = -10,
    MPP_ERR_NOMEM = -1006,
};

typedef void* MppCtx;
typedef void* MppParam;
typedef void* MppBuffer;
typedef void* MppBufferGroup;
typedef void* MppFrame;
typedef void* MppPacket;
typedef void* MppTask;

typedef enum { MPP_CTX_DEC = 0, MPP_CTX_ENC = 1, MPP_CTX_BUTT } MppCtxType;

typedef enum {
    MPP_VIDEO_CodingUnused = 0,
    MPP_VIDEO_CodingAVC = 7,
    MPP_VIDEO_CodingMJPEG = 8,
} MppCodingType;

// Frame formats. Semi-planar 4:2:0 is 0, as callers that fill records by number rely on.
typedef enum {
    MPP_FMT_YUV420SP = 0,        // NV12
    MPP_FMT_YUV420SP_10BIT = 1,  // not supported by the coder
    MPP_FMT_YUV422SP = 2,        // NV16
    MPP_FMT_YUV422SP_10BIT = 3,  // not supported by the coder
    MPP_FMT_YUV420P = 4,
    MPP_FMT_YUV420SP_VU = 5,     // NV21
    MPP_FMT_YUV422P = 6,
    MPP_FMT_YUV422SP_VU = 7,     // NV61
    MPP_FMT_YUV422_YUYV = 8,
    MPP_FMT_YUV422_UYVY = 9,
    MPP_FMT_YUV400 = 10,         // luma only (a grey picture)
    MPP_FMT_YUV444SP = 11,
    MPP_FMT_RGB565 = 0x10000,
    MPP_FMT_BGR565 = 0x10001,
    MPP_FMT_RGB555 = 0x10002,
    MPP_FMT_BGR555 = 0x10003,
    MPP_FMT_RGB444 = 0x10004,
    MPP_FMT_BGR444 = 0x10005,
    MPP_FMT_RGB888 = 0x10006,
    MPP_FMT_BGR888 = 0x10007,
    MPP_FMT_ARGB8888 = 0x1000a,
    MPP_FMT_ABGR8888 = 0x1000b,
    MPP_FMT_BUTT,
} MppFrameFormat;

// The library's log: tagged lines on standard output (log) or standard error (err).
void _mpp_log(const char* tag, const char* fmt, const char* caller, ...)
    __attribute__((format(printf, 2, 4)));
void _mpp_err(const char* tag, const char* fmt, const char* caller, ...)
    __attribute__((format(printf, 2, 4)));

#ifndef MODULE_TAG
#define MODULE_TAG nullptr
#endif
#define mpp_log(fmt, ...) _mpp_log(MODULE_TAG, fmt, __FUNCTION__, ##__VA_ARGS__)
#define mpp_err(fmt, ...) _mpp_err(MODULE_TAG, fmt, __FUNCTION__, ##__VA_ARGS__)
// A failed check is logged, never fatal: the library reports and carries on.
#define mpp_assert(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) _mpp_err(MODULE_TAG, "Assertion %s failed at %s:%d\n", __FUNCTION__, \
                              #cond, __FILE__, __LINE__);                                 \
    } while (0)
