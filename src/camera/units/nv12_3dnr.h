#pragma once
// The noise-reduction unit of the front camera's main path: every NV12 frame goes through
// the library's noise reduction and sharpening, and the result frame, in one of the unit's
// pooled Dpp_Buffers, on to the units behind it. It also stores whether the camera sees day
// or night. A frame must carry the HAL's metadata and the driver record it points to; one
// without them is refused.

#include "camera/units/dpp_process.h"
#include "camhal/cam_metadata.h"

#include <memory>

class NV12_3DNR : public DppProcess {
public:
    explicit NV12_3DNR(Video* video);
    ~NV12_3DNR() override;

    // 0 when the library took the frame, -1 when the frame was refused.
    int dppPacketProcess(std::shared_ptr<BufferBase>& inBuf) override;
    bool doSomeThing(std::shared_ptr<BufferBase> outBuf, DppFrame* frame) override;

private:
    // The frame's metadata as it was when the frame went in: the camera refills its buffer
    // once the library let go of it, before the result comes out. A result is taken (and
    // its metadata copied into its Dpp_Buffer) long before its slot comes round again: the
    // library holds far fewer packets than there are slots.
    struct MetaSnapshot {
        HAL_Buffer_MetaData meta;
        v4l2_buffer_metadata_s drv;
    };
    static constexpr unsigned int kSnapshots = 32;
    std::unique_ptr<MetaSnapshot[]> m_Snapshots{new MetaSnapshot[kSnapshots]()};
    unsigned int m_NextSnapshot = 0;
};

// The library's iso of an exposure gain: gain x 50, truncated, kept to the unsigned range
// (NaN gives 0).
unsigned int nv12_3dnr_iso(float exp_gain);
