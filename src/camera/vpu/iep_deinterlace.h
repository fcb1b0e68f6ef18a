#pragma once
// Deinterlacing of an NV12 picture between two ION buffers on the image-enhancement block.

#include <cstdint>

// Deinterlaces the src_w x src_h picture of the buffer src_fd into the dst_w x dst_h
// buffer dst_fd (both tight NV12, chroma after the luma). A failed run prints
// "%d failure\n" with the process id.
void iep_process_deinterlace(uint16_t src_w, uint16_t src_h, uint32_t src_fd, uint16_t dst_w, uint16_t dst_h,
                             uint32_t dst_fd);
