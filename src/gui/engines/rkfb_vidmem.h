#pragma once
// The board display engine's video memory for off-screen surfaces: the mapped memory after
// the visible screen, kept as a list of buckets. A surface takes the first free bucket large
// enough (split, the rest stays free) and gives it back on release, where it merges with free
// neighbours. The list belongs to one engine and is used on the kit's drawing path only.

#include "minigui/gal.h"

#include <cstddef>

struct vidmem_bucket {
    vidmem_bucket* prev;
    int used;
    int dirty;
    char* base;
    size_t size;
    vidmem_bucket* next;
};

struct vidmem_list {
    vidmem_bucket surfaces;       // the head: the visible screen's own memory, always used
    size_t surfaces_memtotal;
    size_t surfaces_memleft;
};

// Screen memory at base: the first screen_bytes are the visible screen, the rest up to
// total_bytes becomes one free bucket (none when nothing is left). 0, or -1 when a bucket
// record cannot be allocated ("Out of memory").
int vidmem_init(vidmem_list* list, char* base, size_t screen_bytes, size_t total_bytes);
// Frees every bucket record; the list is empty afterwards.
void vidmem_release(vidmem_list* list);
// Memory of screen_pitch x surface->h bytes for the surface: its pixels, pitch and bucket
// (hwdata) are set. -1 when the surface's pitch is above the screen's, when no free bucket is
// large enough, or when a bucket record cannot be allocated.
int vidmem_alloc(vidmem_list* list, GAL_Surface* surface, Uint32 screen_pitch);
// Gives the surface's bucket back (merged with free neighbours) and clears its pixels.
void vidmem_free(vidmem_list* list, GAL_Surface* surface);
