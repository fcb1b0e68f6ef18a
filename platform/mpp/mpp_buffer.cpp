/*
 * Wraps memory from several sources in reference-counted handles: a caller's address, a mapped
 * descriptor, a zeroed allocation or a pool's buffer. Whichever function makes the handle records
 * how the memory is to be given back, and the last put acts on that, so users of a handle need not
 * know its source. A process-wide counter follows the handles made and destroyed.
 */
#include "mpp/mpp_buffer.h"

#include "mpp/mpp_records.h"

#include <cstdlib>
#include <sys/mman.h>
#include <utility>

namespace {
std::atomic<int> g_LiveBuffers{0};
}

MPP_RET mpp_buffer_import_with_tag(MppBufferGroup, MppBufferInfo* info, MppBuffer* buffer,
                                   const char*, const char* caller) {
    if (!info || !buffer) {
        _mpp_err("mpp_buffer", "%s: invalid import\n", caller, caller);
        return MPP_ERR_NULL_PTR;
    }
    *buffer = nullptr;
    void* ptr = info->ptr;
    bool mapped = false;
    // An address given by the caller wins; the descriptor is mapped only when there is none.
    if (!ptr && info->fd >= 0 && info->size > 0) {
        // The hardware reaches a buffer by its descriptor alone; here it is mapped instead.
        ptr = mmap(nullptr, info->size, PROT_READ | PROT_WRITE, MAP_SHARED, info->fd, 0);
        // MAP_FAILED is not null, so it is turned into null for the shared check below.
        if (ptr == MAP_FAILED) ptr = nullptr;
        mapped = ptr != nullptr;
    }
    if (!ptr || info->size == 0) {
        _mpp_err("mpp_buffer", "%s: import of an unusable buffer (ptr %p fd %d size %zu)\n",
                 caller, caller, info->ptr, info->fd, info->size);
        return MPP_ERR_VALUE;
    }
    auto* rec = new MppBufferRecord;
    rec->ptr = ptr;
    // Tells the last put to unmap. With the caller's own address neither mapped nor owned is set,
    // and the memory is left alone.
    rec->mapped = mapped;
    rec->size = info->size;
    rec->fd = info->fd;
    g_LiveBuffers++;
    *buffer = rec;
    return MPP_OK;
}

MPP_RET mpp_buffer_get_with_tag(MppBufferGroup, MppBuffer* buffer, size_t size, const char*,
                                const char* caller) {
    if (!buffer || size == 0) {
        _mpp_err("mpp_buffer", "%s: invalid allocation of %zu bytes\n", caller, caller, size);
        return MPP_ERR_VALUE;
    }
    *buffer = nullptr;
    void* mem = std::calloc(1, size);
    if (!mem) return MPP_ERR_MALLOC;
    auto* rec = new MppBufferRecord;
    rec->ptr = mem;
    rec->size = size;
    rec->owned = true;
    g_LiveBuffers++;
    *buffer = rec;
    return MPP_OK;
}

MPP_RET mpp_buffer_put_with_caller(MppBuffer buffer, const char* caller) {
    MppBufferRecord* rec = mpp_buffer_record(buffer);
    if (!rec) {
        _mpp_err("mpp_buffer", "%s: put of a null buffer\n", caller, caller);
        return MPP_ERR_NULL_PTR;
    }
    // fetch_sub returns the count before the subtraction, so just one caller sees 1 and tears
    // down, even when two threads put at the same moment.
    if (rec->refs.fetch_sub(1) == 1) {
        // Runs while the record and its memory still exist. For a pooled buffer this is the only
        // step that gives the memory back.
        if (rec->on_release) rec->on_release();
        if (rec->owned) std::free(rec->ptr);
        if (rec->mapped) munmap(rec->ptr, rec->size);
        delete rec;
        g_LiveBuffers--;
    }
    return MPP_OK;
}

MPP_RET mpp_buffer_inc_ref_with_caller(MppBuffer buffer, const char* caller) {
    MppBufferRecord* rec = mpp_buffer_record(buffer);
    if (!rec) {
        _mpp_err("mpp_buffer", "%s: reference to a null buffer\n", caller, caller);
        return MPP_ERR_NULL_PTR;
    }
    // Each added reference needs a put of its own, and the caller must already hold one, or the
    // record could go away during the call.
    rec->refs++;
    return MPP_OK;
}

void* mpp_buffer_get_ptr_with_caller(MppBuffer buffer, const char*) {
    // A null handle reads as no memory, which lets CJpegDecoder::Store refuse it by testing the
    // pointer.
    return buffer ? mpp_buffer_record(buffer)->ptr : nullptr;
}

int mpp_buffer_get_fd_with_caller(MppBuffer buffer, const char*) {
    return buffer ? mpp_buffer_record(buffer)->fd : -1;
}

size_t mpp_buffer_get_size_with_caller(MppBuffer buffer, const char*) {
    return buffer ? mpp_buffer_record(buffer)->size : 0;
}

// Takes ownership of neither ptr nor fd: the pool must keep both valid until on_release is called.
MppBuffer mpp_buffer_new_pooled(void* ptr, size_t size, int fd, std::function<void()> on_release) {
    auto* rec = new MppBufferRecord;
    rec->ptr = ptr;
    rec->size = size;
    rec->fd = fd;
    rec->on_release = std::move(on_release);
    g_LiveBuffers++;
    return rec;
}

int mpp_buffer_live_count() { return g_LiveBuffers.load(); }
