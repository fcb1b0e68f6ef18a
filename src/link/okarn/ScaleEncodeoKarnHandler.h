#pragma once
// The phone preview encoder of one camera (types 3 and 4): scales the camera's frames to
// 800x450, encodes them to H.264 on its own thread ("ScaleEncodeLoop") and hands each
// picture to the watchers' table (StreamingClient), which writes it to every phone watching
// this camera. It registers itself by camera type at construction, so the server finds it,
// and keeps the H.264 parameter sets from set-up for new watchers. Frames are scaled and
// encoded only while m_Enable is set (the camera has a watcher); a frame that arrives while
// the previous one is still being encoded is skipped.
// It is the camera list's phone-preview encoder (PhonePreviewEncoder): made through the
// camera list's hook, which the link installs.
// Callers: construction, Init and destruction on the camera pipeline's thread; Process from
// the camera's frame thread; m_Enable, the parameter sets and RequestKeyFrame under the
// table lock (StreamingClient::Lock).

#include "camera/phone_preview_encoder.h"
#include "media/encoder/ff_context.h"
#include "media/handler/scale_encode_handler.h"

#include <atomic>
#include <cstdint>
#include <sys/time.h>

class ScaleEncodeoKarnHandler : public ScaleEncodeHandler<MPPH264Encoder>, public PhonePreviewEncoder {
public:
    // config: the preview encoder's configuration (NV12, 800x450, rates, GOP, QP limits).
    ScaleEncodeoKarnHandler(int camType, const MediaConfig& config);
    ~ScaleEncodeoKarnHandler() override;

    // src: format and size of the camera's frames. Buffers, scaler, encoder, thread and the
    // parameter sets. 0, or -1 after a message (the encoder stays registered, with no
    // parameter sets).
    int Init(MediaConfig src) override;
    int DeInit() override;
    // One camera frame; the capture time is not used.
    void Process(int src_fd, const VideoConfig& src_config, const struct timeval& time, int w_align,
                 int h_align) override;
    using ScaleEncodeHandler<MPPH264Encoder>::Process;

    // Copies the parameter sets into the codec context. 0, or -1 for a missing context,
    // pointer or length.
    static int CopyExtraData(FFContext* ctx, const void* data, int size);

    // Makes the next picture a key frame.
    void RequestKeyFrame() { m_WantKey.store(true); }
    int CamType() const { return m_CamType; }
    const uint8_t* ParameterSets() const { return m_SFrame; }
    int ParameterSetsSize() const { return m_SFrameSize; }
    // Pictures encoded since construction (benchmarks and tests).
    uint64_t Encoded() const { return m_Encoded.load(); }

protected:
    void GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) override;
    int PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) override;
    void Work() override;

private:
    void KeepParameterSets(const void* data, size_t size);

    MediaConfig m_Config;
    FFContext m_FFCtx;
    const int m_CamType;
    uint8_t* m_SFrame = nullptr;
    int m_SFrameSize = 0;
    std::atomic<bool> m_WantKey{false};
    std::atomic<uint64_t> m_Encoded{0};
};
