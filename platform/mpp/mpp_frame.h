#pragma once
// A frame description of the video coder library: size, strides, format and the buffer
// holding the pixels. A frame the caller made does not own its buffer: the caller puts the
// buffer back itself. A frame the decoder hands out holds its picture buffer until the frame
// is deinited, which may happen on any thread. Planes lie as the strides say: luma
// hor_stride x ver_stride bytes, then chroma.

#include "mpp/mpp_types.h"

MPP_RET mpp_frame_init(MppFrame* frame);
MPP_RET mpp_frame_deinit(MppFrame* frame);

uint32_t mpp_frame_get_width(const MppFrame frame);
void mpp_frame_set_width(MppFrame frame, uint32_t width);
uint32_t mpp_frame_get_height(const MppFrame frame);
void mpp_frame_set_height(MppFrame frame, uint32_t height);
uint32_t mpp_frame_get_hor_stride(const MppFrame frame);
void mpp_frame_set_hor_stride(MppFrame frame, uint32_t stride);
uint32_t mpp_frame_get_ver_stride(const MppFrame frame);
void mpp_frame_set_ver_stride(MppFrame frame, uint32_t stride);
MppFrameFormat mpp_frame_get_fmt(const MppFrame frame);
void mpp_frame_set_fmt(MppFrame frame, MppFrameFormat fmt);
MppBuffer mpp_frame_get_buffer(const MppFrame frame);
void mpp_frame_set_buffer(MppFrame frame, MppBuffer buffer);
uint32_t mpp_frame_get_eos(const MppFrame frame);
void mpp_frame_set_eos(MppFrame frame, uint32_t eos);
int64_t mpp_frame_get_pts(const MppFrame frame);
void mpp_frame_set_pts(MppFrame frame, int64_t pts);
uint32_t mpp_frame_get_info_change(const MppFrame frame);
uint32_t mpp_frame_get_discard(const MppFrame frame);
uint32_t mpp_frame_get_errinfo(const MppFrame frame);
