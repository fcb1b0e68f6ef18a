/*
 * Runs one deinterlacing pass per call on an interface created for that call and reclaimed at its
 * end, so no state is kept between calls.
 */
#include "camera/vpu/iep_deinterlace.h"

#include "iep/iep.h"

#include <cstdio>
#include <unistd.h>

namespace {
// The block takes a plane as its buffer's descriptor with the plane's offset above bit 10.
iep_img describe(uint16_t w, uint16_t h, uint32_t fd) {
    iep_img img = {};
    img.act_w = w;
    img.act_h = h;
    img.vir_w = w;
    img.vir_h = h;
    img.format = IEP_FORMAT_YCbCr_420_SP;
    img.mem_addr = fd;
    // For 1920x1080 the chroma offset is 2073600, shifted left by 10. Descriptors must stay below
    // 1024 and offsets below 4194304 to fit the 32 bits.
    img.uv_addr = fd | (uint32_t(w) * h) << 10;
    img.v_addr = 0;
    return img;
}
}  // namespace

void iep_process_deinterlace(uint16_t src_w, uint16_t src_h, uint32_t src_fd, uint16_t dst_w, uint16_t dst_h,
                             uint32_t dst_fd) {
    iep_interface* iep = iep_interface::create_new();
    if (!iep) return;
    iep_img src = describe(src_w, src_h, src_fd);
    iep_img dst = describe(dst_w, dst_h, dst_fd);
    int ret = iep->init(&src, &dst);
    // Each step runs only if the one before returned 0.
    if (ret == 0) ret = iep->config_yuv_deinterlace();
    if (ret == 0) ret = iep->run_sync();
    if (ret != 0) printf("%d failure\n", int(getpid()));
    iep_interface::reclaim(iep);
}
