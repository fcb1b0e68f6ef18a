#pragma once
// A path of a synthetic camera: it owns its buffers and, while started, a thread that at
// each frame tick of the board clock takes a free buffer, renders the scene's frame into
// it with the frame's metadata, and delivers it to every notifier. A tick that finds no
// free buffer drops its frame and counts it, and so do the ticks a late thread missed.
// The paths of one device share a frame clock, so that both render the same frame index
// at the same time. A path prepared without an allocator takes its buffers from one of its
// own. A path in MJPEG or H.264 (a USB camera's) delivers the scene encoded, one picture or
// access unit per buffer.

#include "camhal/CamHwItf.h"
#include "camhal/CamThread.h"
#include "camhal/SceneClock.h"
#include "camhal/usb_stream_coder.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

class SyntheticPath : public CamHwItf::PathBase {
public:
    static constexpr int kFrontCamera = 0;   // the ISP camera
    SyntheticPath(std::shared_ptr<SceneClock> clock, int camera, bool metadata);
    ~SyntheticPath() override;

    bool prepare(const frm_info_t& frmFmt, unsigned int numBuffers,
                 std::shared_ptr<CameraBufferAllocator> allocator, bool cached,
                 unsigned int minNumBuffersQueued) override;
    void addBufferNotifier(NewCameraBufferReadyNotifier* notifier) override;
    bool removeBufferNotifer(NewCameraBufferReadyNotifier* notifier) override;
    void releaseBuffers() override;
    bool start() override;
    void stop() override;
    int setFps(unsigned int fps) override;
    void releaseBufToOwener(std::weak_ptr<BufferBase> buffer) override;
    unsigned int framesDelivered() const override { return m_Delivered.load(); }
    unsigned int framesDropped() const override { return m_Dropped.load(); }

    const frm_info_t& format() const { return m_Fmt; }

private:
    class Producer;
    bool produceOnce(Producer& producer);
    // A free buffer, waiting for one when asked; null when none or when stopping (*stopping).
    std::shared_ptr<BufferBase> takeFree(const CamThread& thread, bool wait, bool* stopping);
    void fill(BufferBase& buf, uint32_t index, const struct timeval& wall);
    void renderNv12(uint8_t* nv12, int w, int h, uint32_t index);

    std::shared_ptr<SceneClock> m_Clock;
    int m_Camera;
    bool m_Metadata;
    frm_info_t m_Fmt{};
    bool m_Prepared = false;
    std::mutex m_StateMutex;   // prepare, start, stop, release
    std::unique_ptr<Producer> m_Producer;

    std::mutex m_BufMutex;
    std::condition_variable m_BufCond;
    std::list<std::shared_ptr<BufferBase>> m_Free;
    std::list<std::shared_ptr<BufferBase>> m_All;
    bool m_Stopping = false;

    std::mutex m_NotifierMutex;
    std::list<NewCameraBufferReadyNotifier*> m_Notifiers;

    std::shared_ptr<CameraBufferAllocator> m_OwnAllocator;
    std::unique_ptr<UsbStreamCoder> m_Coder;   // compressed formats only
    std::vector<uint8_t> m_Scene;              // the NV12 scene the coder encodes

    int64_t m_LastIndex = -1;
    std::atomic<unsigned int> m_Delivered{0};
    std::atomic<unsigned int> m_Dropped{0};
};
