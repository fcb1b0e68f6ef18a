/*
 * Allocates, maps, blackens and frees the ION buffers that a video_ion record describes. An
 * allocation opens a client, obtains a handle, shares it as a descriptor and maps that descriptor;
 * when one of these steps fails after the client is open, release undoes what the record holds so
 * far. In client and fd, -1 means "not held", because 0 is a valid descriptor, so reset has to set
 * both again after zeroing the record.
 */
#include "camera/ion/video_ion_alloc.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kBacktraceFrames = 30;

// Rounds up to a multiple of 16: 1080 gives 1095 & ~15 = 1088, while 1920 stays 1920. The size
// check in video_ion_alloc_rational keeps negative values away, which would wrap in the cast.
size_t align16(int v) { return (static_cast<size_t>(v) + 15) & ~static_cast<size_t>(15); }

void print_backtrace() {
    void* frames[kBacktraceFrames];
    int n = backtrace(frames, kBacktraceFrames);
    char** names = backtrace_symbols(frames, n);
    for (int i = 0; i < n; ++i) printf("%d : %s \n", i, names ? names[i] : "?");
    // backtrace_symbols returns one malloc'ed block, so a single free covers all the names; free
    // also accepts the null it gives on failure.
    free(names);
}

void reset(video_ion* ion) {
    memset(ion, 0, sizeof *ion);
    ion->client = -1;
    ion->fd = -1;
}

// Everything the record holds, in the order the drivers need: mapping, descriptor, handle,
// client.
int release(video_ion* ion) {
    int ret = 0;
    // buffer is stored only after a successful mapping, so a non-null value is enough to know that
    // there is something to unmap.
    if (ion->buffer) munmap(ion->buffer, ion->size);
    if (ion->fd >= 0) {
        printf("--- ion free, release fd: %d\n", ion->fd);
        close(ion->fd);
    }
    if (ion->client >= 0) {
        if (ion->handle) {
            ret = ion_free(ion->client, ion->handle);
            if (ret) printf("ion_free failed!\n");
        }
        ion_close(ion->client);
    }
    reset(ion);
    return ret;
}

int video_ion_alloc_buf(video_ion* ion) {
    int ret = ion_alloc(ion->client, ion->size, 0, ION_HEAP_CONTIG_MASK, 0, &ion->handle);
    if (ret) {
        release(ion);
        printf("ion_alloc failed!\n");
        return -1;
    }
    ret = ion_share(ion->client, ion->handle, &ion->fd);
    if (ret) {
        // Set back to -1 so that release does not close whatever a failed ion_share left in fd.
        ion->fd = -1;
        release(ion);
        printf("ion_share failed!\n");
        return -1;
    }
    ion_get_phys(ion->client, ion->handle, &ion->phys);
    void* p = video_ion_map_shared(ion->fd, ion->size);
    if (p == MAP_FAILED) {
        release(ion);
        printf("%s mmap failed!\n", "video_ion_alloc_buf");
        return -1;
    }
    ion->buffer = p;
    printf("--- ion alloc, get fd: %d\n", ion->fd);
    return 0;
}

}  // namespace

int video_ion_alloc_rational(video_ion* ion, int width, int height, int num, int den) {
    if (!ion) return -1;
    // Overwriting an open record would lose its client, descriptor and mapping; the stack dump
    // shows which caller tried it.
    if (ion->client >= 0) {
        printf("warning: video_ion client has been already opened\n");
        printf("<<<<<<--- ION FATAL DUMP --->>>>>>\n");
        print_backtrace();
        return -1;
    }
    // A zero denominator or a negative size would divide by zero or wrap to a huge request.
    if (width <= 0 || height <= 0 || num <= 0 || den <= 0) {
        printf("%s: bad buffer size %dx%d * %d / %d\n", "video_ion_alloc_rational", width,
               height, num, den);
        return -1;
    }
    int client = ion_open();
    if (client < 0) {
        printf("%s:open /dev/ion failed!\n", "video_ion_alloc_rational");
        return -1;
    }
    reset(ion);
    ion->client = client;
    ion->width = width;
    ion->height = height;
    // Multiplies before dividing, so the fraction is not cut early: 1920 x 1080 at 3 / 2 gives
    // 1920 * 1088 * 3 / 2 = 3133440 bytes.
    ion->size = align16(width) * align16(height) * static_cast<size_t>(num) / static_cast<size_t>(den);
    return video_ion_alloc_buf(ion);
}

int video_ion_alloc(video_ion* ion, int width, int height) {
    return video_ion_alloc_rational(ion, width, height, 3, 2);
}

int video_ion_free(video_ion* ion) {
    if (!ion) return 0;
    // A record that holds neither a mapping nor a handle owns nothing: a zero-filled one
    // would otherwise close descriptor 0 twice over.
    if (!ion->buffer && ion->handle == 0) {
        reset(ion);
        return 0;
    }
    return release(ion);
}

void video_ion_buffer_black(video_ion* ion, int w, int h) {
    if (!ion || !ion->buffer || w <= 0 || h <= 0) return;
    size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Luma plus half of it for chroma must fit: 640 x 360 needs 230400 + 115200 = 345600 bytes.
    if (luma + luma / 2 > ion->size) {
        printf("%s: %dx%d does not fit a buffer of %zu bytes\n", "video_ion_buffer_black", w, h,
               ion->size);
        return;
    }
    auto* p = static_cast<uint8_t*>(ion->buffer);
    memset(p, 16, luma);
    memset(p + luma, 128, luma / 2);
}

void video_ion_buffer_black_ext(video_ion* ion) {
    if (!ion) return;
    video_ion_buffer_black(ion, ion->width, ion->height);
}

// Locked mappings count against RLIMIT_MEMLOCK, which a host user may have set low; the
// buffer is then mapped without the lock rather than not at all.
void* video_ion_map_shared(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, 0);
    if (p == MAP_FAILED && (errno == EAGAIN || errno == EPERM || errno == ENOMEM))
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p;
}
