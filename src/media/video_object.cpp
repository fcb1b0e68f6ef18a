/*
 * Counts holders atomically; fetch_sub returns the old count, so the caller that sees 1 runs
 * release_cb and then deletes the object.
 */
#include "media/video_object.h"

#include "media/programming_error.h"

video_object::~video_object() { MEDIA_REQUIRE(ref_cnt == 0); }

void video_object::ref() { ref_cnt.fetch_add(1, std::memory_order_seq_cst); }

int video_object::unref() {
    if (ref_cnt.fetch_sub(1, std::memory_order_seq_cst) > 1) return 1;
    if (release_cb) release_cb();
    delete this;
    return 0;
}

int video_object::refcount() const { return ref_cnt.load(std::memory_order_seq_cst); }
