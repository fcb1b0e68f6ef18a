/*
 * Serves off-screen surfaces first-fit from a doubly linked list kept in address order.
 * vidmem_init has to run first; vidmem_alloc then splits buckets, vidmem_free joins them again and
 * vidmem_release drops the records. The sizes of the buckets behind the head add up to
 * surfaces_memtotal, and surfaces_memleft is the sum of the free ones.
 */
#include "gui/engines/rkfb_vidmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

vidmem_bucket* NewBucket() {
    auto* b = static_cast<vidmem_bucket*>(calloc(1, sizeof(vidmem_bucket)));
    if (!b) fprintf(stderr, "Out of memory\n");
    return b;
}

// Unlinks b (never the head) and folds its memory into the bucket before it.
void MergeIntoPrevious(vidmem_bucket* b) {
    vidmem_bucket* prev = b->prev;
    prev->size += b->size;
    prev->next = b->next;
    if (b->next) b->next->prev = prev;
    free(b);
}

}  // namespace

int vidmem_init(vidmem_list* list, char* base, size_t screen_bytes, size_t total_bytes) {
    memset(list, 0, sizeof *list);
    // Marked used so that the first fit skips the visible screen and vidmem_free never merges a
    // neighbour into it.
    list->surfaces.used = 1;
    list->surfaces.base = base;
    list->surfaces.size = screen_bytes;
    if (total_bytes <= screen_bytes) return 0;
    vidmem_bucket* free_bucket = NewBucket();
    if (!free_bucket) return -1;
    free_bucket->prev = &list->surfaces;
    free_bucket->base = base + screen_bytes;
    free_bucket->size = total_bytes - screen_bytes;
    list->surfaces.next = free_bucket;
    list->surfaces_memtotal = list->surfaces_memleft = free_bucket->size;
    return 0;
}

void vidmem_release(vidmem_list* list) {
    vidmem_bucket* b = list->surfaces.next;
    while (b) {
        vidmem_bucket* next = b->next;
        free(b);
        b = next;
    }
    memset(list, 0, sizeof *list);
}

int vidmem_alloc(vidmem_list* list, GAL_Surface* surface, Uint32 screen_pitch) {
    if (!surface || surface->h <= 0 || surface->pitch > screen_pitch) return -1;
    size_t size = static_cast<size_t>(screen_pitch) * surface->h;
    vidmem_bucket* b = list->surfaces.next;
    while (b && (b->used || b->size < size)) b = b->next;
    if (!b) return -1;
    // An exact fit is taken whole. Otherwise a request for 3000 bytes from a free bucket of 8192
    // leaves 5192 free right behind it.
    if (b->size > size) {
        vidmem_bucket* rest = NewBucket();
        // Nothing in the list has changed yet, so a failure here leaves it intact.
        if (!rest) return -1;
        rest->prev = b;
        rest->base = b->base + size;
        rest->size = b->size - size;
        rest->next = b->next;
        if (b->next) b->next->prev = rest;
        b->next = rest;
        b->size = size;
    }
    b->used = 1;
    b->dirty = 0;
    list->surfaces_memleft -= size;
    surface->flags |= GAL_HWSURFACE;
    surface->hwdata = reinterpret_cast<struct private_hwdata*>(b);
    surface->pixels = b->base;
    surface->pitch = screen_pitch;
    return 0;
}

void vidmem_free(vidmem_list* list, GAL_Surface* surface) {
    if (!surface || !surface->hwdata) return;
    auto* b = reinterpret_cast<vidmem_bucket*>(surface->hwdata);
    memset(b->base, 0, b->size);
    list->surfaces_memleft += b->size;
    b->used = 0;
    // The following bucket goes first: merging b into its predecessor frees b, which must not be
    // touched after that.
    if (b->next && !b->next->used) MergeIntoPrevious(b->next);
    if (b->prev && !b->prev->used) MergeIntoPrevious(b);
    surface->hwdata = nullptr;
    surface->pixels = nullptr;
    surface->flags &= ~GAL_HWSURFACE;
}
