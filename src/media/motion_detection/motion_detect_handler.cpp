/*
 * Feeds motion processors from an encoder's side output. Process passes a frame to the base class
 * for scaling, and Work encodes it and dispatches the motion records together with the scaled
 * picture. md_processor_num_ follows the attached processors and switches the encoding on and off.
 * Init comes before AddMdProcessor, which needs the encoder.
 */
#include "media/motion_detection/motion_detect_handler.h"

#include <cstdio>

MotionDetectHandler::MotionDetectHandler() = default;

MotionDetectHandler::~MotionDetectHandler() {
    MEDIA_REQUIRE(md_processor_num_.load() == 0);
    DeInit();
}

int MotionDetectHandler::Init(MediaConfig config) {
    return ScaleEncodeHandler<MPPH264Encoder>::Init(config, 1, 2, kMDWidth, 0);
}

// The worker is released first because Work writes into the motion buffer; mv_data_ is reset
// because it points into the memory freed next.
int MotionDetectHandler::DeInit() {
    int ret = ScaleEncodeHandler<MPPH264Encoder>::DeInit();
    mv_data_ = BufferData();
    video_ion_free(&mv_buf_);
    return ret;
}

void MotionDetectHandler::GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) {
    src_w = config.video_config.width;
    src_h = config.video_config.height;
    src_fmt = PixelFormat(config.video_config.fmt);
}

// Rewrites config from the camera's format to the small encoder's own. For a dst_w of 960 the
// motion rows are 1024 wide, as (960 + 255) / 256 is 4 in whole numbers.
int MotionDetectHandler::PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) {
    if (ScaleEncodeHandler<MPPH264Encoder>::PrepareBuffers(config, num, den, dst_w, dst_h) != 0) return -1;
    VideoConfig& v = config.video_config;
    v.fmt = PIX_FMT_NV12;
    v.width = dst_w;
    v.height = dst_h;
    v.bit_rate = 512000;
    v.rc_mode = 1;
    v.quality = 0;
    v.qp_step = 0;
    // With start, minimum and maximum equal, rate control has no room to change the QP.
    v.qp_init = v.qp_min = v.qp_max = 18;
    // One record of 4 bytes per macroblock, rows as wide as the width rounded up to 256.
    if (video_ion_alloc_rational(&mv_buf_, (dst_w + 255) / 256 * 256, dst_h, 4, 256) != 0) {
        std::printf("no memory! %s : %d\n", "PrepareBuffers", 90);
        return -1;
    }
    mv_data_ = BufferData();
    // mv_data_ only describes the memory; mv_buf_ owns it and is what DeInit frees.
    mv_data_.vir_addr_ = mv_buf_.buffer;
    mv_data_.mem_size_ = mv_buf_.size;
    mv_data_.ion_data_.fd_ = mv_buf_.fd;
    mv_data_.ion_data_.handle_ = mv_buf_.handle;
    return 0;
}

void MotionDetectHandler::Process(int src_fd, const VideoConfig& src_config) {
    if (md_processor_num_.load() <= 0) return;
    // A busy lock means the frame is skipped, so the recorder's thread does not wait for the
    // encoder.
    std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    ScaleEncodeHandler<MPPH264Encoder>::Process(src_fd, src_config, 1, 1);
}

void MotionDetectHandler::Work() {
    Buffer src(yuv_data_);
    Buffer dst(dst_data_);
    Buffer mv(mv_data_);
    if (encoder_->EncodeOneFrame(&src, &dst, &mv) != 0) return;
    if (mv.GetUserFlag() & Buffer::kIntraFrame) return;
    mv_dispatcher_.Dispatch(mv.GetVirAddr(), yuv_data_.vir_addr_, yuv_data_.mem_size_);
}

int MotionDetectHandler::AddMdProcessor(VPUMDProcessor* processor, MDAttributes* attr) {
    if (!processor || !attr || !encoder_) return -1;
    // A second attach would count every frame twice and leave the count above zero after
    // the one detach that removes both entries.
    if (mv_dispatcher_.Contains(processor)) return -1;
    // The processor is set up with the encoder's scaled size, not the camera's. It joins the
    // dispatcher only after its attributes are accepted, so a failure leaves the count unchanged.
    const VideoConfig& v = encoder_->GetVideoConfig();
    processor->init(v.width, v.height, v.frame_rate);
    processor->set_video_encoder(encoder_);
    if (processor->set_attributes(attr) != 0) return -1;
    mv_dispatcher_.AddHandler(processor);
    md_processor_num_.fetch_add(1);
    return 0;
}

int MotionDetectHandler::RemoveMdProcessor(VPUMDProcessor* processor) {
    if (!processor || !encoder_) return -1;
    if (!mv_dispatcher_.Contains(processor)) return 0;
    // Detached before its buffers are released, so that later dispatches no longer reach it.
    mv_dispatcher_.RemoveHandler(processor);
    MEDIA_REQUIRE(md_processor_num_.fetch_sub(1) - 1 >= 0);
    // Only a processor attached here gives its buffers back: one attached to another
    // camera's handler is still in use there.
    processor->release_attributes();
    return 0;
}
