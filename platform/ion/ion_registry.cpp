/*
 * Backs each allocation with an in-memory file, one shared mapping of it and an invented physical
 * address. Adding an allocation enters it in two indexes, by handle and by address, which a single
 * mutex guards together with the byte count. Lookups by descriptor or address then return the same
 * mapping object, so its holders see the same memory. Removal takes the entry out of both indexes,
 * while the reference count decides when the memory is unmapped.
 */
#include "ion/ion_registry.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Made-up physical addresses come from this window; a page stays free between two
// allocations so that an address one past the end never names the next buffer.
constexpr unsigned long kPhysBase = 0x60000000UL;
constexpr unsigned long kPhysEnd = 0xF0000000UL;
constexpr size_t kPage = 4096;

struct Allocation {
    int client = -1;
    int memfd = -1;
    size_t size = 0;      // bytes asked for
    size_t span = 0;      // bytes of the address window taken (page-rounded)
    unsigned long phys = 0;
    ino_t ino = 0;
    dev_t dev = 0;
    std::shared_ptr<IonMapping> mapping;
};

// Guards all the globals below. The helpers find_phys and release take no lock themselves and rely
// on their callers holding it.
std::mutex g_Mutex;
std::map<int, Allocation> g_ByHandle;            // handle -> allocation
// Every address here must have its handle in g_ByHandle, because lookups use at(), which throws on
// a missing key. The sorted order is what makes the gap search and ion_map_phys work.
std::map<unsigned long, int> g_ByPhys;           // phys -> handle
int g_NextHandle = 1;
size_t g_HeapSize = 512u << 20;
size_t g_LiveBytes = 0;

size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

// First gap of the window that holds span bytes at the alignment; 0 when none.
unsigned long find_phys(size_t span, size_t align) {
    // Walks the allocations in address order, moving past each one and its guard page. With only a
    // 5000-byte buffer at 0x60000000, its span is 8192, so the next page-aligned candidate is
    // 0x60003000.
    unsigned long at = kPhysBase;
    for (const auto& [start, handle] : g_ByPhys) {
        unsigned long aligned = round_up(at, align);
        if (aligned + span + kPage <= start) return aligned;
        const Allocation& a = g_ByHandle.at(handle);
        at = start + a.span + kPage;
    }
    unsigned long aligned = round_up(at, align);
    return aligned + span <= kPhysEnd ? aligned : 0;
}

// Leaves the g_ByHandle entry to the caller, who must erase it under the same lock.
void release(Allocation& a) {
    g_LiveBytes -= a.size;
    g_ByPhys.erase(a.phys);
    if (a.memfd >= 0) close(a.memfd);
    a.mapping.reset();   // unmapped once the last holder lets go
}

std::shared_ptr<IonMapping> map_file(int fd, size_t size) {
    int prot = PROT_READ | PROT_WRITE;
    void* addr = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
    // A descriptor opened read-only refuses a writable shared mapping, so a read-only one is tried
    // next; writing through that one faults.
    if (addr == MAP_FAILED) addr = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) return nullptr;
    auto m = std::make_shared<IonMapping>();
    m->addr = addr;
    m->size = size;
    return m;
}

}  // namespace

IonMapping::~IonMapping() {
    if (addr) munmap(addr, size);
}

// Nothing enters the indexes until every step has succeeded, so a failure only has the memory file
// to close. A len of 0 ends in -ENOMEM, because mmap refuses an empty mapping.
int ion_registry_add(int client, size_t len, size_t align, int* handle) {
    if (align == 0) align = kPage;
    if ((align & (align - 1)) != 0) return -EINVAL;
    std::lock_guard<std::mutex> lock(g_Mutex);
    // The heap size can be lowered below the live bytes, so that is tested first; otherwise the
    // unsigned subtraction would wrap to a huge allowance.
    if (g_LiveBytes > g_HeapSize || len > g_HeapSize - g_LiveBytes) return -ENOMEM;
    size_t span = round_up(len, kPage);
    unsigned long phys = find_phys(span, align < kPage ? kPage : align);
    if (phys == 0) return -ENOMEM;

    Allocation a;
    a.client = client;
    a.size = len;
    a.span = span;
    a.phys = phys;
    a.memfd = memfd_create("ion", MFD_CLOEXEC);
    if (a.memfd < 0) return -errno;
    struct stat st;
    if (ftruncate(a.memfd, static_cast<off_t>(len)) != 0 || fstat(a.memfd, &st) != 0) {
        // Saved before close(), which may overwrite errno.
        int err = errno;
        close(a.memfd);
        return -err;
    }
    a.ino = st.st_ino;
    a.dev = st.st_dev;
    a.mapping = map_file(a.memfd, len);
    if (!a.mapping) {
        close(a.memfd);
        return -ENOMEM;
    }
    a.mapping->phys = phys;

    int h = g_NextHandle++;
    if (g_NextHandle <= 0) g_NextHandle = 1;   // handles are never 0: callers treat 0 as none
    g_ByPhys[phys] = h;
    g_LiveBytes += len;
    g_ByHandle.emplace(h, std::move(a));
    *handle = h;
    return 0;
}

int ion_registry_remove(int client, int handle) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_ByHandle.find(handle);
    if (it == g_ByHandle.end() || it->second.client != client) return -EINVAL;
    release(it->second);
    g_ByHandle.erase(it);
    return 0;
}

int ion_registry_share(int client, int handle, int* share_fd) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_ByHandle.find(handle);
    if (it == g_ByHandle.end() || it->second.client != client) return -EINVAL;
    // The duplicate has its own lifetime but refers to the same inode, which is how ion_map_fd
    // recognises it.
    int fd = fcntl(it->second.memfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -errno;
    *share_fd = fd;
    return 0;
}

int ion_registry_phys(int client, int handle, unsigned long* phys) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_ByHandle.find(handle);
    if (it == g_ByHandle.end() || it->second.client != client) return -EINVAL;
    *phys = it->second.phys;
    return 0;
}

void ion_registry_drop_client(int client) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (auto it = g_ByHandle.begin(); it != g_ByHandle.end();) {
        if (it->second.client == client) {
            release(it->second);
            it = g_ByHandle.erase(it);
        } else {
            ++it;
        }
    }
}

// Affects later allocations only; live ones stay even if they exceed the new size.
void ion_registry_set_heap_size(size_t bytes) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HeapSize = bytes;
}

// Matches by inode and device, since each share has a different descriptor number.
std::shared_ptr<IonMapping> ion_map_fd(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (const auto& [h, a] : g_ByHandle)
            if (a.ino == st.st_ino && a.dev == st.st_dev) return a.mapping;
    }
    // A descriptor that outlived its allocation, or memory of another stand-in.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    // This mapping is separate from any registered one and keeps phys at 0.
    return map_file(fd, static_cast<size_t>(st.st_size));
}

std::shared_ptr<IonMapping> ion_map_phys(unsigned long phys, size_t* offset) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Finds the first buffer starting beyond phys, so the one before it is the only candidate.
    // With buffers at 0x60000000 (5000 bytes) and 0x60003000, address 0x60001000 gives the first
    // at offset 4096, while 0x60001388 is one past its end and gives null.
    auto it = g_ByPhys.upper_bound(phys);
    if (it == g_ByPhys.begin()) return nullptr;
    --it;
    const Allocation& a = g_ByHandle.at(it->second);
    if (phys >= a.phys + a.size) return nullptr;
    if (offset) *offset = phys - a.phys;
    return a.mapping;
}

int ion_live_buffers() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return static_cast<int>(g_ByHandle.size());
}

size_t ion_live_bytes() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_LiveBytes;
}
