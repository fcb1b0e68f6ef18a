/*
 * Lends a fixed set of ION slots as shared buffers: take waits for a free slot and marks it out,
 * and the buffer's deleter calls give, which frees the slot and wakes takers. Slot memory is kept
 * between loans and made anew only when the size changes.
 */
#include "dpp/DppOutputPool.h"

#include "ion/ion_buffer.h"

DppOutputPool::DppOutputPool(size_t slots) : m_Slots(slots) {
    for (Slot& s : m_Slots) s.ion = VIDEO_ION_INIT;
}

DppOutputPool::~DppOutputPool() {
    for (Slot& s : m_Slots) ion_buffer_free(&s.ion);
}

std::shared_ptr<rockchip::dpp::Buffer> DppOutputPool::take(size_t size,
                                                           const std::function<bool()>& stopping) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    size_t i = 0;
    auto free_slot = [&] {
        for (i = 0; i < m_Slots.size(); ++i)
            if (!m_Slots[i].out) return true;
        return false;
    };
    // free_slot leaves the index it found in i. The mutex stays held until the slot is marked out,
    // so two takers cannot get the same one.
    m_Cond.wait(lock, [&] { return stopping() || free_slot(); });
    if (stopping()) return nullptr;
    Slot& s = m_Slots[i];
    if (s.ion.size != size) {   // the frame size changed: this slot is made anew
        ion_buffer_free(&s.ion);
        if (!ion_buffer_alloc(&s.ion, 0, 0, size)) return nullptr;
    }
    s.out = true;
    // The deleter's reference keeps the pool alive, so the pool must itself be owned by a
    // shared_ptr.
    std::shared_ptr<DppOutputPool> self = shared_from_this();
    return std::shared_ptr<rockchip::dpp::Buffer>(
        new rockchip::dpp::Buffer(s.ion.buffer, s.ion.phys, s.ion.fd, size),
        [self, i](rockchip::dpp::Buffer* b) {
            delete b;
            self->give(i);
        });
}

void DppOutputPool::give(size_t slot) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Slots[slot].out = false;
    m_Cond.notify_all();
}

void DppOutputPool::wake() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Cond.notify_all();
}

size_t DppOutputPool::buffersOut() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    size_t n = 0;
    for (const Slot& s : m_Slots) n += s.out ? 1 : 0;
    return n;
}
