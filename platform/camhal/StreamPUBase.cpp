/*
 * Carries a frame from bufferReady to the units below, through a queue and a worker thread or
 * directly on the caller's thread. bufferReady takes a use count on the input; runFrame gives it
 * back after processing and delivery, and stop or the destructor does so for frames still queued.
 * Calls go prepare, start, stop, releaseBuffers, and a stopped unit is PREPARED again, so it can
 * restart without a new prepare. State, queue, buffers and notifiers each have a lock of their
 * own, and processFrame runs with none of the unit's locks held.
 */
#include "camhal/StreamPUBase.h"

#include "camhal/CameraBuffer.h"

#include <algorithm>

class StreamPUBase::StreamThread : public CamThread {
public:
    explicit StreamThread(StreamPUBase* pu) : m_Pu(pu) {}
    ~StreamThread() override { requestExitAndWait(); }

protected:
    bool threadLoop() override { return m_Pu->workOnce(*this); }
    void onExitRequested() override {
        // Taking mQueueLock keeps the wake-up from falling between workOnce's check of its
        // condition and its sleep. Whoever requests the exit must therefore not hold mQueueLock.
        std::lock_guard<std::mutex> lock(m_Pu->mQueueLock);
        m_Pu->mQueueCond.notify_all();
    }

private:
    StreamPUBase* m_Pu;
};

StreamPUBase::StreamPUBase(const char* name, bool needStreamThread, bool shareInBuf)
    : mName(name ? name : "StreamPUBase"), mNeedStreamThread(needStreamThread),
      mShareInBuf(shareInBuf) {}

StreamPUBase::~StreamPUBase() {
    std::deque<Pending> pending;
    {
        // The queue is closed and emptied under the lock, but the thread is joined after it is
        // released, because workOnce needs the same lock to wake up and leave.
        std::lock_guard<std::mutex> lock(mQueueLock);
        mQueueOpen = false;
        pending.swap(mQueue);
        mQueueCond.notify_all();
    }
    if (mStreamThread) mStreamThread->requestExitAndWait();
    mStreamThread.reset();
    for (Pending& p : pending)
        if (p.in) p.in->decUsedCnt();
}

std::weak_ptr<ICameraBufferOwener> StreamPUBase::ownerRef() {
    // The result is empty while no shared_ptr owns the unit, as in its constructor, and buffers
    // allocated then get no owner to return to.
    std::shared_ptr<StreamPUBase> self = weak_from_this().lock();
    if (!self) return {};
    return std::static_pointer_cast<ICameraBufferOwener>(self);
}

bool StreamPUBase::addBufferNotifier(NewCameraBufferReadyNotifier* notifier) {
    if (!notifier) return false;
    std::lock_guard<std::mutex> lock(mNotifierLock);
    if (std::find(mBufferReadyNotifiers.begin(), mBufferReadyNotifiers.end(), notifier) ==
        mBufferReadyNotifiers.end())
        mBufferReadyNotifiers.push_back(notifier);
    return true;
}

void StreamPUBase::removeBufferNotifer(NewCameraBufferReadyNotifier* notifier) {
    std::lock_guard<std::mutex> lock(mNotifierLock);
    mBufferReadyNotifiers.remove(notifier);
}

void StreamPUBase::releaseBufToOwener(std::weak_ptr<BufferBase> buffer) {
    // Returns an output buffer to the pool. An expired buffer is ignored, and one already in the
    // pool is not added again, so a repeated return cannot hand the same buffer to two frames.
    std::shared_ptr<BufferBase> buf = buffer.lock();
    if (!buf) return;
    std::lock_guard<std::mutex> lock(mBuffersLock);
    // A buffer of an earlier preparation is no longer the unit's to pool.
    if (std::find(mAllBuffers.begin(), mAllBuffers.end(), buf) == mAllBuffers.end()) return;
    mOutBuffers.remove(buf);
    if (std::find(mBufferPool.begin(), mBufferPool.end(), buf) == mBufferPool.end())
        mBufferPool.push_back(buf);
}

bool StreamPUBase::prepare(const frm_info_t& frmFmt, unsigned int numBuffers,
                           std::shared_ptr<CameraBufferAllocator> allocator) {
    std::lock_guard<std::mutex> lock(mStateLock);
    mReqFmt = frmFmt;
    if (mState != UNINITIALIZED) {
        HAL_LOGE("%s: %s not in UNINITIALIZED state, cannot prepare", mName.c_str(), __func__);
        return false;
    }
    // New buffers gather in a local list, so a failed allocation leaves the pool as it was and the
    // buffers obtained so far are dropped with the list.
    std::list<std::shared_ptr<BufferBase>> fresh;
    if (!mShareInBuf && numBuffers > 0) {
        if (!allocator) {
            HAL_LOGE("%s: %s needs an allocator for %u buffers", mName.c_str(), __func__, numBuffers);
            return false;
        }
        for (unsigned int i = 0; i < numBuffers; ++i) {
            std::shared_ptr<BufferBase> b = allocator->alloc(frmFmt, ownerRef());
            if (!b) {
                HAL_LOGE("%s: %s buffer %u of %u not allocated", mName.c_str(), __func__, i, numBuffers);
                return false;
            }
            b->setIndex(i);
            fresh.push_back(b);
        }
    }
    {
        std::lock_guard<std::mutex> buffers(mBuffersLock);
        mBufferPool = fresh;
        mAllBuffers = fresh;
        mOutBuffers.clear();
        mInBuffers.clear();
    }
    mState = PREPARED;
    return true;
}

bool StreamPUBase::start() {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (mState != PREPARED) {
        HAL_LOGE("%s: %s cannot start, path is not in PREPARED state", mName.c_str(), __func__);
        return false;
    }
    if (mNeedStreamThread) {
        {
            // The queue must open before the thread runs, since workOnce returns false as soon as
            // it sees a closed queue.
            std::lock_guard<std::mutex> queue(mQueueLock);
            mQueueOpen = true;
        }
        auto thread = std::make_shared<StreamThread>(this);
        if (thread->run(mName.c_str(), 0) != 0) {
            std::lock_guard<std::mutex> queue(mQueueLock);
            mQueueOpen = false;
            HAL_LOGE("%s: %s PU thread start failed", mName.c_str(), __func__);
            return false;
        }
        mStreamThread = thread;
    }
    // Set last: until then bufferReady ignores incoming frames, so none arrives before the thread
    // is up.
    mState = STREAMING;
    return true;
}

void StreamPUBase::stop() {
    {
        // The state changes first, so new frames are turned away before the queue closes. A
        // bufferReady call that had already passed the state check finds mQueueOpen false and
        // gives its count back itself.
        std::lock_guard<std::mutex> lock(mStateLock);
        if (mState == STREAMING) mState = PREPARED;
    }
    std::deque<Pending> pending;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        mQueueOpen = false;
        pending.swap(mQueue);
        mQueueCond.notify_all();
    }
    if (mStreamThread) {
        mStreamThread->requestExitAndWait();
        // A stop from the unit's own thread keeps the thread object until it has ended.
        if (!mStreamThread->onThread()) mStreamThread.reset();
    }
    for (Pending& p : pending)
        if (p.in) p.in->decUsedCnt();
}

void StreamPUBase::releaseBuffers() {
    {
        // This lock is released before mStateLock is taken. prepare nests them the other way
        // round, state then buffers, so holding both here could deadlock. Buffers still downstream
        // are refused by releaseBufToOwener later, as mAllBuffers no longer lists them.
        std::lock_guard<std::mutex> buffers(mBuffersLock);
        mBufferPool.clear();
        mAllBuffers.clear();
        mOutBuffers.clear();
        mInBuffers.clear();
    }
    std::lock_guard<std::mutex> lock(mStateLock);
    if (mState == PREPARED) mState = UNINITIALIZED;
}

void StreamPUBase::invokeFakeNotify() {
    if (!mNeedStreamThread) {
        runFrame(nullptr);
        return;
    }
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (!mQueueOpen) return;
    // An entry with a null buffer makes runFrame call processFrame once with two nulls; no use
    // count and no frame counter is touched.
    mQueue.push_back({nullptr});
    mQueueCond.notify_all();
}

bool StreamPUBase::processFrame(std::shared_ptr<BufferBase>, std::shared_ptr<BufferBase>) {
    // The default reports the output as produced without touching it, so with mShareInBuf the unit
    // passes its input straight on.
    return true;
}

bool StreamPUBase::bufferReady(std::weak_ptr<BufferBase> buffer, int status) {
    std::shared_ptr<BufferBase> in = buffer.lock();
    if (!in) return true;
    // A frame with an error status is logged and skipped before a use count is taken, so nothing
    // has to be given back.
    if (status != 0) {
        HAL_LOGW("%s: %s status error, status=%d", mName.c_str(), __func__, status);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        if (mState != STREAMING) return true;
    }
    // Taken before queueing, so the source's buffer stays in use until runFrame, or whoever
    // empties the queue, gives the count back.
    in->incUsedCnt();
    if (!mNeedStreamThread) {
        runFrame(in);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (mQueueOpen) {
            mQueue.push_back({in});
            mQueueCond.notify_all();
            return true;
        }
    }
    in->decUsedCnt();
    return true;
}

bool StreamPUBase::workOnce(const CamThread& thread) {
    std::unique_lock<std::mutex> lock(mQueueLock);
    mQueueCond.wait(lock, [&] { return !mQueue.empty() || !mQueueOpen || thread.exitPending(); });
    // Closing wins over waiting frames: stop has already swapped them out and returns their
    // counts.
    if (!mQueueOpen || thread.exitPending()) return false;
    Pending p = std::move(mQueue.front());
    mQueue.pop_front();
    // Released before the frame runs, so the source can go on queueing during a long processFrame.
    lock.unlock();
    runFrame(p.in);
    return true;
}

void StreamPUBase::deliverToNotifiers(const std::shared_ptr<BufferBase>& buffer) {
    buffer->incUsedCnt();
    {
        // Held for the whole round, which is why removeBufferNotifer waits for a running delivery.
        // A notifier must not add or remove notifiers of this unit from its bufferReady, because
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(mNotifierLock);
        for (NewCameraBufferReadyNotifier* n : mBufferReadyNotifiers) n->bufferReady(buffer, 0);
    }
    buffer->decUsedCnt();
}

void StreamPUBase::runFrame(const std::shared_ptr<BufferBase>& in) {
    if (!in) {   // a fake notify: one pass without a frame
        processFrame(nullptr, nullptr);
        return;
    }
    std::shared_ptr<BufferBase> out;
    if (mShareInBuf) {
        out = in;
    } else {
        std::lock_guard<std::mutex> lock(mBuffersLock);
        if (!mBufferPool.empty()) {
            out = mBufferPool.front();
            mBufferPool.pop_front();
            mOutBuffers.push_back(out);
        }
    }
    if (!out) {
        // With a pool of 3 buffers all still downstream, a fourth frame ends here: the drop
        // counter goes up and the input is given back at once.
        ++mFramesDropped;
        in->decUsedCnt();
        return;
    }
    // A shared buffer already carries the input's count, so only a separate output gets one more
    // here, with the matching decrement below. The frame info is copied before processFrame, which
    // may then overwrite it.
    if (out != in) {
        out->incUsedCnt();
        if (auto* own = dynamic_cast<IonCameraBuffer*>(out.get())) own->copyFrameInfoFrom(*in);
    }
    bool produced = processFrame(in, out);
    // Counts each frame given to processFrame, including those for which it returned false and
    // nothing was delivered.
    ++mFramesProcessed;
    if (produced) deliverToNotifiers(out);
    if (out != in) out->decUsedCnt();
    in->decUsedCnt();
}
