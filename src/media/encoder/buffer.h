#pragma once
// Frame buffer descriptions handed to and filled by the encoders. A Buffer frees nothing:
// the memory belongs to whoever filled the BufferData (usually an ION frame buffer).

#include "ion/ion.h"

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

struct IonData {
    int client_ = -1;
    int fd_ = -1;
    unsigned long offset_ = 0;   // physical offset
    ion_user_handle_t handle_ = 0;
};

struct BufferData {
    int width_ = 0;
    int height_ = 0;
    void* vir_addr_ = nullptr;
    size_t mem_size_ = 0;
    IonData ion_data_;
    struct timeval update_timeval_ = {0, 0};   // capture time of the frame in the buffer
};

class Buffer {
public:
    explicit Buffer(const BufferData& data) : data_(data) {}
    virtual ~Buffer() = default;

    int GetWidth() const { return data_.width_; }
    int GetHeight() const { return data_.height_; }
    size_t Size() const { return data_.mem_size_; }
    void* GetVirAddr() const { return data_.vir_addr_; }
    int GetFd() const { return data_.ion_data_.fd_; }
    unsigned long GetPhyOffset() const { return data_.ion_data_.offset_; }
    ion_user_handle_t GetHandle() const { return data_.ion_data_.handle_; }
    const struct timeval& GetTimeval() const { return data_.update_timeval_; }
    void SetTimeval(const struct timeval& tv) { data_.update_timeval_ = tv; }
    int GetValidDataSize() const { return valid_data_size_; }
    void SetValidDataSize(int size) { valid_data_size_ = size; }
    uint32_t GetUserFlag() const { return user_flag_; }
    void SetUserFlag(uint32_t flag) { user_flag_ = flag; }
    void Reset() {
        valid_data_size_ = 0;
        user_flag_ = 0;
    }

    // Bit 3 of the user flag: the output holds an intra (key) frame.
    static constexpr uint32_t kIntraFrame = 8;

private:
    BufferData data_;
    int valid_data_size_ = 0;
    uint32_t user_flag_ = 0;
};
