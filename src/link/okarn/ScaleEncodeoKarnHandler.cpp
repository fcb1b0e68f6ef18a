/*
 * Feeds one camera's frames through scaling and H.264 encoding to the watchers' table. Process
 * scales a frame under the encoder's mutex, and Work encodes the scaled picture and passes it to
 * GlobalStreamingList. Init takes the parameter sets from the encoder and keeps two copies, one in
 * the codec context and one for new watchers. The table finds the encoder from construction to
 * destruction, even before Init has run.
 */
#include "link/okarn/ScaleEncodeoKarnHandler.h"

#include "link/okarn/StreamingClient.h"
#include "media/muxer/camera_muxer.h"

#include <cstdlib>
#include <cstring>

ScaleEncodeoKarnHandler::ScaleEncodeoKarnHandler(int camType, const MediaConfig& config)
    : m_Config(config), m_CamType(camType) {
    GlobalStreamingList.Register(m_CamType, this);
}

ScaleEncodeoKarnHandler::~ScaleEncodeoKarnHandler() {
    // Out of the registry first: from then on no server request reaches this encoder.
    GlobalStreamingList.Unregister(m_CamType, this);
    ScaleEncodeHandler<MPPH264Encoder>::DeInit();
    // No lock is needed here: the encoder has left the registry, so the table can no longer read
    // this copy.
    free(m_SFrame);
}

int ScaleEncodeoKarnHandler::DeInit() { return ScaleEncodeHandler<MPPH264Encoder>::DeInit(); }

void ScaleEncodeoKarnHandler::GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) {
    src_w = config.video_config.width;
    src_h = config.video_config.height;
    src_fmt = PixelFormat(config.video_config.fmt);
}

int ScaleEncodeoKarnHandler::PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) {
    if (ScaleEncodeHandler<MPPH264Encoder>::PrepareBuffers(config, num, den, dst_w, dst_h) != 0) return -1;
    // The passed configuration is replaced by the encoder's own, so rates and limits come from
    // m_Config. Only the pixel format and the size settled by the base class are then set over it.
    config = m_Config;
    config.video_config.fmt = PIX_FMT_NV12;
    config.video_config.width = dst_w;
    config.video_config.height = dst_h;
    return 0;
}

int ScaleEncodeoKarnHandler::Init(MediaConfig src) {
    const VideoConfig& target = m_Config.video_config;
    if (ScaleEncodeHandler<MPPH264Encoder>::Init(src, 3, 2, target.width, target.height) != 0) return -1;
    // The codec context outlives a DeInit: a later Init only renews its parameter sets.
    if (!m_FFCtx.GetAVCodecContext()) {
        m_FFCtx.SetCodecId(AV_CODEC_ID_H264);
        if (m_FFCtx.InitConfig(src.video_config, false) != 0) return -1;
    }
    void* extra = nullptr;
    size_t extra_size = 0;
    encoder_->GetExtraData(extra, extra_size);
    // An encoder that gives no parameter sets leaves null and 0 here, which CopyExtraData refuses,
    // so Init fails before KeepParameterSets could see an empty block.
    if (CopyExtraData(&m_FFCtx, extra, static_cast<int>(extra_size)) != 0) return -1;
    encoder_->SetHelpContext(&m_FFCtx);
    KeepParameterSets(extra, extra_size);
    return 0;
}

int ScaleEncodeoKarnHandler::CopyExtraData(FFContext* ctx, const void* data, int size) {
    if (!data || !ctx || !ctx->GetAVCodecContext() || size <= 0) return -1;
    return copy_extradata(*ctx, const_cast<void*>(data), static_cast<size_t>(size));
}

void ScaleEncodeoKarnHandler::KeepParameterSets(const void* data, size_t size) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(size));
    if (!copy) {
        printf("<%s> parameter sets not kept: no memory\n", "ScaleEncodeoKarnHandler");
        return;
    }
    memcpy(copy, data, size);
    // The copy is made before locking, so the table lock covers just the swap. Pointer and size
    // must change together, because the table reads them as a pair when a watcher joins.
    GlobalStreamingList.Lock();
    free(m_SFrame);
    m_SFrame = copy;
    m_SFrameSize = static_cast<int>(size);
    GlobalStreamingList.Unlock();
}

void ScaleEncodeoKarnHandler::Process(int src_fd, const VideoConfig& src_config, const struct timeval&, int w_align,
                                      int h_align) {
    if (src_fd < 0 || !m_Enable.load()) return;
    // A frame that arrives while the previous one is encoded is skipped: the scaler would
    // otherwise write into the picture the encoder is reading.
    std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
    // try_to_lock never blocks the camera's frame thread.
    if (!lock.owns_lock() || !encoder_) return;
    ScaleEncodeHandler<MPPH264Encoder>::Process(src_fd, src_config, w_align, h_align);
}

void ScaleEncodeoKarnHandler::Work() {
    // Reading and clearing the flag in one step merges several requests into one key frame, while
    // a request that comes after this line counts for the next picture.
    if (m_WantKey.exchange(false)) encoder_->SetForceIdrFrame();
    Buffer src(yuv_data_);
    Buffer dst(dst_data_);
    // A failed or empty encode is neither counted nor sent.
    if (encoder_->EncodeOneFrame(&src, &dst, nullptr) != 0 || dst.GetValidDataSize() <= 0) return;
    m_Encoded.fetch_add(1);
    GlobalStreamingList.Streaming(m_CamType, static_cast<const uint8_t*>(dst.GetVirAddr()), dst.GetValidDataSize(),
                                  (dst.GetUserFlag() & Buffer::kIntraFrame) != 0);
}
