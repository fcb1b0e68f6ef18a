#pragma once
// The hardware H.264 encoder: one camera frame in an ION buffer in, one access unit (one
// NAL unit) out, through the hardware coder library. Takes run-time changes (bit rate,
// frame rate, forced IDR) at its next frame, passes OSD and pre-processing commands to the
// coder, keeps the SPS/PPS for the muxers, and can return the coder's per-block motion
// records. Reference-counted; one thread encodes and sends commands.

#include "media/encoder/base_video_encoder.h"
#include "mpp/mpp_api.h"

#include <cstddef>
#include <cstdint>

struct RkMppEncContext {
    MppCodingType video_type = MPP_VIDEO_CodingAVC;
    MppCtx ctx = nullptr;
    MppApi* mpi = nullptr;
    MppPacket packet = nullptr;   // output packet of the frame being encoded
    MppFrame frame = nullptr;     // input frame of the frame being encoded
    MppBuffer osd_data = nullptr; // imported OSD buffer of the next frame
};

// Largest bit rate the coder takes at set-up, and the largest a run-time change may ask.
constexpr int kMppMaxBitRate = 98000000;
constexpr int kMppMaxBitRateChange = 60000000;

class MPPH264Encoder : public BaseVideoEncoder {
public:
    MPPH264Encoder();
    ~MPPH264Encoder() override;

    int InitConfig(MediaConfig& cfg) override;
    // src: the frame; dst: receives the access unit (size and intra flag); mv, optional:
    // receives the motion records. 0 (also for a null src), or -1 / the coder's error.
    int EncodeOneFrame(Buffer* src, Buffer* dst, Buffer* mv) override;
    int EncodeControl(int cmd, void* param);
    int CheckConfigChange();

    void GetExtraData(void*& data, size_t& size) const {
        data = extra_data_;
        size = extra_data_size_;
    }

    // Target, maximum and minimum bit rates of a rate-control record for bps. 0, or -1
    // with rc untouched.
    static int CalcMppBps(MppEncRcCfg_t* rc, int bps);

private:
    int ImportBuffer(const Buffer& b, size_t size, MppBuffer* out);
    void ReleaseFrameState(MppBuffer& pic, MppBuffer& str, MppBuffer& mv);

    RkMppEncContext mpp_enc_ctx_;
    uint8_t* extra_data_ = nullptr;
    size_t extra_data_size_ = 0;
};
