// Checks an input picture against its buffer and rewrites it as tightly packed NV12. Bind must
// succeed first: it validates size, strides and byte count, then records the layout that the later
// calls read. ToNV12 copies the semi-planar formats row by row itself and hands the others to
// ConvertWithScaler, which runs libswscale at unchanged size and keeps its context between
// pictures.
#define MODULE_TAG "mpp_input"

#include "mpp/input_frame.h"

#include "mpp/mpp_buffer.h"
#include "mpp/mpp_frame.h"

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}


namespace {
// Packed and RGB formats: bytes per pixel, with hor_stride in bytes for the packed 4:2:2
// formats (as callers give it) and in pixels for RGB.
int rgb_bytes(MppFrameFormat fmt) {
    switch (fmt) {
        case MPP_FMT_RGB565:
        case MPP_FMT_BGR565: return 2;
        case MPP_FMT_RGB888:
        case MPP_FMT_BGR888: return 3;
        case MPP_FMT_ARGB8888:
        case MPP_FMT_ABGR8888: return 4;
        default: return 0;
    }
}

// The semi-planar formats are absent because ToNV12 copies them without the scaler. The 32-bit
// names run from the high byte of a little-endian word, while libswscale names the bytes in memory
// order, so ARGB8888 becomes BGRA.
AVPixelFormat scaler_format(MppFrameFormat fmt) {
    switch (fmt) {
        case MPP_FMT_YUV420P: return AV_PIX_FMT_YUV420P;
        case MPP_FMT_YUV422P: return AV_PIX_FMT_YUV422P;
        case MPP_FMT_YUV422_YUYV: return AV_PIX_FMT_YUYV422;
        case MPP_FMT_YUV422_UYVY: return AV_PIX_FMT_UYVY422;
        case MPP_FMT_RGB565: return AV_PIX_FMT_RGB565LE;
        case MPP_FMT_BGR565: return AV_PIX_FMT_BGR565LE;
        case MPP_FMT_RGB888: return AV_PIX_FMT_RGB24;
        case MPP_FMT_BGR888: return AV_PIX_FMT_BGR24;
        case MPP_FMT_ARGB8888: return AV_PIX_FMT_BGRA;
        case MPP_FMT_ABGR8888: return AV_PIX_FMT_RGBA;
        default: return AV_PIX_FMT_NONE;
    }
}
}  // namespace

// The last plane counts only the picture's rows, not the padded ones, so a buffer that ends right
// after the picture is accepted. For YUV420SP at 1920x1080 with strides 1920x1088 that is 1920 *
// 1088 + 1920 * 540 = 3125760.
size_t mpp_frame_bytes(MppFrameFormat fmt, int w, int h, int hs, int vs) {
    const size_t hor = size_t(hs), ver = size_t(vs), ch = size_t(h + 1) / 2;
    switch (fmt) {
        case MPP_FMT_YUV420SP:
        case MPP_FMT_YUV420SP_VU: return hor * ver + hor * ch;
        case MPP_FMT_YUV422SP:
        case MPP_FMT_YUV422SP_VU: return hor * ver + hor * size_t(h);
        case MPP_FMT_YUV420P: return hor * ver + (hor / 2) * (ver / 2) + (hor / 2) * ch;
        case MPP_FMT_YUV422P: return hor * ver + (hor / 2) * ver + (hor / 2) * size_t(h);
        case MPP_FMT_YUV422_YUYV:
        case MPP_FMT_YUV422_UYVY: return hor * size_t(h);
        default: break;
    }
    int bpp = rgb_bytes(fmt);
    (void)w;
    return bpp ? hor * size_t(bpp) * size_t(h) : 0;
}

CInputFrame::~CInputFrame() { sws_freeContext(m_Sws); }

MPP_RET CInputFrame::Bind(MppFrame frame, int width, int height, MppFrameFormat fmt) {
    // Cleared first, so after a failed Bind Luma() is null instead of pointing into the previous
    // picture.
    m_Base = nullptr;
    if (!frame) {
        mpp_err("no input frame\n");
        return MPP_ERR_NULL_PTR;
    }
    MppBuffer buf = mpp_frame_get_buffer(frame);
    const uint8_t* ptr = static_cast<const uint8_t*>(mpp_buffer_get_ptr(buf));
    if (!ptr) {
        mpp_err("input frame without a buffer\n");
        return MPP_ERR_NULL_PTR;
    }
    int w = int(mpp_frame_get_width(frame)), h = int(mpp_frame_get_height(frame));
    int hs = int(mpp_frame_get_hor_stride(frame)), vs = int(mpp_frame_get_ver_stride(frame));
    if (w != width || h != height) {
        mpp_err("frame %dx%d does not match the configured %dx%d\n", w, h, width, height);
        return MPP_ERR_VALUE;
    }
    bool packed = fmt == MPP_FMT_YUV422_YUYV || fmt == MPP_FMT_YUV422_UYVY;
    // The packed 4:2:2 stride is in bytes at two per pixel, so a width of 1280 needs at least
    // 2560. A stride of 0 means no padding.
    int min_hs = packed ? w * 2 : w;
    if (hs == 0) hs = min_hs;
    if (vs == 0) vs = h;
    if (hs < min_hs || vs < h) {
        mpp_err("strides %dx%d smaller than the frame %dx%d\n", hs, vs, w, h);
        return MPP_ERR_VALUE;
    }
    size_t need = mpp_frame_bytes(fmt, w, h, hs, vs);
    size_t have = mpp_buffer_get_size(buf);
    if (need == 0) {
        mpp_err("unsupported input format %d\n", int(fmt));
        return MPP_ERR_UNSUPPORT;
    }
    if (need > have) {
        mpp_err("frame %dx%d strides %dx%d needs %zu bytes, its buffer holds %zu\n", w, h, hs,
                vs, need, have);
        return MPP_ERR_VALUE;
    }
    // The members change only after the checks have passed. The pointer is borrowed, so the
    // frame's buffer has to outlive the use of this picture.
    m_Base = ptr;
    m_Width = w;
    m_Height = h;
    m_HorStride = hs;
    m_VerStride = vs;
    m_Fmt = fmt;
    return MPP_OK;
}

MPP_RET CInputFrame::ToNV12(std::vector<uint8_t>& out) {
    const size_t w = size_t(m_Width), h = size_t(m_Height), hs = size_t(m_HorStride);
    // Chroma rows are rounded up, so a height of 5 gets 3 of them.
    out.resize(w * h + w * ((h + 1) / 2));
    uint8_t* y = out.data();
    uint8_t* uv = y + w * h;
    switch (m_Fmt) {
        case MPP_FMT_YUV420SP:
        case MPP_FMT_YUV420SP_VU:
        case MPP_FMT_YUV422SP:
        case MPP_FMT_YUV422SP_VU: {
            for (size_t r = 0; r < h; ++r) std::memcpy(y + r * w, m_Base + r * hs, w);
            bool sub = m_Fmt == MPP_FMT_YUV422SP || m_Fmt == MPP_FMT_YUV422SP_VU;
            bool swap = m_Fmt == MPP_FMT_YUV420SP_VU || m_Fmt == MPP_FMT_YUV422SP_VU;
            const uint8_t* c = Chroma();
            for (size_t r = 0; r < (h + 1) / 2; ++r) {
                // 4:2:2 has a chroma row for each luma row; taking rows 0, 2, 4 and so on halves
                // them to 4:2:0 without averaging.
                const uint8_t* src = c + (sub ? 2 * r : r) * hs;
                uint8_t* dst = uv + r * w;
                if (!swap) {
                    std::memcpy(dst, src, w);
                } else {
                    for (size_t x = 0; x + 1 < w; x += 2) {
                        dst[x] = src[x + 1];
                        dst[x + 1] = src[x];
                    }
                }
            }
            return MPP_OK;
        }
        default: return ConvertWithScaler(y);
    }
}

MPP_RET CInputFrame::ConvertWithScaler(uint8_t* dst) {
    AVPixelFormat src_fmt = scaler_format(m_Fmt);
    if (src_fmt == AV_PIX_FMT_NONE) return MPP_ERR_UNSUPPORT;
    // The context fits one format and size, so a change of either rebuilds it. After a failed
    // build m_Sws is null, which makes the next call try again.
    if (!m_Sws || m_SwsFormat != src_fmt || m_SwsWidth != m_Width || m_SwsHeight != m_Height) {
        sws_freeContext(m_Sws);
        m_Sws = sws_getContext(m_Width, m_Height, src_fmt, m_Width, m_Height, AV_PIX_FMT_NV12,
                               SWS_POINT, nullptr, nullptr, nullptr);
        m_SwsFormat = src_fmt;
        m_SwsWidth = m_Width;
        m_SwsHeight = m_Height;
        if (!m_Sws) return MPP_ERR_UNSUPPORT;
    }
    const uint8_t* planes[4] = {m_Base, nullptr, nullptr, nullptr};
    int strides[4] = {m_HorStride, 0, 0, 0};
    const size_t hs = size_t(m_HorStride), vs = size_t(m_VerStride);
    if (m_Fmt == MPP_FMT_YUV420P || m_Fmt == MPP_FMT_YUV422P) {
        // Chroma planes have half the luma stride, and half its rows for 4:2:0. With strides
        // 640x480, U starts at 307200 and V at 307200 + 320 * 240 = 384000.
        size_t cv = m_Fmt == MPP_FMT_YUV420P ? vs / 2 : vs;
        planes[1] = m_Base + hs * vs;
        planes[2] = planes[1] + (hs / 2) * cv;
        strides[1] = strides[2] = int(hs / 2);
    } else if (int bpp = rgb_bytes(m_Fmt)) {
        // RGB strides come in pixels and libswscale wants bytes: 640 pixels of RGB888 make 1920.
        // The packed 4:2:2 stride is already in bytes and stays as set above.
        strides[0] = m_HorStride * bpp;
    }
    // The chroma address has to match the uv offset in ToNV12, right after width * height luma
    // bytes.
    uint8_t* out[4] = {dst, dst + size_t(m_Width) * m_Height, nullptr, nullptr};
    int out_strides[4] = {m_Width, m_Width, 0, 0};
    sws_scale(m_Sws, planes, strides, 0, m_Height, out, out_strides);
    return MPP_OK;
}
