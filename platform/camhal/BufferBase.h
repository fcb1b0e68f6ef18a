#pragma once
// The HAL's frame buffer and the two interfaces around it: the owner that takes a buffer
// back when its last user has returned it, and the notifier that receives new buffers.
// A buffer carries a use count: each holder takes one (incUsedCnt) and gives it back
// (decUsedCnt); the step to 0 returns the buffer to its owner. Callers must not hold their
// own lists' locks while they give a count back.

#include "camhal/cam_metadata.h"
#include "camhal/cam_types.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <sys/time.h>

class BufferBase;

class ICameraBufferOwener {
public:
    virtual void releaseBufToOwener(std::weak_ptr<BufferBase> buffer) = 0;
    virtual ~ICameraBufferOwener() = default;
};

class NewCameraBufferReadyNotifier {
public:
    // status 0 for a good frame. The buffer stays valid for the call; a notifier that keeps it
    // longer takes a use count first.
    virtual bool bufferReady(std::weak_ptr<BufferBase> buffer, int status) = 0;
    virtual ~NewCameraBufferReadyNotifier() = default;

    frm_info_t mReqFmt{};
};

class BufferBase : public std::enable_shared_from_this<BufferBase> {
public:
    explicit BufferBase(std::weak_ptr<ICameraBufferOwener> owner = {});
    BufferBase(const BufferBase&) = delete;
    BufferBase& operator=(const BufferBase&) = delete;

    virtual void* getHandle() const = 0;
    virtual unsigned long getPhyAddr() const = 0;
    virtual void* getVirtAddr() const = 0;
    virtual void setVirtAddr(void* addr) = 0;
    virtual size_t getCapacity() const = 0;
    virtual void setCapacity(size_t capacity) = 0;
    virtual unsigned int getStride() const = 0;
    virtual const char* getFormat() = 0;
    virtual unsigned int getWidth() = 0;
    virtual unsigned int getHeight() = 0;
    virtual void setDataSize(size_t size) = 0;
    virtual size_t getDataSize() const = 0;
    virtual bool incUsedCnt();
    // The step to 0 hands the buffer back to its owner; a count that would go below 0 is
    // reported and stays 0.
    virtual bool decUsedCnt();
    virtual bool lock(unsigned int usage = 0);
    virtual bool unlock(unsigned int usage = 0);
    virtual void setIndex(unsigned int index);
    virtual unsigned int getIndex();
    virtual void setTimestamp(const struct timeval* timestamp);
    virtual void getTimestamp(struct timeval* timestamp);
    virtual bool error();
    virtual ~BufferBase();
    virtual bool releaseToOwener();
    virtual bool setMetaData(HAL_Buffer_MetaData* metaData);
    virtual HAL_Buffer_MetaData* getMetaData();
    virtual int getFd() = 0;
    virtual void setPrivateData(void* data);
    // Frees the private data held (with free) and keeps the new one.
    virtual void freeAndSetPrivateData(void* data);
    virtual void* getPrivateData();

    int usedCount();
    void setOwener(std::weak_ptr<ICameraBufferOwener> owner);

protected:
    unsigned int mIndex = 0;
    bool mError = false;
    struct timeval mTimestamp {};
    std::mutex mBufferUsedCntMutex;
    std::weak_ptr<ICameraBufferOwener> mBufOwener;
    int mUsedCnt = 0;
    HAL_Buffer_MetaData* mPbufMetadata = nullptr;
    void* mPrivateData = nullptr;
};
