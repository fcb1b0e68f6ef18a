/*
 * Builds one mapped buffer in steps: open a client, allocate, share a descriptor, look up the
 * address, map. Each step is recorded in the record at once, so a failure can hand the partly
 * filled record to the release code, which skips what was never acquired.
 */
#include "ion/ion_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

void ion_buffer_free(video_ion* ion) {
    if (ion->buffer) munmap(ion->buffer, ion->size);
    if (ion->fd >= 0) close(ion->fd);
    if (ion->client >= 0) {
        if (ion->handle) ion_free(ion->client, ion->handle);
        ion_close(ion->client);
    }
    *ion = VIDEO_ION_INIT;
}

bool ion_buffer_alloc(video_ion* ion, int width, int height, size_t size) {
    if (ion->client >= 0 || size == 0) return false;
    *ion = VIDEO_ION_INIT;
    int client = ion_open();
    if (client < 0) return false;
    ion->client = client;
    ion->width = width;
    ion->height = height;
    ion->size = size;
    if (ion_alloc(client, size, 0, ION_HEAP_CONTIG_MASK, 0, &ion->handle) != 0 ||
        ion_share(client, ion->handle, &ion->fd) != 0) {
        // Makes the release skip close(), as no descriptor was obtained.
        ion->fd = -1;
        ion_buffer_free(ion);
        return false;
    }
    ion_get_phys(client, ion->handle, &ion->phys);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ion->fd, 0);
    if (p == MAP_FAILED) {
        ion_buffer_free(ion);
        return false;
    }
    ion->buffer = p;
    return true;
}
