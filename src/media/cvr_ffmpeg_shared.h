#pragma once
// Descriptors shared between the media engine and its coders: a DMA buffer as the
// program hands it to a coder (the OSD buffers of the watermark, decoded pictures).
// Pointer-wide fields: nothing may rely on the record's size.

#include <cstddef>
#include <cstdint>

struct DataBuffer_t {
    uint8_t* vir_addr;   // CPU address
    int32_t phy_fd;      // DMA-buffer descriptor; > 0 when the buffer can be shared
    void* handle;        // the owner's object behind the buffer
    size_t buf_size;     // bytes
};
