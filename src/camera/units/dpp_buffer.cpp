/*
 * Carries one library output frame from the unit that received it to the units that read it.
 * createFromFrame fills the record, the address, size and fd getters pass through to the held
 * frame, and the use count decides how long it is held. At a count of 0 the frame is let go and
 * the record returns to its owner.
 */
#include "camera/units/dpp_buffer.h"

#include <cstdio>
#include <cstring>

Dpp_Buffer::Dpp_Buffer(std::weak_ptr<ICameraBufferOwener> owner) : BufferBase(std::move(owner)) {}

Dpp_Buffer::~Dpp_Buffer() {
    printf("~Dpp_Buffer: mUsedCnt = %d\n", mUsedCnt);
    mDownscale.reset();
    mDppBuf.reset();
}

// Without a held frame, before the first fill or after the last release, this and the next three
// getters give 0, null, 0 and -1.
unsigned long Dpp_Buffer::getPhyAddr() const { return mDppBuf ? mDppBuf->GetPhyAddress() : 0; }
void* Dpp_Buffer::getVirtAddr() const { return mDppBuf ? mDppBuf->GetAddress() : nullptr; }
size_t Dpp_Buffer::getCapacity() const { return mDppBuf ? mDppBuf->GetSize() : 0; }
int Dpp_Buffer::getFd() { return mDppBuf ? mDppBuf->GetFd() : -1; }

bool Dpp_Buffer::incUsedCnt() {
    std::lock_guard<std::mutex> lock(mBufferUsedCntMutex);
    ++mUsedCnt;
    return true;
}

bool Dpp_Buffer::decUsedCnt() {
    std::lock_guard<std::mutex> lock(mBufferUsedCntMutex);
    --mUsedCnt;
    if (mUsedCnt < 0) {
        printf("decUsedCnt:error used count %d\n", mUsedCnt);
        mUsedCnt = 0;
        return true;
    }
    if (mUsedCnt > 0) return true;
    // The frames go back to the library before the record goes back to the pool, where the
    // unit's worker may take it up again at once.
    mDppBuf.reset();
    mDownscale.reset();
    return releaseToOwener();
}

bool Dpp_Buffer::setMetaData(HAL_Buffer_MetaData* metaData) {
    // Keeps the pointer only, so the metadata must live as long as the record shows it;
    // createFromFrame passes the record's own copy.
    mPbufMetadata = metaData;
    return true;
}

struct timeval Dpp_Buffer::getTimestamp() { return mTimestamp; }

void Dpp_Buffer::getSharpness(dpp_sharpness& sharpness) { sharpness = mSharpness; }

void Dpp_Buffer::getNoise(uint32_t* noise) {
    if (noise) memcpy(noise, mNoise, sizeof mNoise);
}

bool Dpp_Buffer::get_nr_valid() { return nr_valid; }

void Dpp_Buffer::createFromFrame(const DppFrame* frame, bool withNoise) {
    mDppBuf = dpp_frame_get_output_buffer(frame);
    struct timeval pts = dpp_frame_get_pts(frame);
    setTimestamp(&pts);
    const auto* meta = static_cast<const HAL_Buffer_MetaData*>(dpp_frame_get_private_data(frame));
    if (meta) {
        mMeta = *meta;
        if (meta->metedata_drv) mDrv = *meta->metedata_drv;
        // The copied struct still points at the source's driver record, so it is turned to mDrv,
        // or null when there was none.
        mMeta.metedata_drv = meta->metedata_drv ? &mDrv : nullptr;
    }
    setMetaData(meta ? &mMeta : nullptr);
    if (withNoise) {
        memcpy(mNoise, dpp_frame_get_noise(frame), sizeof mNoise);
        mSharpness = dpp_frame_get_sharpness(frame);
        nr_valid = true;
    } else {
        // The words of an earlier frame may still be in mNoise and mSharpness; this flag tells a
        // reader not to use them.
        nr_valid = false;
    }
    mWidth = dpp_frame_get_output_width(frame);
    mHeight = dpp_frame_get_output_height(frame);
    mDownscale = dpp_frame_get_downscale(frame);
    mDownscaleWidth = mDownscale ? dpp_frame_get_downscale_width(frame) : 0;
    mDownscaleHeight = mDownscale ? dpp_frame_get_downscale_height(frame) : 0;
}
