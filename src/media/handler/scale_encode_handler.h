#pragma once
// The machinery of every encoder that works on a reduced copy of a camera frame: the frame
// thread scales a frame by its ION descriptor into the handler's own NV12 buffer and wakes
// the handler's worker, which encodes it with its own Encoder (H.264 or JPEG) and delivers
// the result as the subclass decides (Work). At most one scaled frame waits; which frames
// may replace it is the subclass's gating.
// Callers: Process only with mtx_ held (subclass entry points take it, by try-lock when
// frames may be dropped); Init, DeInit and destruction on the owner's thread. A subclass
// calls DeInit in its own destructor, so the worker stops before the subclass goes.

#include "camera/ion/video_ion_alloc.h"
#include "media/encoder/buffer.h"
#include "media/encoder/mpp_h264_encoder.h"
#include "media/encoder/mpp_jpeg_encoder.h"
#include "media/media_config.h"
#include "media/programming_error.h"
#include "media/video_thread.h"
#include "rga/rga.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>

template <class Encoder>
const char* ScaleEncoderTypeName();
template <>
inline const char* ScaleEncoderTypeName<MPPH264Encoder>() {
    return "MPPH264Encoder";
}
template <>
inline const char* ScaleEncoderTypeName<MPPJpegEncoder>() {
    return "MPPJpegEncoder";
}

template <class Encoder>
void* ScaleEncodeLoop(void* arg);

template <class Encoder>
class ScaleEncodeHandler {
public:
    ScaleEncodeHandler() = default;
    virtual ~ScaleEncodeHandler() { Release(); }
    ScaleEncodeHandler(const ScaleEncodeHandler&) = delete;
    ScaleEncodeHandler& operator=(const ScaleEncodeHandler&) = delete;

    // Stops the worker and releases encoder, scaler and buffers; harmless when idle, and
    // the handler may be initialised again afterwards. The last buffer release's result.
    virtual int DeInit() { return Release(); }
    // Scales one frame into the handler's buffer and wakes the worker; mtx_ must be held.
    // w_align and h_align: the alignment of the source's line stride and plane height.
    virtual void Process(int src_fd, const VideoConfig& src_config, int w_align, int h_align);
    virtual void GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) = 0;
    // Allocates the scaled NV12 buffer and an output buffer of num/den bytes per scaled
    // pixel; a dst_h of 0 keeps the source aspect (rounded up to 16) and is written back.
    virtual int PrepareBuffers(MediaConfig& config, int dst_numerator, int dst_denominator, int& dst_w, int& dst_h);

    // config: the source description, rewritten by PrepareBuffers into the encoder's.
    // 0, or -1 after a message; what was obtained is kept until DeInit.
    int Init(MediaConfig& config, int dst_numerator, int dst_denominator, int dst_w, int dst_h);
    // The RGA format code of a pixel format, -1 when the scaler does not read it.
    static int ConvertToRGAPixFmt(const PixelFormat& fmt);
    int StartThread();
    void StopThread();

    bool IsRunning() const { return pid_ != 0 && run_.load(); }
    int ScaledWidth() const { return yuv_buf_.width; }
    int ScaledHeight() const { return yuv_buf_.height; }

protected:
    // Encodes the scaled frame and delivers the result; on the worker, mtx_ held.
    virtual void Work() = 0;

    Encoder* encoder_ = nullptr;
    std::atomic<bool> run_{false};
    int rga_fd_ = -1;
    pthread_t pid_ = 0;
    video_ion yuv_buf_ = VIDEO_ION_INIT;
    video_ion dst_buf_ = VIDEO_ION_INIT;
    BufferData yuv_data_;
    BufferData dst_data_;
    bool yuv_buf_valid_ = false;
    std::mutex mtx_;
    std::condition_variable cond_;

private:
    friend void* ScaleEncodeLoop<Encoder>(void* arg);
    int Release();
    static void Describe(const video_ion& ion, BufferData& data);
};

template <class Encoder>
int ScaleEncodeHandler<Encoder>::ConvertToRGAPixFmt(const PixelFormat& fmt) {
    MEDIA_REQUIRE(fmt >= 0 && fmt < PIX_FMT_NB);
    static const int kRgaFormats[PIX_FMT_NB] = {
        11,  // YUV420P
        10,  // NV12
        14,  // NV21
        9,   // YUV422P
        8,   // NV16
        12,  // NV61
        -1,  // YVYU422
        -1,  // UYVY422
        4,   // RGB565LE
        -1,  // BGR565LE
        2,   // RGB24
        7,   // BGR24
        0,   // RGB32
        3,   // BGR32
    };
    return kRgaFormats[fmt];
}

template <class Encoder>
void ScaleEncodeHandler<Encoder>::Describe(const video_ion& ion, BufferData& data) {
    data = BufferData();
    data.vir_addr_ = ion.buffer;
    data.mem_size_ = ion.size;
    data.ion_data_.fd_ = ion.fd;
    data.ion_data_.handle_ = ion.handle;
}

template <class Encoder>
int ScaleEncodeHandler<Encoder>::PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) {
    int src_w = 0, src_h = 0;
    PixelFormat src_fmt = PIX_FMT_NV12;
    GetSrcConfig(config, src_w, src_h, src_fmt);
    if (dst_h == 0) {
        // A source without a size cannot say which height keeps its aspect.
        if (src_w <= 0 || src_h <= 0) return -1;
        dst_h = ((dst_w * src_h / src_w) + 15) & ~15;
        MEDIA_REQUIRE(dst_h);
    }
    std::printf("dst w,h : %d, %d\n", dst_w, dst_h);
    if (video_ion_alloc(&yuv_buf_, dst_w, dst_h) == -1) {
        std::printf("%s alloc yuv_buf_ err, no memory!\n", "PrepareBuffers");
        return -1;
    }
    Describe(yuv_buf_, yuv_data_);
    if (video_ion_alloc_rational(&dst_buf_, dst_w, dst_h, num, den) == -1) {
        std::printf("%s alloc dst_buf_ err, no memory!\n", "PrepareBuffers");
        return -1;
    }
    Describe(dst_buf_, dst_data_);
    return 0;
}

template <class Encoder>
int ScaleEncodeHandler<Encoder>::Init(MediaConfig& config, int num, int den, int dst_w, int dst_h) {
    if (PrepareBuffers(config, num, den, dst_w, dst_h) != 0) return -1;
    rga_fd_ = rk_rga_open();
    if (rga_fd_ < 0) {
        std::printf("open rga fd failed in %s\n", "Init");
        return -1;
    }
    if (!encoder_) encoder_ = new (std::nothrow) Encoder();
    if (!encoder_ || encoder_->InitConfig(config) != 0) {
        std::printf("<%s> encoder create failed\n", ScaleEncoderTypeName<Encoder>());
        return -1;
    }
    return StartThread();
}

template <class Encoder>
void ScaleEncodeHandler<Encoder>::Process(int src_fd, const VideoConfig& src_config, int w_align, int h_align) {
    if (!encoder_) return;
    const int rga_fmt = ConvertToRGAPixFmt(PixelFormat(src_config.fmt));
    if (rga_fmt == -1) {
        std::printf("TODO: src fmt <%d> in %s\n", src_config.fmt, "Process");
        return;
    }
    MEDIA_REQUIRE(src_fd >= 0);
    auto align_up = [](int v, int a) { return a > 1 ? (v + a - 1) / a * a : v; };
    if (rk_rga_ionfd_to_ionfd_scal(rga_fd_, src_fd, src_config.width, src_config.height, rga_fmt, yuv_buf_.fd,
                                   yuv_buf_.width, yuv_buf_.height, RK_FORMAT_YCbCr_420_SP, 0, 0, yuv_buf_.width,
                                   yuv_buf_.height, align_up(src_config.width, w_align),
                                   align_up(src_config.height, h_align)) != 0)
        return;
    yuv_buf_valid_ = true;
    cond_.notify_one();
}

template <class Encoder>
int ScaleEncodeHandler<Encoder>::StartThread() {
    if (pid_ != 0) return -1;
    run_.store(true);
    if (::StartThread(pid_, ScaleEncodeLoop<Encoder>, this) != 0) {
        run_.store(false);
        return -1;
    }
    return 0;
}

template <class Encoder>
void ScaleEncodeHandler<Encoder>::StopThread() {
    {
        std::lock_guard<std::mutex> lock(mtx_);
        run_.store(false);
        cond_.notify_one();
    }
    ::StopThread(pid_);
}

template <class Encoder>
int ScaleEncodeHandler<Encoder>::Release() {
    if (pid_ != 0) StopThread();
    if (encoder_) {
        encoder_->unref();
        encoder_ = nullptr;
    }
    rk_rga_close(rga_fd_);
    rga_fd_ = -1;
    yuv_buf_valid_ = false;
    yuv_data_ = BufferData();
    dst_data_ = BufferData();
    video_ion_free(&yuv_buf_);
    return video_ion_free(&dst_buf_);
}

template <class Encoder>
void* ScaleEncodeLoop(void* arg) {
    auto* h = static_cast<ScaleEncodeHandler<Encoder>*>(arg);
    prctl(PR_SET_NAME, "ScaleEncodeLoop");
    while (h->run_.load()) {
        std::unique_lock<std::mutex> lock(h->mtx_);
        if (!h->run_.load()) break;
        if (!h->yuv_buf_valid_) h->cond_.wait(lock);
        if (h->yuv_buf_valid_ && h->run_.load()) {
            h->yuv_buf_valid_ = false;
            h->Work();
        }
    }
    return nullptr;
}
