/*
 * Creates and frees frame records and reads or writes their fields through the opaque handle. The
 * accessors accept a null handle: a read gives zero, a write does nothing. Setting a buffer only
 * stores its handle, with no reference taken here.
 */
#include "mpp/mpp_frame.h"

#include "mpp/mpp_buffer.h"
#include "mpp/mpp_records.h"

MPP_RET mpp_frame_init(MppFrame* frame) {
    if (!frame) return MPP_ERR_NULL_PTR;
    *frame = new MppFrameRecord;
    return MPP_OK;
}

MPP_RET mpp_frame_deinit(MppFrame* frame) {
    if (!frame || !*frame) return MPP_ERR_NULL_PTR;
    MppFrameRecord* rec = mpp_frame_record(*frame);
    // Only a frame marked as owner gives up a buffer reference. A caller's frame leaves its buffer
    // alone, or the caller's own put would release it twice.
    if (rec->owns_buffer && rec->buffer) mpp_buffer_put(rec->buffer);
    delete rec;
    *frame = nullptr;
    return MPP_OK;
}

// A null frame yields type{}, so its format reads as 0, which is MPP_FMT_YUV420SP and not an error
// value.
#define MPP_FRAME_FIELD(type, name)                                                          \
    type mpp_frame_get_##name(const MppFrame frame) {                                        \
        return frame ? mpp_frame_record(frame)->name : type{};                               \
    }                                                                                        \
    void mpp_frame_set_##name(MppFrame frame, type value) {                                  \
        if (frame) mpp_frame_record(frame)->name = value;                                    \
    }

MPP_FRAME_FIELD(uint32_t, width)
MPP_FRAME_FIELD(uint32_t, height)
MPP_FRAME_FIELD(uint32_t, hor_stride)
MPP_FRAME_FIELD(uint32_t, ver_stride)
MPP_FRAME_FIELD(MppFrameFormat, fmt)
MPP_FRAME_FIELD(MppBuffer, buffer)
MPP_FRAME_FIELD(uint32_t, eos)
MPP_FRAME_FIELD(int64_t, pts)

uint32_t mpp_frame_get_info_change(const MppFrame frame) {
    return frame ? mpp_frame_record(frame)->info_change : 0;
}
uint32_t mpp_frame_get_discard(const MppFrame frame) {
    return frame ? mpp_frame_record(frame)->discard : 0;
}
uint32_t mpp_frame_get_errinfo(const MppFrame frame) {
    return frame ? mpp_frame_record(frame)->errinfo : 0;
}
