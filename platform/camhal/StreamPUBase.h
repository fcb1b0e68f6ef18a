#pragma once
// The HAL's processing-unit base: a unit hangs below a path or another unit, receives every
// buffer its source delivers (bufferReady), runs processFrame(in, out) on its own thread (or
// inline on the source's thread without one), and delivers out to the units below it.
// With shareInBuf the output is the input buffer itself; otherwise it comes from the unit's
// own pool, prepared from an allocator. A frame that finds the pool empty is dropped and
// counted. Every buffer stays valid until all units below have returned it.
// Units must be owned by a std::shared_ptr. Units below a unit are detached before it.

#include "camhal/BufferBase.h"
#include "camhal/CamThread.h"
#include "camhal/CameraBufferAllocator.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class StreamPUBase : public NewCameraBufferReadyNotifier,
                     public ICameraBufferOwener,
                     public std::enable_shared_from_this<StreamPUBase> {
public:
    StreamPUBase(const char* name, bool needStreamThread, bool shareInBuf);

    bool bufferReady(std::weak_ptr<BufferBase> buffer, int status) override;
    ~StreamPUBase() override;
    virtual bool addBufferNotifier(NewCameraBufferReadyNotifier* notifier);
    // Returns once no delivery to the notifier is running.
    virtual void removeBufferNotifer(NewCameraBufferReadyNotifier* notifier);
    void releaseBufToOwener(std::weak_ptr<BufferBase> buffer) override;
    // The output format and numBuffers output buffers from the allocator (none with
    // shareInBuf). false when not UNINITIALIZED or the buffers cannot be had.
    virtual bool prepare(const frm_info_t& frmFmt, unsigned int numBuffers,
                         std::shared_ptr<CameraBufferAllocator> allocator);
    virtual bool start();
    // Ends the unit's thread; frames still queued are given back unprocessed.
    virtual void stop();
    virtual void releaseBuffers();
    // One processFrame pass with empty buffers, on the unit's thread.
    virtual void invokeFakeNotify();
    // true when the unit produced out for this frame.
    virtual bool processFrame(std::shared_ptr<BufferBase> inBuf, std::shared_ptr<BufferBase> outBuf);

    const char* name() const { return mName.c_str(); }
    unsigned int framesDropped() const { return mFramesDropped.load(); }
    unsigned int framesProcessed() const { return mFramesProcessed.load(); }

protected:
    enum State { UNINITIALIZED = 0, PREPARED = 1, STREAMING = 2 };

    // Delivers a buffer to every notifier under the notifier lock, holding a use count of
    // its own meanwhile.
    void deliverToNotifiers(const std::shared_ptr<BufferBase>& buffer);
    // The unit seen as the owner of the buffers it hands out.
    std::weak_ptr<ICameraBufferOwener> ownerRef();

    State mState = UNINITIALIZED;
    std::mutex mStateLock;
    std::string mName;
    bool mNeedStreamThread;
    bool mShareInBuf;
    std::shared_ptr<CamThread> mStreamThread;

    std::mutex mBuffersLock;
    std::list<std::shared_ptr<BufferBase>> mBufferPool;      // free output buffers
    std::list<std::shared_ptr<BufferBase>> mInBuffers;       // inputs held
    std::list<std::shared_ptr<BufferBase>> mOutBuffers;      // outputs handed downstream
    std::list<std::shared_ptr<BufferBase>> mAllBuffers;      // every output buffer prepared

    std::mutex mNotifierLock;
    std::list<NewCameraBufferReadyNotifier*> mBufferReadyNotifiers;

    std::atomic<unsigned int> mFramesDropped{0};
    std::atomic<unsigned int> mFramesProcessed{0};

private:
    class StreamThread;
    struct Pending {
        std::shared_ptr<BufferBase> in;   // empty for a fake notify
    };
    bool workOnce(const CamThread& thread);
    void runFrame(const std::shared_ptr<BufferBase>& in);

    std::mutex mQueueLock;
    std::condition_variable mQueueCond;
    std::deque<Pending> mQueue;
    bool mQueueOpen = false;
};
