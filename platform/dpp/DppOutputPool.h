#pragma once
// The library's own output buffers (ION memory), a fixed number of them. A buffer handed out
// comes back when its last reference goes, from whichever thread drops it; a taker waits
// while all are out. The pool outlives its core for as long as buffers are out.

#include "dpp/Buffer.h"
#include "ion/video_ion.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DppOutputPool : public std::enable_shared_from_this<DppOutputPool> {
public:
    explicit DppOutputPool(size_t slots);
    ~DppOutputPool();
    DppOutputPool(const DppOutputPool&) = delete;
    DppOutputPool& operator=(const DppOutputPool&) = delete;

    // A buffer of size bytes; waits while none is free until stopping() holds (checked on
    // every wake). Null when stopping or when memory is short.
    std::shared_ptr<rockchip::dpp::Buffer> take(size_t size, const std::function<bool()>& stopping);
    // Wakes takers so that they check stopping again.
    void wake();
    size_t buffersOut();

private:
    struct Slot {
        video_ion ion;
        bool out = false;
    };
    void give(size_t slot);

    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<Slot> m_Slots;
};
