#pragma once
// The decoder's picture buffers: a fixed number of shared-memory buffers of one size, each
// with a descriptor (as the hardware's DMA buffers have) and a CPU mapping, allocated when
// first needed. A buffer taken is handed out as a buffer handle whose last put gives it back
// from any thread, also after the decoder that took it has gone (the pool lives until its
// last buffer is back). A size change replaces the free buffers at once and the others as
// they come back. Create it with std::make_shared.

#include "mpp/mpp_types.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CFramePool : public std::enable_shared_from_this<CFramePool> {
public:
    static constexpr int kSlots = 10;

    CFramePool() = default;
    ~CFramePool();
    CFramePool(const CFramePool&) = delete;
    CFramePool& operator=(const CFramePool&) = delete;

    // Bytes of every buffer taken from now on.
    void SetSize(size_t size);
    // A buffer handle of the current size. When every buffer is out, waits for one to come
    // back: timeout_ms < 0 without limit, 0 not at all. Null when none came back in time or
    // the memory could not be had.
    MppBuffer Take(int64_t timeout_ms);
    int FreeCount() const;

private:
    struct Slot {
        int fd = -1;
        void* ptr = nullptr;
        size_t size = 0;
        bool taken = false;
    };

    void GiveBack(int index);
    static void Unmap(Slot& s);
    static bool Map(Slot& s, size_t size);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Cond;
    Slot m_Slots[kSlots];
    size_t m_Size = 0;
};
