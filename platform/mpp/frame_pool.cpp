// Hands out picture memory from a fixed table of slots guarded by one mutex. Take marks a slot
// taken and wraps its mapping in a handle whose release callback runs GiveBack, which frees the
// slot and wakes the waiters. SetSize records the wanted size and drops idle mappings; new memory
// is made by the Take that next finds a slot of another size.
#define MODULE_TAG "mpp_frame_pool"

#include "mpp/frame_pool.h"

#include "board/clock.h"
#include "mpp/mpp_dec_host.h"
#include "mpp/mpp_records.h"

#include <atomic>

#include <sys/mman.h>
#include <unistd.h>

namespace {
std::atomic<int> g_MostOut{0};

// A failed exchange reloads most, so the loop ends as soon as another thread has stored a value at
// least as high.
void note_out(int out) {
    int most = g_MostOut.load();
    while (out > most && !g_MostOut.compare_exchange_weak(most, out)) {
    }
}
}  // namespace

int mpp_dec_host_most_buffers_out() { return g_MostOut.load(); }
void mpp_dec_host_reset_most_buffers_out() { g_MostOut.store(0); }

// Each release callback holds a reference to the pool, so no handle is still using a slot here.
CFramePool::~CFramePool() {
    for (Slot& s : m_Slots) Unmap(s);
}

void CFramePool::Unmap(Slot& s) {
    if (s.ptr) munmap(s.ptr, s.size);
    if (s.fd >= 0) close(s.fd);
    s.ptr = nullptr;
    s.fd = -1;
    s.size = 0;
}

bool CFramePool::Map(Slot& s, size_t size) {
    s.fd = memfd_create("mpp_dec_frame", MFD_CLOEXEC);
    if (s.fd < 0) return false;
    if (ftruncate(s.fd, static_cast<off_t>(size)) != 0) {
        Unmap(s);
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, 0);
    if (p == MAP_FAILED) {
        Unmap(s);
        return false;
    }
    s.ptr = p;
    s.size = size;
    return true;
}

void CFramePool::SetSize(size_t size) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Size = size;
    // Taken slots keep their old mapping, since someone may still be reading it; GiveBack drops
    // it.
    for (Slot& s : m_Slots)
        if (!s.taken && s.size != size) Unmap(s);
}

int CFramePool::FreeCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    int n = 0;
    for (const Slot& s : m_Slots) n += s.taken ? 0 : 1;
    return n;
}

MppBuffer CFramePool::Take(int64_t timeout_ms) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Size == 0) return nullptr;
    auto free_slot = [this] {
        for (int i = 0; i < kSlots; ++i)
            if (!m_Slots[i].taken) return i;
        return -1;
    };
    int index = free_slot();
    if (index < 0 && timeout_ms != 0) {
        // The predicate runs under the lock and leaves the slot it found in index.
        auto ready = [&] { return (index = free_slot()) >= 0; };
        if (timeout_ms < 0)
            m_Cond.wait(lock, ready);
        else
            m_Cond.wait_until(lock, board_deadline_ms(timeout_ms), ready);
    }
    if (index < 0) return nullptr;
    Slot& s = m_Slots[index];
    // An unmapped slot has size 0 and m_Size is not 0 here, so one test covers first use and a
    // size change. If Map fails the slot stays empty and free for a later try.
    if (s.size != m_Size) {
        Unmap(s);
        if (!Map(s, m_Size)) {
            mpp_err("no memory for a picture buffer of %zu bytes\n", m_Size);
            return nullptr;
        }
    }
    s.taken = true;
    int out = 0;
    for (const Slot& t : m_Slots) out += t.taken ? 1 : 0;
    note_out(out);
    std::shared_ptr<CFramePool> self = shared_from_this();
    return mpp_buffer_new_pooled(s.ptr, s.size, s.fd, [self, index] { self->GiveBack(index); });
}

void CFramePool::GiveBack(int index) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Slot& s = m_Slots[index];
    s.taken = false;
    // A buffer of an earlier picture size is not used again.
    if (s.size != m_Size) Unmap(s);
    m_Cond.notify_all();
}
