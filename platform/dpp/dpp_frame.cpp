/*
 * Reads the fields of a result and frees it. The getters accept a null frame and answer with
 * zeros, null or, for the type, kNoiseReduction, so a caller cannot tell a missing frame by its
 * type alone.
 */
#include "dpp/dpp_frame.h"

AlgorithmType dpp_frame_get_type(const DppFrame* f) { return f ? f->type : kNoiseReduction; }
std::shared_ptr<rockchip::dpp::Buffer> dpp_frame_get_output_buffer(const DppFrame* f) {
    return f ? f->output : nullptr;
}
uint32_t dpp_frame_get_output_width(const DppFrame* f) { return f ? f->output_width : 0; }
uint32_t dpp_frame_get_output_height(const DppFrame* f) { return f ? f->output_height : 0; }
std::shared_ptr<rockchip::dpp::Buffer> dpp_frame_get_downscale(const DppFrame* f) {
    return f ? f->downscale : nullptr;
}
uint32_t dpp_frame_get_downscale_width(const DppFrame* f) { return f ? f->downscale_width : 0; }
uint32_t dpp_frame_get_downscale_height(const DppFrame* f) { return f ? f->downscale_height : 0; }
const adas_output* dpp_frame_get_adas_output(const DppFrame* f) {
    // Points into the frame, so it must not be used after dpp_frame_deinit.
    return f && f->type == kFrontCollisionWarning ? &f->adas : nullptr;
}
struct timeval dpp_frame_get_pts(const DppFrame* f) { return f ? f->pts : timeval{}; }
dpp_sharpness dpp_frame_get_sharpness(const DppFrame* f) { return f ? f->sharpness : dpp_sharpness{}; }
const uint32_t* dpp_frame_get_noise(const DppFrame* f) { return f ? f->noise : nullptr; }
void* dpp_frame_get_private_data(const DppFrame* f) { return f ? f->private_data : nullptr; }
// Also drops the frame's buffer references; the output returns to its pool here if no one else
// holds it.
void dpp_frame_deinit(DppFrame* f) { delete f; }
