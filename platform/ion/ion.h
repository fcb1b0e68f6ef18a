#pragma once
// Stands in for the board's ION allocator library. The client is the device node /dev/ion
// under the sandbox root; each allocation is a memfd with a made-up, unique physical address,
// shared as a descriptor of its own (a dma-buf on the board). Memory stays alive while the
// allocation or any shared descriptor of it is open, as a dma-buf does.
// Results are 0 or a negative errno, as the board's library gives them.

#include <cstddef>

typedef int ion_user_handle_t;

// The one heap the board offers the recorder (physically contiguous memory).
constexpr unsigned int ION_HEAP_CONTIG_MASK = 0x10;

// A client descriptor (>= 0), or a negative errno when /dev/ion does not open.
int ion_open();
int ion_close(int fd);

// len bytes from a heap of heap_mask; align 0 means page alignment. -EINVAL for a zero
// length or a bad client, -ENODEV for a mask without the contiguous heap, -ENOMEM when the
// heap is exhausted.
int ion_alloc(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
              ion_user_handle_t* handle);
int ion_free(int fd, ion_user_handle_t handle);

// A new descriptor of the allocation, for the other drivers and for mmap.
int ion_share(int fd, ion_user_handle_t handle, int* share_fd);
int ion_get_phys(int fd, ion_user_handle_t handle, unsigned long* phys);

// Host controls for tests and tools.
// Bytes the heap holds (default 512 MiB); allocations beyond it fail with -ENOMEM.
void ion_host_set_heap_size(size_t bytes);
enum ion_host_op { ION_HOST_OPEN, ION_HOST_ALLOC, ION_HOST_SHARE, ION_HOST_PHYS };
// The next `count` calls of op fail (-ENODEV, -ENOMEM, -EMFILE, -EINVAL respectively).
void ion_host_fail_next(ion_host_op op, int count);
