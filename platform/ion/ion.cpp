/*
 * Checks the arguments of the ION calls and injects test failures, leaving the allocations
 * themselves to the ION registry. ion_open records the descriptor as a client, the calls on
 * handles require that record, and ion_close removes it. The client set and failure counters share
 * one mutex, which is released before the registry is called.
 */
#include "ion/ion.h"

#include "board/files.h"
#include "ion/ion_registry.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {
std::mutex g_Mutex;
std::set<int> g_Clients;
// Remaining forced failures, indexed by ion_host_op, so the size must match that enum.
int g_FailNext[4] = {0, 0, 0, 0};

bool take_fault(ion_host_op op) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailNext[op] <= 0) return false;
    --g_FailNext[op];
    return true;
}

bool is_client(int fd) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Clients.count(fd) != 0;
}
}  // namespace

int ion_open() {
    if (take_fault(ION_HOST_OPEN)) return -ENODEV;
    int fd = board_open("/dev/ion", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -errno;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Clients.insert(fd);
    return fd;
}

int ion_close(int fd) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        // Erasing first makes a second close return -EBADF instead of closing an unrelated
        // descriptor that has since received the same number.
        if (g_Clients.erase(fd) == 0) return -EBADF;
    }
    // As the kernel does, closing a client frees the handles it still holds.
    ion_registry_drop_client(fd);
    return close(fd) == 0 ? 0 : -errno;
}

int ion_alloc(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int,
              ion_user_handle_t* handle) {
    if (!handle || len == 0 || !is_client(fd)) return -EINVAL;
    // One matching bit is enough: 0x30 passes and 0x01 does not.
    if ((heap_mask & ION_HEAP_CONTIG_MASK) == 0) return -ENODEV;
    // Taken after the argument checks, so a rejected call does not use up a forced failure.
    if (take_fault(ION_HOST_ALLOC)) return -ENOMEM;
    return ion_registry_add(fd, len, align, handle);
}

int ion_free(int fd, ion_user_handle_t handle) {
    if (!is_client(fd)) return -EINVAL;
    return ion_registry_remove(fd, handle);
}

int ion_share(int fd, ion_user_handle_t handle, int* share_fd) {
    if (!share_fd || !is_client(fd)) return -EINVAL;
    if (take_fault(ION_HOST_SHARE)) return -EMFILE;
    return ion_registry_share(fd, handle, share_fd);
}

int ion_get_phys(int fd, ion_user_handle_t handle, unsigned long* phys) {
    if (!phys || !is_client(fd)) return -EINVAL;
    if (take_fault(ION_HOST_PHYS)) return -EINVAL;
    return ion_registry_phys(fd, handle, phys);
}

void ion_host_set_heap_size(size_t bytes) { ion_registry_set_heap_size(bytes); }

void ion_host_fail_next(ion_host_op op, int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Replaces any count still pending rather than adding to it; 0 cancels the failures.
    g_FailNext[op] = count;
}
