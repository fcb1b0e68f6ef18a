/*
 * Turns NV12 camera pictures into frames of the size and format the USB host committed, and queues
 * them for the gadget thread. For a picture, uvc_rga_process crops, scales or rotates as needed
 * and leaves the result in out_virt and out_fd; uvc_encode_process then encodes or converts that
 * result and hands it to uvc_buffer_write. The result may be the caller's own picture, so that
 * memory must stay valid until the second call returns. Encoders, scaler and buffers live in one
 * uvc_encode record, set up by uvc_encode_init and released by uvc_encode_exit.
 */
#include "link/usb/uvc_encode.h"

#include "board/clock.h"
#include "framework/parameter/parameter.h"
#include "link/usb/uvc_buffer.h"
#include "link/usb/uvc_device.h"
#include "link/usb/uvc_user.h"
#include "media/encoder/mpp_h264_encoder.h"
#include "rga/rga.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace usb {

namespace {

// The scaled frame has room for the largest size the gadget offers, not only 1280x720: the
// scaler writes a whole 1080p picture into it.
constexpr int kOutWidth = 1920;
constexpr int kOutHeight = 1080;
// The size both encoders are set up for at the start; a first frame of another size makes them be
// set up again.
constexpr int kFirstWidth = 640;
constexpr int kFirstHeight = 360;
// Used for heights below 1080; from 1080 up kJpegQualityLarge applies.
constexpr int kJpegQualitySmall = 7;
constexpr int kJpegQualityLarge = 5;

void step_failed(const char* op, int step) { printf("%s: %d failed!\n", op, step); }
void rga_failed(const char* op, int step) { printf("%s: %d fail!\n", op, step); }

// A full luma plane plus half as many bytes of interleaved chroma: 1280x720 gives 921600 + 460800
// = 1382400.
size_t nv12_bytes(int width, int height) { return size_t(width) * size_t(height) * 3 / 2; }

// Every frame intra, so that a host may start decoding anywhere.
VideoConfig h264_settings(int width, int height) {
    VideoConfig c = {};
    c.fmt = PIX_FMT_NV12;
    c.width = width;
    c.height = height;
    c.frame_rate = 30;
    c.level = 51;
    c.gop_size = 1;
    c.profile = 100;
    // Height alone picks the rate settings. At 720 qp_min and qp_max are both 10, so the quantiser
    // cannot move; at 1080 the bit rate follows the area, 1920 x 1080 = 2073600; any other height,
    // such as 360, takes the last set.
    if (height == 720) {
        c.bit_rate = 1000000;
        c.quality = 4;
        c.qp_init = 10;
        c.qp_step = 0;
        c.qp_min = 10;
        c.qp_max = 10;
        c.rc_mode = 1;
    } else if (height == 1080) {
        c.bit_rate = width * height;
        c.quality = 2;
        c.qp_init = 0;
        c.qp_step = 1;
        c.qp_min = 0;
        c.qp_max = 48;
        c.rc_mode = 0;
    } else {
        c.bit_rate = 4000000;
        c.quality = 4;
        c.qp_init = 26;
        c.qp_step = 8;
        c.qp_min = 4;
        c.qp_max = 48;
        c.rc_mode = 1;
    }
    return c;
}

// Clearing the pointer makes a second call harmless and tells encode_h264 that it needs a new
// encoder.
void release_h264_encoder(uvc_encode* e) {
    if (e->h264_encoder) e->h264_encoder->unref();
    e->h264_encoder = nullptr;
}

// The centre of the input at the committed aspect, copied into uvc_mid; the input then is
// uvc_mid at the crop size. 0, or -1 after the step's line.
int crop_to_aspect(uvc_encode* e, int small, int large, int* in_width, int* in_height, void** in_virt, int* in_fd) {
    // The sums are done in 64 bits because they multiply three picture sides before dividing.
    const int64_t iw = *in_width, ih = *in_height;
    int64_t crop_w, crop_h, x = 0, y = 0;
    // The input is wider than the committed aspect, so its sides are cut. For 1920x1080 and a
    // committed 640x480: 1920 * 640 / 480 = 2560, 1080 * 2560 / 1920 = 1440, already a multiple of
    // 16, and x = (1920 - 1440) / 2 = 240.
    if (iw * small > ih * large) {
        crop_w = ih * (iw * large / small) / iw / 16 * 16;
        crop_h = ih;
        x = (iw - crop_w) / 2;
    } else {
        // The input is too tall, so top and bottom are cut: 1280x960 for a committed 1280x720
        // keeps 720 rows from y = 120. Rounding down to 16 can take a few rows more.
        crop_w = iw;
        crop_h = iw * small / large / 16 * 16;
        y = (ih - crop_h) / 2;
    }
    // An input above the ISP's largest resolution would not fit the crop's buffer.
    if (crop_w <= 0 || crop_h <= 0 || nv12_bytes(int(crop_w), int(crop_h)) > e->uvc_mid.size) {
        rga_failed("uvc_rga_process", 213);
        return -1;
    }
    // Source rectangle and target have the same size, so this step only copies; scaling and
    // rotation are left to uvc_rga_process.
    if (rk_rga_ionfd_to_ionfd_rotate_offset_ext(e->rga_fd, *in_fd, *in_width, *in_height, RK_FORMAT_YCbCr_420_SP,
                                                int(x), int(y), int(crop_w), int(crop_h), e->uvc_mid.fd,
                                                int(crop_w), int(crop_h), RK_FORMAT_YCbCr_420_SP, 0) != 0) {
        rga_failed("uvc_rga_process", 213);
        return -1;
    }
    *in_width = int(crop_w);
    *in_height = int(crop_h);
    *in_virt = e->uvc_mid.buffer;
    *in_fd = e->uvc_mid.fd;
    return 0;
}

void encode_mjpeg(uvc_encode* e, int w, int h) {
    // The JPEG encoder is tied to one picture size, so a new committed size closes it and opens it
    // again with the quality for that height.
    if (e->encode.width != w || e->encode.height != h) {
        vpu_nv12_encode_jpeg_done(&e->encode);
        if (vpu_nv12_encode_jpeg_init_ext(&e->encode, w, h, h < 1080 ? kJpegQualitySmall : kJpegQualityLarge) != 0) {
            step_failed("uvc_encode_process", 280);
            return;
        }
    }
    if (vpu_nv12_encode_jpeg_doing(&e->encode, e->out_virt, e->out_fd, nv12_bytes(w, h)) == 0 &&
        e->encode.enc_out_data && e->encode.enc_out_length > 0)
        uvc_buffer_write(nullptr, 0, e->encode.enc_out_data, e->encode.enc_out_length, kFccMjpeg);
}

void encode_h264(uvc_encode* e, int w, int h) {
    // The size of the output buffer stands for the size the encoder was set up with. The null test
    // covers an earlier set-up that could not create an encoder.
    if (e->encode_dst_buff.width != w || e->encode_dst_buff.height != h || !e->h264_encoder) {
        if (h264_init_alloc(e, w, h) != 0) return;
    }
    BufferData src_data;
    src_data.width_ = w;
    src_data.height_ = h;
    src_data.vir_addr_ = e->out_virt;
    src_data.mem_size_ = nv12_bytes(w, h);
    src_data.ion_data_.fd_ = e->out_fd;
    board_gettimeofday(&src_data.update_timeval_);
    Buffer src(src_data);
    Buffer dst(e->dst_data);
    if (e->h264_encoder->EncodeOneFrame(&src, &dst, nullptr) != 0) return;
    if (dst.GetValidDataSize() <= 0) {
        printf("error encode h264.\n");
        return;
    }
    void* extra = nullptr;
    size_t extra_size = 0;
    // The parameter sets are fetched for intra frames only; otherwise extra_size stays 0 and the
    // frame is queued alone. uvc_buffer_write puts them ahead of the picture data.
    if (dst.GetUserFlag() & Buffer::kIntraFrame) e->h264_encoder->GetExtraData(extra, extra_size);
    uvc_buffer_write(extra, static_cast<uint32_t>(extra_size), dst.GetVirAddr(),
                     static_cast<uint32_t>(dst.GetValidDataSize()), kFccH264);
}

}  // namespace

// Replaces the encoder and its output buffer with ones for the given size, whatever was there
// before. dst_data only describes encode_dst_buff and owns no memory, so it has to be refilled
// whenever that buffer is allocated anew.
int h264_init_alloc(uvc_encode* e, int width, int height) {
    MediaConfig config;
    memset(&config, 0, sizeof config);
    config.video_config = h264_settings(width, height);
    release_h264_encoder(e);
    e->h264_encoder = new (std::nothrow) MPPH264Encoder();
    if (!e->h264_encoder) {
        step_failed("h264_init_alloc", 94);
        return -1;
    }
    // A failed set-up shows in the first encode, which then fails.
    e->h264_encoder->InitConfig(config);
    video_ion_free(&e->encode_dst_buff);
    if (video_ion_alloc_rational(&e->encode_dst_buff, width, height, 3, 2) != 0) {
        step_failed("h264_init_alloc", 100);
        return -1;
    }
    e->dst_data = BufferData();
    e->dst_data.width_ = width;
    e->dst_data.height_ = height;
    e->dst_data.vir_addr_ = e->encode_dst_buff.buffer;
    e->dst_data.mem_size_ = e->encode_dst_buff.size;
    e->dst_data.ion_data_.fd_ = e->encode_dst_buff.fd;
    e->dst_data.ion_data_.handle_ = e->encode_dst_buff.handle;
    return 0;
}

int uvc_encode_init(uvc_encode* e) {
    if (vpu_nv12_encode_jpeg_init_ext(&e->encode, kFirstWidth, kFirstHeight, kJpegQualitySmall) != 0) {
        step_failed("uvc_encode_init", 115);
        return -1;
    }
    // h264_init_alloc releases the old encoder and buffer before making new ones, so both fields
    // must first hold their empty values.
    e->h264_encoder = nullptr;
    e->encode_dst_buff = VIDEO_ION_INIT;
    if (h264_init_alloc(e, kFirstWidth, kFirstHeight) != 0) {
        step_failed("uvc_encode_init", 124);
        return -1;
    }
    e->rga_fd = rk_rga_open();
    if (e->rga_fd < 0) {
        step_failed("uvc_encode_init", 130);
        return -1;
    }
    e->uvc_out = VIDEO_ION_INIT;
    if (video_ion_alloc(&e->uvc_out, kOutWidth, kOutHeight) != 0) {
        step_failed("uvc_encode_init", 138);
        return -1;
    }
    // A crop is never larger than its input, so a buffer of the ISP's largest resolution holds the
    // crop of any picture up to that size.
    unsigned max_w = 0, max_h = 0;
    parameter_get_isp_max_resolution(&max_w, &max_h);
    e->uvc_mid = VIDEO_ION_INIT;
    if (video_ion_alloc(&e->uvc_mid, int(max_w), int(max_h)) != 0) {
        step_failed("uvc_encode_init", 148);
        return -1;
    }
    return 0;
}

// Returns 0 with out_virt and out_fd set, or -1 with both left as they were. They point at the
// input itself, at the crop in uvc_mid or at the scaled picture in uvc_out, depending on which
// steps were needed.
int uvc_rga_process(uvc_encode* e, int in_width, int in_height, void* in_virt, int in_fd) {
    if (!uvc_get_user_run_state()) return -1;
    int w, h;
    uvc_get_user_resolution(&w, &h);
    const int small = std::min(w, h), large = std::max(w, h);
    if (in_width <= 0 || in_height <= 0) return -1;
    // Cross-multiplying compares the aspects without rounding. The longer committed side is
    // matched with the input's width, so 1280x720 needs no crop for a committed 720x1280, only the
    // rotation below.
    if (int64_t(in_width) * small != int64_t(in_height) * large) {
        if (small <= 0 || large <= 0) return -1;
        if (crop_to_aspect(e, small, large, &in_width, &in_height, &in_virt, &in_fd) != 0) return -1;
    }
    if (in_width == w && in_height == h) {
        e->out_virt = in_virt;
        e->out_fd = in_fd;
        return 0;
    }
    // A committed size of 0x0 passes the aspect test, as both products are 0, and is stopped here.
    if (w <= 0 || h <= 0) return -1;
    const int rotate = h > w ? 90 : 0;
    // The test compares bytes, not sides, so a portrait 1080x1920 fits the buffer as well as
    // 1920x1080.
    if (nv12_bytes(w, h) > e->uvc_out.size ||
        rk_rga_ionfd_to_ionfd_rotate(e->rga_fd, in_fd, in_width, in_height, RK_FORMAT_YCbCr_420_SP, in_width,
                                     in_height, e->uvc_out.fd, w, h, RK_FORMAT_YCbCr_420_SP, rotate) != 0) {
        rga_failed("uvc_rga_process", 240);
        return -1;
    }
    e->out_virt = e->uvc_out.buffer;
    e->out_fd = e->uvc_out.fd;
    return 0;
}

// Returns 0 when the picture was skipped and 1 when it was tried, even if the encoder failed or
// the format is unknown. Asking for a free buffer first saves an encode whose result would have
// nowhere to go.
int uvc_encode_process(uvc_encode* e) {
    if (!uvc_get_user_run_state() || !uvc_buffer_write_enable()) return 0;
    int w, h;
    uvc_get_user_resolution(&w, &h);
    const uint32_t fcc = uvc_get_user_fcc();
    if (!e->out_virt || w <= 0 || h <= 0) return 0;
    switch (fcc) {
    case kFccMjpeg:
        encode_mjpeg(e, w, h);
        break;
    case kFccYuyv:
        // The size given is that of the YUYV result, not of the NV12 source: 1280x720 gives
        // 1843200 bytes, exactly the buffer's capacity. The conversion takes its dimensions from
        // the buffer.
        uvc_buffer_write(nullptr, 0, e->out_virt, uint32_t(w) * uint32_t(h) * 2, kFccYuyv);
        break;
    case kFccH264:
        encode_h264(e, w, h);
        break;
    default:
        printf("%s: not support fcc: %u\n", "uvc_encode_process", fcc);
        break;
    }
    return 1;
}

// out_virt may point into a buffer freed here, so it is cleared, and uvc_encode_process then skips
// its work. The result is that of the last free alone.
int uvc_encode_exit(uvc_encode* e) {
    vpu_nv12_encode_jpeg_done(&e->encode);
    release_h264_encoder(e);
    video_ion_free(&e->encode_dst_buff);
    if (e->rga_fd >= 0) rk_rga_close(e->rga_fd);
    e->rga_fd = -1;
    video_ion_free(&e->uvc_out);
    int ret = video_ion_free(&e->uvc_mid);
    e->out_virt = nullptr;
    e->out_fd = -1;
    return ret;
}

// Interleaves the planes into Y U Y V order. NV12 has one chroma row for two luma rows, so rows 0
// and 1 both read chroma row 0 and its values are repeated, not interpolated.
void NV12_to_YUYV(int width, int height, const uint8_t* src, uint8_t* dst) {
    if (width <= 0 || height <= 0) return;
    const uint8_t* chroma = src + size_t(width) * size_t(height);
    for (int r = 0; r < height; ++r) {
        const uint8_t* y = src + size_t(r) * width;
        const uint8_t* c = chroma + size_t(r / 2) * width;
        uint8_t* out = dst + size_t(r) * width * 2;
        int x = 0;
        // Four pixels a step: four luma and four chroma bytes read as words, two words out.
        for (; x + 4 <= width; x += 4) {
            // The shifts assume little-endian words. With luma bytes 10 20 30 40 and chroma 50 60
            // 70 80 (hex), lo is 0x60205010 and is stored as 10 50 20 60; hi is stored as 30 70 40
            // 80. memcpy keeps the word access valid at any alignment.
            uint32_t yy, cc;
            memcpy(&yy, y + x, 4);
            memcpy(&cc, c + x, 4);
            const uint32_t lo = (yy & 0xff) | (cc & 0xff) << 8 | (yy & 0xff00) << 8 | (cc & 0xff00) << 16;
            const uint32_t hi = (yy >> 16 & 0xff) | (cc >> 16 & 0xff) << 8 | (yy >> 24) << 16 | (cc >> 24) << 24;
            memcpy(out + x * 2, &lo, 4);
            memcpy(out + x * 2 + 4, &hi, 4);
        }
        // Takes the pair left when the width is not a multiple of four: at width 6 the loop above
        // ends at x = 4 and this one writes pixels 4 and 5.
        for (; x + 2 <= width; x += 2) {
            out[x * 2] = y[x];
            out[x * 2 + 1] = c[x];
            out[x * 2 + 2] = y[x + 1];
            out[x * 2 + 3] = c[x + 1];
        }
    }
}

}  // namespace usb
