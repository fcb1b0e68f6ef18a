/*
 * Feeds camera frames to the post-processing library and sends its results on, with two threads
 * meeting at the library. The caller of bufferReady puts packets in; the worker loops over
 * processFrame, which waits in getFrame and lets forwardResult hand the result down. prepare must
 * come before start, and frames that arrive while the unit is not STREAMING are passed over.
 * mBuffersLock guards the buffer lists, and use counts settle when an input or an output record
 * goes back.
 */
#include "camera/units/dpp_process.h"

#include "camera/units/dpp_buffer.h"

#include <cstdio>

class DppProcess::ProcessThread : public CamThread {
public:
    explicit ProcessThread(DppProcess* unit) : mDppProcess(unit) {}
    ~ProcessThread() override { requestExitAndWait(); }

protected:
    bool threadLoop() override { return mDppProcess->processFrame(); }

private:
    // A plain pointer that does not keep the unit alive, so the unit has to end this thread before
    // its own members go.
    DppProcess* mDppProcess;
};

DppProcess::DppProcess(Video* video, const char* name, AlgorithmType type, bool shareInBuf)
    : StreamPUBase(name, true, shareInBuf), mVideo(video), mAlgorithmType(type) {}

DppProcess::DppProcess(Video* video, AlgorithmType type, bool shareInBuf)
    : DppProcess(video, "DppProcess", type, shareInBuf) {}

DppProcess::~DppProcess() {
    printf("DppProcess: %s destructor enter\n", mName.c_str());
    stopWorker();
    mDppCore.reset();
    printf("DppProcess: %s destructor exit\n", mName.c_str());
}

void DppProcess::stopWorker() {
    // Library first: a worker waiting in get_frame then returns with an error, and the join below
    // is not held up by that wait.
    if (mDppCore) mDppCore->stop();
    if (mStreamThread) mStreamThread->requestExitAndWait();
}

bool DppProcess::prepare(const frm_info_t& format, unsigned int numBuffers,
                         std::shared_ptr<CameraBufferAllocator>) {
    std::lock_guard<std::mutex> lock(mStateLock);
    mReqFmt = format;
    if (mState != UNINITIALIZED) {
        HAL_LOGE("%s: %d not in UNINITIALIZED state, cannot prepare", __func__, __LINE__);
        return false;
    }
    // The records stand for library frames, so no memory of the allocator is needed.
    std::list<std::shared_ptr<BufferBase>> fresh;
    // With a shared input the unit has no records of its own: forwardResult sends the input frame
    // itself on, taken from mInBuffers.
    if (!mShareInBuf) {
        for (unsigned int i = 0; i < numBuffers; ++i) {
            auto b = std::make_shared<Dpp_Buffer>(ownerRef());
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
    mDppCore = std::make_unique<DppCore>();
    if (mDppCore->init(mAlgorithmType) != 0) {
        HAL_LOGE("dpp_create failed.\n");
        return false;
    }
    mState = PREPARED;
    return true;
}

bool DppProcess::start() {
    printf("DppProcess: %s start enter\n", mName.c_str());
    std::lock_guard<std::mutex> lock(mStateLock);
    if (mState != PREPARED) {
        HAL_LOGE("%s: %d cannot start, path is not in PREPARED state", __func__, __LINE__);
        return false;
    }
    int ret = mDppCore->start();
    if (ret != 0) {
        HAL_LOGE("%s: DPP start failed (error %d)", __func__, ret);
        return false;
    }
    mState = STREAMING;
    if (mNeedStreamThread) {
        auto thread = std::make_shared<ProcessThread>(this);
        mStreamThread = thread;
        ret = thread->run(mName.c_str(), 2);
        if (ret != 0) {
            mState = PREPARED;
            HAL_LOGE("%s: PU thread start failed (error %d)", __func__, ret);
            return false;
        }
    }
    printf("DppProcess: %s start success\n", mName.c_str());
    return true;
}

void DppProcess::stop() {
    printf("DppProcess: %s stop enter\n", mName.c_str());
    // A stopped library fails the worker's waiting get_frame, which ends the worker.
    if (mDppCore) mDppCore->stop();
    StreamPUBase::stop();
    printf("DppProcess: %s stop exit\n", mName.c_str());
}

bool DppProcess::bufferReady(std::weak_ptr<BufferBase> buffer, int status) {
    std::shared_ptr<BufferBase> in = buffer.lock();
    if (!in) return true;
    if (status != 0) {
        HAL_LOGW("%s:%d status error, status=%d", __func__, __LINE__, status);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        if (mState != STREAMING) return true;
    }
    // Taken before the put, because the library may finish with the frame and give the count back
    // before dppPacketProcess returns.
    in->incUsedCnt();   // the library's count, given back by the packet's wrapper
    int ret = dppPacketProcess(in);
    if (ret == -1) {
        in->decUsedCnt();
        printf("PU push CameraBuffer to DPP failed.\n");
        return false;
    }
    if (ret == 1) {
        in->decUsedCnt();
        return true;
    }
    if (mShareInBuf) {
        // A second count, for the place in mInBuffers; forwardResult gives it back once the frame
        // has gone down.
        in->incUsedCnt();
        std::lock_guard<std::mutex> lock(mBuffersLock);
        mInBuffers.push_back(in);
    }
    return true;
}

int DppProcess::getFrame(DppFrame** frame) {
    *frame = nullptr;
    int ret = mDppCore ? mDppCore->get_frame(frame) : kErrorNotReady;
    if (ret == kSuccess && *frame) return kSuccess;
    if (ret == kErrorTimeout) {
        printf("Get frame from dpp failed cause by timeout.\n");
        return kErrorTimeout;
    }
    printf("Get frame failed, DPP request exit.\n");
    // A success without a frame would leave processFrame with a null pointer, so it becomes
    // kErrorUnknown and ends the worker.
    return ret == kSuccess ? kErrorUnknown : ret;
}

bool DppProcess::processFrame() {
    DppFrame* frame = nullptr;
    int ret = getFrame(&frame);
    if (ret != kSuccess) return ret == kErrorTimeout;
    forwardResult(frame);
    dpp_frame_deinit(frame);
    return true;
}

void DppProcess::forwardResult(DppFrame* frame) {
    std::shared_ptr<BufferBase> buf;
    {
        std::lock_guard<std::mutex> lock(mBuffersLock);
        // Either list is served from the front. With a shared input this pairs the result with the
        // oldest waiting frame, which relies on results coming out in the order of the puts.
        std::list<std::shared_ptr<BufferBase>>& from = mShareInBuf ? mInBuffers : mBufferPool;
        if (!from.empty()) {
            buf = from.front();
            from.pop_front();
        }
    }
    if (!buf) {
        if (mShareInBuf)
            HAL_LOGW("%s:%d,no found inbuf !!!", __func__, __LINE__);
        else
            HAL_LOGW("[%s] %s:%d,no available buffer now!", mName.c_str(), __func__, __LINE__);
        ++mFramesDropped;
        return;
    }
    doSomeThing(buf, frame);
    if (!mShareInBuf) {
        auto* record = dynamic_cast<Dpp_Buffer*>(buf.get());
        if (!record || !record->getDppBuf()) {
            // Nothing to hand down: the record goes back to the pool rather than out of it.
            if (buf->usedCount() > 0) {
                buf->decUsedCnt();
            } else {
                std::lock_guard<std::mutex> lock(mBuffersLock);
                mBufferPool.push_back(buf);
            }
            return;
        }
        std::lock_guard<std::mutex> lock(mBuffersLock);
        mOutBuffers.push_back(buf);
    }
    {
        std::lock_guard<std::mutex> lock(mNotifierLock);
        // Runs on the worker with mNotifierLock held, so a slow unit below delays the next result.
        // Return values are ignored: one refusal does not keep the frame from the others.
        for (NewCameraBufferReadyNotifier* n : mBufferReadyNotifiers) n->bufferReady(buf, 0);
    }
    ++mFramesProcessed;
    // Gives back the unit's own count. If doSomeThing made it 1 and one unit below took another,
    // it drops from 2 to 1 here, and that unit's release brings it to 0 and returns the record.
    buf->decUsedCnt();
}

// For a unit with its own records this default leaves getDppBuf() null, so forwardResult puts the
// record back and sends nothing on.
bool DppProcess::doSomeThing(std::shared_ptr<BufferBase>, DppFrame*) { return true; }

int DppProcess::dppPacketProcess(std::shared_ptr<BufferBase>&) { return 0; }
