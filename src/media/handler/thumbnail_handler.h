#pragma once
// The JPEG thumbnail of a recording: one camera frame scaled to 320 wide, encoded on the
// handler's worker and written under the thumbnail name the file-system manager gives for
// the recording. The recorder offers frames while a thumbnail is pending until one is
// taken: Process answers 0 only when the handler is busy with an earlier request; a
// request it cannot serve is consumed (1) with the reason printed, so offers end.

#include "media/handler/scale_encode_handler.h"

class ThumbnailHandler : public ScaleEncodeHandler<MPPJpegEncoder> {
public:
    static const int kThumbnailWidth = 320;

    ThumbnailHandler();
    ~ThumbnailHandler() override;

    // config: a JpegEncConfig of the camera frames (format, size, qp). 0 or -1.
    int Init(MediaConfig config);
    // 1 when the request for video_file_path is taken (or cannot be served), 0 when busy.
    int Process(int src_fd, const VideoConfig& src_config, const char* video_file_path);
    using ScaleEncodeHandler<MPPJpegEncoder>::Process;

    const char* GetFilePath() const { return file_path_; }

protected:
    void GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) override;
    int PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) override;
    void Work() override;

private:
    char file_path_[128];
};
