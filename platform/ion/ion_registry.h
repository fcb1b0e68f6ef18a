#pragma once
// The registry of live ION allocations: lets the scaler, the frame buffer and the camera
// stand-ins reach the memory behind a shared descriptor or a physical address, as the
// board's hardware blocks do. A mapping handed out stays valid while the caller holds it,
// even when the allocation is freed meanwhile.

#include <cstddef>
#include <memory>

struct IonMapping {
    void* addr = nullptr;
    size_t size = 0;
    unsigned long phys = 0;   // 0 when the memory is not an ION allocation
    ~IonMapping();
    IonMapping() = default;
    IonMapping(const IonMapping&) = delete;
    IonMapping& operator=(const IonMapping&) = delete;
};

// The memory behind a descriptor: an ION allocation's mapping, or else a fresh shared
// mapping of any mappable file of non-zero size. Null when the descriptor maps nothing.
std::shared_ptr<IonMapping> ion_map_fd(int fd);

// The allocation holding a physical address; *offset gets the address's offset in it.
std::shared_ptr<IonMapping> ion_map_phys(unsigned long phys, size_t* offset);

// Allocations alive in the process, and the bytes they hold.
int ion_live_buffers();
size_t ion_live_bytes();

// Used by the allocator (ion.cpp). Results are 0 or a negative errno.
int ion_registry_add(int client, size_t len, size_t align, int* handle);
int ion_registry_remove(int client, int handle);
int ion_registry_share(int client, int handle, int* share_fd);
int ion_registry_phys(int client, int handle, unsigned long* phys);
void ion_registry_drop_client(int client);
void ion_registry_set_heap_size(size_t bytes);
