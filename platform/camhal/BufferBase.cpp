/*
 * Counts the holders of a frame buffer and gives it back to its owner when the last one lets go.
 * The owner is held weakly, so a buffer may outlive it, and the last return then reports false.
 * Index, time stamp and metadata are plain fields that the count's mutex does not cover.
 */
#include "camhal/BufferBase.h"

#include <cstdlib>

BufferBase::BufferBase(std::weak_ptr<ICameraBufferOwener> owner) : mBufOwener(std::move(owner)) {}

// Private data still attached here must come from malloc or be null, because it ends in free.
BufferBase::~BufferBase() { free(mPrivateData); }

bool BufferBase::incUsedCnt() {
    std::lock_guard<std::mutex> lock(mBufferUsedCntMutex);
    ++mUsedCnt;
    return true;
}

bool BufferBase::decUsedCnt() {
    std::lock_guard<std::mutex> lock(mBufferUsedCntMutex);
    --mUsedCnt;
    if (mUsedCnt < 0) {
        HAL_LOGE("buffer %u: used count below 0 (%d)", mIndex, mUsedCnt);
        mUsedCnt = 0;
        return false;
    }
    // The owner is called with mBufferUsedCntMutex still held, so its releaseBufToOwener must not
    // touch this buffer's count on the same thread.
    if (mUsedCnt == 0) return releaseToOwener();
    return true;
}

int BufferBase::usedCount() {
    std::lock_guard<std::mutex> lock(mBufferUsedCntMutex);
    return mUsedCnt;
}

bool BufferBase::lock(unsigned int) { return true; }
bool BufferBase::unlock(unsigned int) { return true; }
void BufferBase::setIndex(unsigned int index) { mIndex = index; }
unsigned int BufferBase::getIndex() { return mIndex; }

void BufferBase::setTimestamp(const struct timeval* timestamp) {
    if (timestamp) mTimestamp = *timestamp;
}

void BufferBase::getTimestamp(struct timeval* timestamp) {
    if (timestamp) *timestamp = mTimestamp;
}

bool BufferBase::error() { return mError; }

bool BufferBase::releaseToOwener() {
    std::shared_ptr<ICameraBufferOwener> owner = mBufOwener.lock();
    if (!owner) return false;
    owner->releaseBufToOwener(weak_from_this());
    return true;
}

bool BufferBase::setMetaData(HAL_Buffer_MetaData* metaData) {
    // Only the pointer is kept, so the record must live as long as it is attached.
    mPbufMetadata = metaData;
    return true;
}

HAL_Buffer_MetaData* BufferBase::getMetaData() { return mPbufMetadata; }
// Unlike freeAndSetPrivateData, this drops the old pointer without freeing it.
void BufferBase::setPrivateData(void* data) { mPrivateData = data; }

void BufferBase::freeAndSetPrivateData(void* data) {
    free(mPrivateData);
    mPrivateData = data;
}

void* BufferBase::getPrivateData() { return mPrivateData; }

void BufferBase::setOwener(std::weak_ptr<ICameraBufferOwener> owner) { mBufOwener = std::move(owner); }
