/*
 * Reduces each frame's block records to a count of changed blocks and turns an interval of counts
 * into one decision. init sets the grid that simple_process walks, and set_attributes allocates
 * the count array without which push_mv_data refuses to run. times is the next slot to fill and
 * returns to zero at each decision.
 */
#include "media/motion_detection/vpu_md_processor.h"

#include <cstring>
#include <new>

VPUMDProcessor::VPUMDProcessor() = default;

VPUMDProcessor::~VPUMDProcessor() = default;

void VPUMDProcessor::init(int image_width, int image_height, int rate) {
    blk_w = (image_width + 15) / 16;
    blk_h = blk_ver = (image_height + 15) / 16;
    // Record rows are padded to a multiple of 256 pixels: a width of 1920 gives 2048 / 16 = 128
    // records per row but blk_w = 120, so simple_process steps by blk_hor and skips the last 8.
    blk_hor = ((image_width + 255) / 256 * 256) / 16;
    mv_len_per_frame = size_t(blk_hor) * size_t(blk_ver) * 4;
    frame_rate = rate;
    frame_inverval = rate / 2;
}

int VPUMDProcessor::set_attributes(MDAttributes* a) {
    if (!a) return -1;
    release_attributes();
    attr = *a;
    // At 30 fps, 500 ms make 15 frames and 20 ms make 0, which is raised to 1 so that the average
    // never divides by zero.
    frame_inverval = int(int64_t(frame_rate) * attr.time_interval / 1000);
    if (frame_inverval <= 0) frame_inverval = 1;
    times = 0;
    result.change = false;
    result_collecs.reset(new (std::nothrow) uint32_t[size_t(frame_inverval)]());
    if (!result_collecs) return -1;
    const size_t frames = attr.buffered_frames > 0 ? size_t(attr.buffered_frames) : 0;
    if (frames > 0) {
        buffer.reset(new (std::nothrow) uint8_t[mv_len_per_frame * frames]);
        if (!buffer) {
            result_collecs.reset();
            return -1;
        }
        for (size_t i = 0; i < frames; ++i) buf_queue.push(buffer.get() + i * mv_len_per_frame);
    }
    return 0;
}

void VPUMDProcessor::release_attributes() {
    result_collecs.reset();
    // The queue holds pointers into buffer, so it is emptied before the buffer is freed.
    buf_queue = std::queue<void*>();
    buffer.reset();
}

int VPUMDProcessor::simple_process(void* mv_data) {
    if (!mv_data || blk_w <= 0 || blk_h <= 0) return 0;
    const uint8_t* rows = static_cast<const uint8_t*>(mv_data);
    int count = 0;
    for (int y = 0; y < blk_h; ++y) {
        const uint8_t* row = rows + size_t(y) * size_t(blk_hor) * 4;
        for (int x = 0; x < blk_w; ++x) {
            uint32_t rec;
            std::memcpy(&rec, row + size_t(x) * 4, 4);
            if ((rec & 0x7FFF) > kChangedSad) ++count;
        }
    }
    return count;
}

int VPUMDProcessor::push_mv_data(void* mv_data, void* /*raw_yuv*/, size_t /*yuv_size*/) {
    if (!result_collecs) return -1;
    result_collecs[times] = uint32_t(simple_process(mv_data));
    if (++times < frame_inverval) return 0;
    times = 0;
    uint64_t sum = 0;
    for (int i = 0; i < frame_inverval; ++i) sum += result_collecs[i];
    // The average is truncated, so counts of 10 and 11 give 10; a threshold of zero or less
    // reports motion at every interval.
    if (sum / uint64_t(frame_inverval) >= uint64_t(attr.detectPixcelCnt > 0 ? attr.detectPixcelCnt : 0))
        result.change = true;
    if (result_cb) result_cb(result, cb_arg);
    result.change = false;
    return 0;
}
