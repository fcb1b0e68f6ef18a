#pragma once
// The hardware JPEG encoder: one frame into one JPEG picture through the hardware coder
// library. The input is imported by its ION descriptor, or copied into a coder buffer
// when it has only an address; the output goes into dst's ION buffer, or into scratch
// memory whose content is not returned when dst has no descriptor.
// Reference-counted; one thread uses it.

#include "camera/ion/video_ion_alloc.h"
#include "camera/vpu/vpu_encode.h"
#include "media/encoder/base_encoder.h"
#include "media/encoder/buffer.h"
#include "mpp/mpp_api.h"

#include <cstdint>

// The encoder keeps its coder context in a vpu_encode record; only mpp_ctx, mpi, width and
// height are used here.
class MPPJpegEncoder : public BaseEncoder {
public:
    MPPJpegEncoder();
    ~MPPJpegEncoder() override;

    int InitConfig(MediaConfig& cfg) override;
    // 0, -3 when src has neither a descriptor nor an address, else the failing call's code.
    int Encode(Buffer* src, Buffer* dst);

private:
    vpu_encode* venc_ = nullptr;
};
