#pragma once
// The motion detector fed by the encoder's per-macroblock records: counts the blocks whose
// SAD against the previous frame is high, averages the counts over an interval of frames
// and reports change or no change to its owner's callback once per interval.
// Callers: init, then set_attributes, before the first push_mv_data; push_mv_data from one
// thread (the motion handler's worker), which also runs the callback.

#include "media/encoder/base_video_encoder.h"
#include "media/video_object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>

typedef struct __MDATTRIBUTES {
    int horizontal_area_num;   // areas across; not used by the base detection
    int vertical_area_num;     // areas down; not used by the base detection
    int time_interval;         // one decision interval, ms
    int buffered_frames;       // per-frame block buffers to keep ready
    int weight;                // weight of an area; not used by the base detection
    int detectPixcelCnt;       // average changed blocks per frame that counts as motion
} MDAttributes;

struct MDResult {
    bool change;
};

typedef void (*MD_Result_CallBack)(MDResult result, void* arg);

class VPUMDProcessor : public video_object {
public:
    // A block whose SAD is above this differs from the previous frame.
    static constexpr uint32_t kChangedSad = 765;

    VPUMDProcessor();
    ~VPUMDProcessor() override;

    // Counts one frame's records; at the end of an interval decides and calls back. 0, or
    // -1 before set_attributes.
    virtual int push_mv_data(void* mv_data, void* raw_yuv, size_t yuv_size);
    // Blocks of one frame whose SAD is above kChangedSad.
    virtual int simple_process(void* mv_data);

    void init(int image_width, int image_height, int rate);
    // 0, or -1 when the buffers cannot be had (nothing kept then).
    int set_attributes(MDAttributes* attr);
    void release_attributes();

    void register_result_cb(MD_Result_CallBack cb, void* arg) {
        result_cb = cb;
        cb_arg = arg;
    }
    void set_video_encoder(BaseVideoEncoder* encoder) { video_encoder = encoder; }
    BaseVideoEncoder* get_video_encoder() const { return video_encoder; }
    int get_low_frame_rate() const { return low_frame_rate.load(); }
    void set_low_frame_rate(int v) { low_frame_rate.store(v); }

    int frame_interval() const { return frame_inverval; }
    size_t block_data_size() const { return mv_len_per_frame; }
    int blocks_across() const { return blk_w; }
    int blocks_down() const { return blk_h; }
    int records_per_row() const { return blk_hor; }

protected:
    BaseVideoEncoder* video_encoder = nullptr;
    int blk_w = -1, blk_h = -1;
    int blk_hor = -1, blk_ver = -1;
    size_t mv_len_per_frame = 0;
    int frame_rate = 0;
    int frame_inverval = 0;
    int times = 0;
    MDAttributes attr = {};
    std::queue<void*> buf_queue;
    std::unique_ptr<uint8_t[]> buffer;
    std::unique_ptr<uint32_t[]> result_collecs;
    MDResult result = {false};
    MD_Result_CallBack result_cb = nullptr;
    void* cb_arg = nullptr;
    std::atomic<int> low_frame_rate{-1};
};
