#pragma once
// A processing unit that runs camera frames through the post-processing library on a worker
// of its own. The source hands it frames (bufferReady); dppPacketProcess wraps each, without
// a copy, into a library packet; the worker (a CamThread named after the unit) takes the
// results out again, fills a pooled Dpp_Buffer with each (doSomeThing) and hands it to the
// units below. Subclasses decide the packet and the filling, or replace the worker pass.
// The unit is owned by a std::shared_ptr; the camera it keeps is not owned and outlives
// it. Subclasses whose worker pass or callbacks touch their own members call stopWorker()
// first in their destructor.

#include "camhal/StreamPUBase.h"
#include "dpp/DppCore.h"

#include <memory>

struct Video;

class DppProcess : public StreamPUBase {
public:
    DppProcess(Video* video, const char* name, AlgorithmType type, bool shareInBuf);
    DppProcess(Video* video, AlgorithmType type, bool shareInBuf);
    ~DppProcess() override;

    // false only when the library refused the frame.
    bool bufferReady(std::weak_ptr<BufferBase> buffer, int status) override;
    bool prepare(const frm_info_t& format, unsigned int numBuffers,
                 std::shared_ptr<CameraBufferAllocator> allocator) override;
    bool start() override;
    void stop() override;

    using StreamPUBase::processFrame;
    // One pass of the worker: true keeps it running, false ends it.
    virtual bool processFrame();
    // Fills an output buffer from a library result; the default does nothing.
    virtual bool doSomeThing(std::shared_ptr<BufferBase> outBuffer, DppFrame* frame);
    // Builds and puts one packet: 0 when the library has taken the frame (and holds it), 1
    // when the frame was not used and is to be released at once, -1 on failure. A failing
    // subclass leaves nothing behind that would give the frame's count back later.
    virtual int dppPacketProcess(std::shared_ptr<BufferBase>& inBuffer);

protected:
    class ProcessThread;
    // Stops the library and ends the worker; harmless when neither runs.
    void stopWorker();
    // The next library result into *frame: kSuccess, or the failure after its message
    // (the time-out kErrorTimeout, on which the worker goes on, or any other, which ends it).
    int getFrame(DppFrame** frame);
    // One result frame into the next pooled buffer and down to the units below.
    void forwardResult(DppFrame* frame);

    Video* mVideo;
    std::unique_ptr<DppCore> mDppCore;
    AlgorithmType mAlgorithmType;
};
