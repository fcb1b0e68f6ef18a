#pragma once
// The shadow screen's memory: one ION allocation from the contiguous heap, shared as a
// descriptor and mapped into the process, with its physical address for the 2D engine.
// A record is owned by one engine; a zeroed record (size 0) holds nothing.

#include "ion/ion.h"

#include <cstddef>

struct rgb_ion {
    int client;
    int width;
    int height;
    void* buffer;               // process mapping
    int fd;                     // shared descriptor
    ion_user_handle_t handle;
    size_t size;
    unsigned long phys;
};

// 0, or -1 after its line; what was taken on the way is given back.
int rgb_ion_alloc(rgb_ion* ion, int length);
// Releases what the record holds and zeroes it.
void rgb_ion_free(rgb_ion* ion);
