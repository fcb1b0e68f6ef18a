/*
 * Scales, rotates and mirrors pictures between ion buffers through numbered handles, with rga_blit
 * working on the mapped memory. The entry points describe both pictures and go through run, except
 * the one taking a physical address, which finds its source itself and joins at blit_mapped.
 * Failed operations are recorded as well as successful ones. One mutex guards the handles, the
 * last operation and the controls that make opens wait or calls fail; it is not held while the
 * blit runs.
 */
#include "rga/rga.h"

#include "ion/ion_registry.h"
#include "rga/rga_blit.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace {
std::mutex g_Mutex;
std::set<int> g_Handles;
int g_FailOpen = 0;
int g_FailOps = 0;
bool g_HoldOpen = false;
std::condition_variable g_HoldCond;
rga_host_op g_LastOp = {};

void record(const RgaPicture& src, const RgaPicture& dst, int rotate, bool mirror, int result) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // The right side is built before the assignment, so count still reads the old value.
    g_LastOp = {g_LastOp.count + 1, src.w, src.h, src.vir_w, src.vir_h, src.fmt, dst.w, dst.h, dst.fmt,
                rotate, mirror ? 1 : 0, result};
}

// Uses up one planned failure: a counter of 2 gives true twice, then false until it is set again.
bool take(int* counter) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (*counter <= 0) return false;
    --*counter;
    return true;
}

bool is_open(int fd) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Handles.count(fd) != 0;
}

// Runs one picture operation on resolved memory, the source offset bytes into its mapping;
// the mappings stay held until it has finished, whatever their owners do meanwhile.
int blit_mapped(int fd, const std::shared_ptr<IonMapping>& sm, size_t offset, RgaPicture& src,
                const RgaRect& srect, int dst_fd, RgaPicture& dst, const RgaRect& drect, int rotate,
                bool mirror) {
    // Comes before take, so a call on a closed handle does not use up a planned failure.
    if (!is_open(fd)) return -1;
    if (take(&g_FailOps)) return -1;
    auto dm = ion_map_fd(dst_fd);
    // The offset must lie inside the mapping, or the size subtraction below would wrap around.
    if (!sm || !dm || offset >= sm->size) return -1;
    src.addr = static_cast<uint8_t*>(sm->addr) + offset;
    src.size = sm->size - offset;
    dst.addr = static_cast<uint8_t*>(dm->addr);
    dst.size = dm->size;
    return rga_blit(src, srect, dst, drect, rotate, mirror);
}

// Resolves both descriptors and runs one picture operation.
int blit(int fd, int src_fd, RgaPicture& src, const RgaRect& srect, int dst_fd, RgaPicture& dst,
         const RgaRect& drect, int rotate, bool mirror) {
    // Tested here as well, so that a closed handle does not get the source mapped.
    if (!is_open(fd)) return -1;
    return blit_mapped(fd, ion_map_fd(src_fd), 0, src, srect, dst_fd, dst, drect, rotate, mirror);
}

// Takes the pictures by value, because blit fills in their addresses and sizes.
int run(int fd, int src_fd, RgaPicture src, const RgaRect& srect, int dst_fd, RgaPicture dst,
        const RgaRect& drect, int rotate, bool mirror) {
    int rc = blit(fd, src_fd, src, srect, dst_fd, dst, drect, rotate, mirror);
    record(src, dst, rotate, mirror, rc);
    return rc;
}

// Rounds up to a multiple of 16: 1080 becomes 1088, 1920 stays 1920. Zero and negative values pass
// through unchanged.
int align16(int v) { return v > 0 ? (v + 15) & ~15 : v; }

RgaPicture picture(int w, int h, int vir_w, int vir_h, int fmt) {
    RgaPicture p;
    p.w = w;
    p.h = h;
    p.vir_w = vir_w;
    p.vir_h = vir_h;
    p.fmt = fmt;
    return p;
}
}  // namespace

int rk_rga_open() {
    // Done before locking, since take locks the same mutex, which is not recursive. A planned
    // failure therefore returns without waiting on a hold.
    if (take(&g_FailOpen)) return -1;
    std::unique_lock<std::mutex> lock(g_Mutex);
    // The wait releases the mutex while blocked, so rk_rga_host_hold_open can get in to change the
    // flag.
    g_HoldCond.wait(lock, [] { return !g_HoldOpen; });
    // Finds the lowest free number: with 1 and 3 open it gives 2, so a closed number can come
    // back.
    int h = 1;   // callers treat 0 and below as failure
    while (g_Handles.count(h)) ++h;
    g_Handles.insert(h);
    return h;
}

int rk_rga_close(int fd) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Handles.erase(fd) ? 0 : -1;
}

int rk_rga_ionfd_to_ionfd_scal(int fd, int src_fd, int src_w, int src_h, int src_fmt, int dst_fd,
                               int dst_w, int dst_h, int dst_fmt, int x, int y, int w, int h,
                               int src_vir_w, int src_vir_h) {
    // The whole source lands in the given rectangle of the destination, whose strides equal its
    // size.
    return run(fd, src_fd, picture(src_w, src_h, src_vir_w, src_vir_h, src_fmt), {0, 0, src_w, src_h},
               dst_fd, picture(dst_w, dst_h, dst_w, dst_h, dst_fmt), {x, y, w, h}, 0, false);
}

int rk_rga_ionfd_to_ionfd_rotate(int fd, int src_fd, int src_w, int src_h, int src_fmt,
                                 int src_vir_w, int src_vir_h, int dst_fd, int dst_w, int dst_h,
                                 int dst_fmt, int rotate) {
    return run(fd, src_fd, picture(src_w, src_h, src_vir_w, src_vir_h, src_fmt), {0, 0, src_w, src_h},
               dst_fd, picture(dst_w, dst_h, dst_w, dst_h, dst_fmt), {0, 0, dst_w, dst_h}, rotate,
               false);
}

int rk_rga_ionfd_to_ionfd_rotate_ext(int fd, int src_fd, int src_w, int src_h, int src_fmt, int dst_fd,
                                     int dst_w, int dst_h, int dst_fmt, int rotate) {
    // Takes no source strides, so they are assumed to be the size rounded up to 16.
    return rk_rga_ionfd_to_ionfd_rotate(fd, src_fd, src_w, src_h, src_fmt, align16(src_w), align16(src_h), dst_fd,
                                        dst_w, dst_h, dst_fmt, rotate);
}

int rk_rga_phy_to_ionfd_rotate(int fd, unsigned long src_phy, int src_w, int src_h, int src_fmt,
                               int src_vir_w, int src_vir_h, int dst_fd, int dst_w, int dst_h,
                               int dst_fmt, int rotate) {
    size_t offset = 0;
    // A closed handle leaves sm null; blit_mapped then returns -1 and the failure is still
    // recorded.
    auto sm = is_open(fd) ? ion_map_phys(src_phy, &offset) : nullptr;
    RgaPicture src = picture(src_w, src_h, src_vir_w, src_vir_h, src_fmt);
    RgaPicture dst = picture(dst_w, dst_h, dst_w, dst_h, dst_fmt);
    int rc = blit_mapped(fd, sm, offset, src, {0, 0, src_w, src_h}, dst_fd, dst, {0, 0, dst_w, dst_h},
                         rotate, false);
    record(src, dst, rotate, false, rc);
    return rc;
}

int rk_rga_ionfd_to_ionfd_mirror(int fd, int src_fd, int src_w, int src_h, int src_fmt,
                                 int src_vir_w, int src_vir_h, int dst_fd, int dst_w, int dst_h,
                                 int dst_fmt) {
    return run(fd, src_fd, picture(src_w, src_h, src_vir_w, src_vir_h, src_fmt), {0, 0, src_w, src_h},
               dst_fd, picture(dst_w, dst_h, dst_w, dst_h, dst_fmt), {0, 0, dst_w, dst_h}, 0, true);
}

int rk_rga_host_open_handles() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return static_cast<int>(g_Handles.size());
}

void rk_rga_host_last_op(rga_host_op* out) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    *out = g_LastOp;
}

void rk_rga_host_hold_open(int hold) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HoldOpen = hold != 0;
    // Wakes the waiting opens, which test the flag again and go back to waiting if it is still
    // set.
    g_HoldCond.notify_all();
}

void rk_rga_host_fail_open(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Replaces the count instead of adding to it, so 0 cancels failures still planned.
    g_FailOpen = count;
}

void rk_rga_host_fail_ops(int ops) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailOps = ops;
}
