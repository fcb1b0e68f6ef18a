#pragma once
// One ION allocation mapped into the process, for the stand-ins that hand out buffers of
// their own (frame-buffer layers, camera buffers, post-processing results), as the board's
// libraries allocate theirs from the same heap.

#include "ion/video_ion.h"

#include <cstddef>

// Fills an empty record (client -1) with a mapped allocation of size bytes; width and
// height are only recorded. false, with the record empty, on any failure.
bool ion_buffer_alloc(video_ion* ion, int width, int height, size_t size);
// Releases what the record holds and leaves it empty.
void ion_buffer_free(video_ion* ion);
