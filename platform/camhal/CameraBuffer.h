#pragma once
// A camera frame buffer in ION memory: what the paths fill and the converting units write.
// It keeps a metadata record of its own, so that a frame's metadata travels with a copy of
// the frame without pointing into a buffer that its source has already reused.

#include "camhal/BufferBase.h"
#include "ion/video_ion.h"

#include <atomic>

class IonCameraBuffer : public BufferBase {
public:
    // Allocates size bytes for a width x height picture of fmt; valid() tells whether that
    // succeeded.
    IonCameraBuffer(std::weak_ptr<ICameraBufferOwener> owner, unsigned int width,
                    unsigned int height, RK_FRMAE_FORMAT fmt, size_t size);
    ~IonCameraBuffer() override;

    bool valid() const { return m_Ion.buffer != nullptr; }

    void* getHandle() const override;
    unsigned long getPhyAddr() const override { return m_Ion.phys; }
    void* getVirtAddr() const override { return m_Virt; }
    void setVirtAddr(void* addr) override { m_Virt = addr; }
    size_t getCapacity() const override { return m_Capacity; }
    void setCapacity(size_t capacity) override { m_Capacity = capacity; }
    unsigned int getStride() const override { return m_Width; }
    const char* getFormat() override;
    unsigned int getWidth() override { return m_Width; }
    unsigned int getHeight() override { return m_Height; }
    void setDataSize(size_t size) override { m_DataSize = size; }
    size_t getDataSize() const override { return m_DataSize; }
    int getFd() override { return m_Ion.fd; }

    // The buffer's own metadata records, attached as its metadata.
    HAL_Buffer_MetaData* ownMetaData();
    // Takes over the time stamp and a copy of the metadata of another buffer (none when it
    // has none).
    void copyFrameInfoFrom(BufferBase& other);

    // Camera buffers alive in the process; leak tests read it.
    static int liveCount();

private:
    video_ion m_Ion;
    void* m_Virt = nullptr;
    unsigned int m_Width;
    unsigned int m_Height;
    RK_FRMAE_FORMAT m_Fmt;
    size_t m_Capacity = 0;
    size_t m_DataSize = 0;
    HAL_Buffer_MetaData m_Meta{};
    v4l2_buffer_metadata_s m_Drv{};
    static std::atomic<int> s_Live;
};
