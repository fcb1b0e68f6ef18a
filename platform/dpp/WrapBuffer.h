#pragma once
// Memory the caller owns, wrapped for the library without a copy, with private data and a
// release callback that runs once, with the private data, when the last reference to the
// wrapper goes. The library clears the callback of a wrapper whose packet it refused, since
// the caller then gives back what the wrapper stood for itself.

#include "dpp/Buffer.h"

#include <atomic>

namespace rockchip {
namespace dpp {

class WrapBuffer : public Buffer {
public:
    using ReleaseCallback = void (*)(void* private_data);

    WrapBuffer(void* address, unsigned long phys, int fd, size_t size, void* private_data,
               ReleaseCallback callback)
        : Buffer(address, phys, fd, size), m_Private(private_data), m_Callback(callback) {}
    ~WrapBuffer() override {
        ReleaseCallback cb = m_Callback.exchange(nullptr);
        if (cb) cb(m_Private);
    }

    void* GetPrivateData() const { return m_Private; }
    // The wrapper goes without calling back.
    void ClearReleaseCallback() { m_Callback = nullptr; }

private:
    void* m_Private;
    std::atomic<ReleaseCallback> m_Callback;
};

}  // namespace dpp
}  // namespace rockchip
