#pragma once
// The frame producer of the UVC gadget: turns NV12 camera frames (ION buffers) into frames of
// the resolution and format the USB host committed, and hands them to the frame exchange. The
// RGA crops a frame to the committed aspect and scales it; MJPEG and H.264 are encoded by the
// hardware coders (every H.264 frame intra, with the parameter sets in front); YUYV is left to
// the exchange, which converts while it copies. One record per camera, used by one thread (a
// camera's frame thread); it never waits for the gadget. Call order: uvc_encode_init once, then
// per frame uvc_rga_process and uvc_encode_process, and uvc_encode_exit at the end.

#include "camera/ion/video_ion_alloc.h"
#include "camera/vpu/vpu_encode.h"
#include "media/encoder/buffer.h"

#include <cstdint>

class MPPH264Encoder;

namespace usb {

struct uvc_encode {
    vpu_encode encode = {};
    MPPH264Encoder* h264_encoder = nullptr;
    video_ion encode_dst_buff = VIDEO_ION_INIT;   // the H.264 output
    BufferData dst_data;
    int rga_fd = -1;
    video_ion uvc_out = VIDEO_ION_INIT;   // the scaled frame, room for the largest size offered
    video_ion uvc_mid = VIDEO_ION_INIT;   // the cropped frame, room for the ISP's largest
    void* out_virt = nullptr;             // the frame the next encode step reads
    int out_fd = -1;
};

// 0, or -1 after "uvc_encode_init: <step> failed!" (what was made stays for uvc_encode_exit).
int uvc_encode_init(uvc_encode* e);
// Crops and scales one camera frame of in_width x in_height: 0 with out_virt and out_fd set,
// or -1 (also at once while the gadget's run flag is 0).
int uvc_rga_process(uvc_encode* e, int in_width, int in_height, void* in_virt, int in_fd);
// Encodes the frame uvc_rga_process left and writes it into the exchange: 1 when it tried, 0
// when it skipped (run flag 0, exchange full or busy) or failed early.
int uvc_encode_process(uvc_encode* e);
// Releases everything; the result of the last ION release.
int uvc_encode_exit(uvc_encode* e);
// (Re)creates the H.264 encoder and its output buffer for width x height. 0 or -1.
int h264_init_alloc(uvc_encode* e, int width, int height);

// Packed YUYV 4:2:2 (two bytes a pixel) from a tight NV12 picture; width a multiple of 2.
void NV12_to_YUYV(int width, int height, const uint8_t* src, uint8_t* dst);

}  // namespace usb
