#pragma once
// A post-processing result on its way downstream: a pooled record of the unit that made it,
// wrapping the library's output frame (no copy) with its size, time stamp, the source
// frame's metadata and, for noise reduction, the frame's noise and sharpness words. The
// library frame is held while the record is out of the pool; the step of the use count to
// 0 gives the frame back to the library and the record back to its unit. Readers hold a use
// count while they read.

#include "camhal/BufferBase.h"
#include "dpp/Buffer.h"
#include "dpp/dpp_frame.h"

#include <cstdint>
#include <memory>

class Dpp_Buffer : public BufferBase {
public:
    explicit Dpp_Buffer(std::weak_ptr<ICameraBufferOwener> owner);
    ~Dpp_Buffer() override;

    void* getHandle() const override { return nullptr; }
    unsigned long getPhyAddr() const override;
    void* getVirtAddr() const override;
    void setVirtAddr(void*) override {}
    size_t getCapacity() const override;
    void setCapacity(size_t) override {}
    unsigned int getStride() const override { return mWidth; }
    const char* getFormat() override { return nullptr; }
    unsigned int getWidth() override { return mWidth; }
    unsigned int getHeight() override { return mHeight; }
    void setDataSize(size_t) override {}
    size_t getDataSize() const override { return getCapacity(); }
    bool incUsedCnt() override;
    // Below 0 the count is reported and stays 0, and nothing is released.
    bool decUsedCnt() override;
    bool lock(unsigned int = 0) override { return true; }
    bool unlock(unsigned int = 0) override { return true; }
    bool setMetaData(HAL_Buffer_MetaData* metaData) override;
    int getFd() override;

    using BufferBase::getTimestamp;
    struct timeval getTimestamp();
    void getSharpness(dpp_sharpness& sharpness);
    void getNoise(uint32_t* noise);   // four words
    bool get_nr_valid();

    std::shared_ptr<rockchip::dpp::Buffer> getDppBuf() const { return mDppBuf; }

    // Takes the result frame's output, pts, a copy of the source metadata (its private
    // data), size and downscaled copy; the noise and sharpness words are kept only when withNoise is set.
    void createFromFrame(const DppFrame* frame, bool withNoise);

private:
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    std::shared_ptr<rockchip::dpp::Buffer> mDppBuf;
    std::shared_ptr<rockchip::dpp::Buffer> mDownscale;
    uint32_t mDownscaleWidth = 0;
    uint32_t mDownscaleHeight = 0;
    uint32_t mNoise[4] = {0, 0, 0, 0};
    dpp_sharpness mSharpness{};
    bool nr_valid = false;
    // The source frame's metadata, copied: the source buffer is the camera's again by now.
    HAL_Buffer_MetaData mMeta{};
    v4l2_buffer_metadata_s mDrv{};
};
