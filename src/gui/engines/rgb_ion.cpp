/*
 * Takes a buffer in four steps, client, allocation, shared descriptor and mapping, and gives them
 * back in one release function that also serves the failure paths. That function judges by the
 * record's fields, so each field must hold either a real resource or its empty value at all times.
 */
#include "gui/engines/rgb_ion.h"

#include "camera/ion/video_ion_alloc.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr unsigned int kContiguousHeap = 16;

int Fail(rgb_ion* ion, const char* line) {
    printf("%s", line);
    rgb_ion_free(ion);
    return -1;
}

}  // namespace

int rgb_ion_alloc(rgb_ion* ion, int length) {
    memset(ion, 0, sizeof *ion);
    // Descriptor 0 is valid, so -1 has to mark an unopened client or descriptor.
    ion->client = -1;
    ion->fd = -1;
    if (length <= 0) return -1;
    // Set before anything is taken, because rgb_ion_free treats size 0 as an empty record and
    // would release nothing.
    ion->size = static_cast<size_t>(length);
    ion->client = ion_open();
    if (ion->client < 0) {
        printf("%s:open /dev/ion failed!\n", "rgb_ion_alloc");
        ion->client = -1;
        return -1;
    }
    printf("%s size = %d\n", "rgb_ion_alloc", length);
    if (ion_alloc(ion->client, ion->size, 0, kContiguousHeap, 0, &ion->handle) != 0) {
        // Reset so that the release does not free a handle that was never granted.
        ion->handle = 0;
        return Fail(ion, "ion_alloc failed!\n");
    }
    if (ion_share(ion->client, ion->handle, &ion->fd) != 0) {
        ion->fd = -1;
        return Fail(ion, "ion_share failed!\n");
    }
    ion_get_phys(ion->client, ion->handle, &ion->phys);
    void* p = video_ion_map_shared(ion->fd, ion->size);
    if (p == MAP_FAILED) {
        printf("%s mmap failed!\n", "rgb_ion_alloc");
        rgb_ion_free(ion);
        return -1;
    }
    ion->buffer = p;
    return 0;
}

void rgb_ion_free(rgb_ion* ion) {
    // A zeroed record holds nothing (its client 0 is no descriptor of ours).
    if (ion->size == 0) {
        memset(ion, 0, sizeof *ion);
        ion->client = -1;
        ion->fd = -1;
        return;
    }
    if (ion->buffer) munmap(ion->buffer, ion->size);
    if (ion->fd >= 0) close(ion->fd);
    if (ion->client >= 0) {
        if (ion->handle && ion_free(ion->client, ion->handle) != 0) printf("ion_free failed!\n");
        // The client goes last, since ion_free still needs it.
        ion_close(ion->client);
    }
    memset(ion, 0, sizeof *ion);
    ion->client = -1;
    ion->fd = -1;
}
