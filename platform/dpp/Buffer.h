#pragma once
// A buffer of the post-processing library: memory with its size, process address, physical
// address and shared descriptor. Results hand out buffers of the library's own pool, which
// go back to it when the last reference is dropped.

#include <cstddef>

namespace rockchip {
namespace dpp {

class Buffer {
public:
    Buffer(void* address, unsigned long phys, int fd, size_t size)
        : m_Address(address), m_Phys(phys), m_Fd(fd), m_Size(size) {}
    virtual ~Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    size_t GetSize() const { return m_Size; }
    void* GetAddress() const { return m_Address; }
    unsigned long GetPhyAddress() const { return m_Phys; }
    int GetFd() const { return m_Fd; }

private:
    void* m_Address;
    unsigned long m_Phys;
    int m_Fd;
    size_t m_Size;
};

}  // namespace dpp
}  // namespace rockchip
