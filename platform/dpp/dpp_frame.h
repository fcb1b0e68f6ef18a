#pragma once
// A result of the post-processing library, handed out by DppCore::get_frame and released
// with dpp_frame_deinit. Its output buffer stays valid for as long as a reference to it is
// held, also after the frame is released.

#include "dpp/Buffer.h"
#include "dpp/dpp_types.h"

#include <cstdint>
#include <memory>
#include <sys/time.h>

struct DppFrame {
    AlgorithmType type = kNoiseReduction;
    std::shared_ptr<rockchip::dpp::Buffer> output;
    uint32_t output_width = 0;
    uint32_t output_height = 0;
    std::shared_ptr<rockchip::dpp::Buffer> downscale;
    uint32_t downscale_width = 0;
    uint32_t downscale_height = 0;
    adas_output adas{};
    struct timeval pts {};
    dpp_sharpness sharpness{};
    uint32_t noise[4] = {0, 0, 0, 0};
    void* private_data = nullptr;
};

AlgorithmType dpp_frame_get_type(const DppFrame* frame);
std::shared_ptr<rockchip::dpp::Buffer> dpp_frame_get_output_buffer(const DppFrame* frame);
uint32_t dpp_frame_get_output_width(const DppFrame* frame);
uint32_t dpp_frame_get_output_height(const DppFrame* frame);
std::shared_ptr<rockchip::dpp::Buffer> dpp_frame_get_downscale(const DppFrame* frame);
uint32_t dpp_frame_get_downscale_width(const DppFrame* frame);
uint32_t dpp_frame_get_downscale_height(const DppFrame* frame);
// Null for a frame without a detection result.
const adas_output* dpp_frame_get_adas_output(const DppFrame* frame);
struct timeval dpp_frame_get_pts(const DppFrame* frame);
dpp_sharpness dpp_frame_get_sharpness(const DppFrame* frame);
// Four words.
const uint32_t* dpp_frame_get_noise(const DppFrame* frame);
void* dpp_frame_get_private_data(const DppFrame* frame);
void dpp_frame_deinit(DppFrame* frame);
