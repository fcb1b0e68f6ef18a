#pragma once
// Motion detection without looking at pixels: each offered camera frame is scaled to 960
// wide and encoded by a small H.264 encoder of the handler's own, whose per-macroblock
// SAD records go to the attached motion processors (intra frames have none and are not
// passed on). Frames are encoded only while a processor is attached, and a frame that
// arrives while the previous one is still being encoded is dropped.
// Callers: Process on the recorder's frame thread; Add/RemoveMdProcessor on that same
// thread; every processor removed before the handler is destroyed.

#include "media/handler/scale_encode_handler.h"
#include "media/motion_detection/mv_dispatcher.h"

#include <atomic>

class MotionDetectHandler : public ScaleEncodeHandler<MPPH264Encoder> {
public:
    static const int kMDWidth = 960;

    MotionDetectHandler();
    ~MotionDetectHandler() override;

    // config: the recorder's video configuration. 0 or -1 (the caller then calls DeInit).
    int Init(MediaConfig config);
    void Process(int src_fd, const VideoConfig& src_config);
    using ScaleEncodeHandler<MPPH264Encoder>::Process;
    // 0, or -1 for a null processor or attributes, before a successful Init, when the
    // processor is already attached here, or when its attributes cannot be set up.
    int AddMdProcessor(VPUMDProcessor* processor, MDAttributes* attr);
    // 0 (also for a processor not attached here, which is left alone), -1 for a null
    // processor or before Init.
    int RemoveMdProcessor(VPUMDProcessor* processor);
    int DeInit() override;

    int ProcessorCount() const { return md_processor_num_.load(); }
    // Registered callbacks run when the last processor is removed.
    MVDispatcher& GetMVDispatcher() { return mv_dispatcher_; }

protected:
    void GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) override;
    int PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) override;
    void Work() override;

private:
    MVDispatcher mv_dispatcher_;
    std::atomic<int> md_processor_num_{0};
    video_ion mv_buf_ = VIDEO_ION_INIT;
    BufferData mv_data_;
};
