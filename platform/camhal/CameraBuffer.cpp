/*
 * Backs a camera buffer with one ION allocation and holds the metadata records that can be
 * attached to it. The constructor cannot report failure, so creators check valid() before use.
 */
#include "camhal/CameraBuffer.h"

#include "ion/ion_buffer.h"

#include <cstdint>

std::atomic<int> IonCameraBuffer::s_Live{0};

IonCameraBuffer::IonCameraBuffer(std::weak_ptr<ICameraBufferOwener> owner, unsigned int width,
                                 unsigned int height, RK_FRMAE_FORMAT fmt, size_t size)
    : BufferBase(std::move(owner)), m_Ion(VIDEO_ION_INIT), m_Width(width), m_Height(height),
      m_Fmt(fmt) {
    if (ion_buffer_alloc(&m_Ion, static_cast<int>(width), static_cast<int>(height), size)) {
        m_Virt = m_Ion.buffer;
        m_Capacity = size;
    }
    m_Meta.metedata_drv = &m_Drv;
    // Counted even when the allocation failed, because the destructor lowers the count either way.
    ++s_Live;
}

IonCameraBuffer::~IonCameraBuffer() {
    ion_buffer_free(&m_Ion);
    --s_Live;
}

void* IonCameraBuffer::getHandle() const {
    // The handle is a number carried in a pointer type and must not be dereferenced.
    return reinterpret_cast<void*>(static_cast<intptr_t>(m_Ion.handle));
}

const char* IonCameraBuffer::getFormat() {
    switch (m_Fmt) {
    case HAL_FRMAE_FMT_NV12: return "NV12";
    case HAL_FRMAE_FMT_NV16: return "NV16";
    case HAL_FRMAE_FMT_YUV422P: return "YUV422P";
    case HAL_FRMAE_FMT_YUYV: return "YUYV";
    case HAL_FRMAE_FMT_MJPEG: return "MJPEG";
    case HAL_FRMAE_FMT_H264: return "H264";
    default: return "UNKNOWN";
    }
}

HAL_Buffer_MetaData* IonCameraBuffer::ownMetaData() {
    // Set again because copyFrameInfoFrom may have left this pointer null.
    m_Meta.metedata_drv = &m_Drv;
    setMetaData(&m_Meta);
    return &m_Meta;
}

void IonCameraBuffer::copyFrameInfoFrom(BufferBase& other) {
    struct timeval tv;
    other.getTimestamp(&tv);
    setTimestamp(&tv);
    HAL_Buffer_MetaData* meta = other.getMetaData();
    if (!meta) {
        // Detaches the record of an earlier frame, which would otherwise pass for this one's.
        setMetaData(nullptr);
        return;
    }
    m_Meta = *meta;
    if (meta->metedata_drv) m_Drv = *meta->metedata_drv;
    // The structure copy above also took the source's driver pointer; it is turned to the local
    // copy so that nothing refers to the source's record.
    m_Meta.metedata_drv = meta->metedata_drv ? &m_Drv : nullptr;
    setMetaData(&m_Meta);
}

int IonCameraBuffer::liveCount() { return s_Live.load(); }
