#pragma once
// The FFmpeg pixel format of a decoded picture's frame format, for callers that convert
// decoded pictures with FFmpeg.

// An AVPixelFormat, or -1 after "unsupport mpp format to ffmpeg: %d" on standard error.
int vpu_color_space2ffmpeg(int mpp_fmt);
