/*
 * Turns one offered camera frame into a JPEG file. Process fixes the file name and has the base
 * class scale the frame, then Work encodes it and writes the file. The two share file_path_, which
 * must not change while a scaled frame waits, so yuv_buf_valid_ counts as busy just like a held
 * mtx_.
 */
#include "media/handler/thumbnail_handler.h"

#include "fsmanage/fs_file.h"
#include "fsmanage/fs_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

ThumbnailHandler::ThumbnailHandler() { file_path_[0] = '\0'; }

// Ends the worker while this class's Work and file_path_ still exist.
ThumbnailHandler::~ThumbnailHandler() { ScaleEncodeHandler<MPPJpegEncoder>::DeInit(); }

// No height is asked for; the one used is what PrepareBuffers gets back in dst_h.
int ThumbnailHandler::Init(MediaConfig config) {
    return ScaleEncodeHandler<MPPJpegEncoder>::Init(config, 2, 1, kThumbnailWidth, 0);
}

void ThumbnailHandler::GetSrcConfig(const MediaConfig& config, int& src_w, int& src_h, PixelFormat& src_fmt) {
    src_w = config.jpeg_config.width;
    src_h = config.jpeg_config.height;
    src_fmt = PixelFormat(config.jpeg_config.fmt);
}

// The base call reads config as the camera's format; afterwards it is rewritten as the encoder's
// input, with qp left as the caller set it.
int ThumbnailHandler::PrepareBuffers(MediaConfig& config, int num, int den, int& dst_w, int& dst_h) {
    if (ScaleEncodeHandler<MPPJpegEncoder>::PrepareBuffers(config, num, den, dst_w, dst_h) != 0) return -1;
    config.jpeg_config.fmt = PIX_FMT_NV12;
    config.jpeg_config.width = dst_w;
    config.jpeg_config.height = dst_h;
    return 0;
}

int ThumbnailHandler::Process(int src_fd, const VideoConfig& src_config, const char* video_file_path) {
    // Only tries the lock, so the thread offering frames is not held up by a thumbnail in
    // progress.
    std::unique_lock<std::mutex> lock(mtx_, std::try_to_lock);
    // A request still waiting for the worker counts as busy too: taking another would
    // give the waiting frame the new request's name.
    if (!lock.owns_lock() || yuv_buf_valid_) {
        std::printf("THUMB: try lock yuv_buf_ get false.\n");
        return 0;
    }
    file_path_[0] = '\0';
    // Null is tested first, so the name lookup gets a real path; after a failure the name is
    // cleared again in case it was partly written.
    if (!video_file_path || fs_storage_thumbname_get(video_file_path, file_path_, sizeof(file_path_)) != 0) {
        file_path_[0] = '\0';
        std::printf("THUMB: no thumbnail name for < %s >, request dropped\n", video_file_path ? video_file_path : "");
        return 1;
    }
    std::printf("~~~ fs storage return thumbnail path: %s\n", file_path_);
    if (!encoder_) {
        std::printf("THUMB: no encoder, no thumbnail for < %s >\n", file_path_);
        return 1;
    }
    // The result shows in yuv_buf_valid_: still false after the call means no frame is waiting for
    // Work.
    ScaleEncodeHandler<MPPJpegEncoder>::Process(src_fd, src_config, 1, 1);
    if (!yuv_buf_valid_) std::printf("THUMB: frame not scaled, no thumbnail for < %s >\n", file_path_);
    return 1;
}

void ThumbnailHandler::Work() {
    Buffer src(yuv_data_);
    Buffer dst(dst_data_);
    if (encoder_->Encode(&src, &dst) != 0) return;
    if (dst.GetValidDataSize() <= 0) {
        std::printf("THUMB: empty picture, no thumbnail for < %s >\n", file_path_);
        return;
    }
    // Truncated, so that a shorter picture over an older file leaves no tail behind it.
    int fd = fs_picture_open(file_path_, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        std::printf("fs open < %s > failed\n", file_path_);
        return;
    }
    ssize_t ret = fs_picture_write(fd, dst.GetVirAddr(), size_t(dst.GetValidDataSize()));
    if (ret <= 0) std::printf("fs_picture_write fail, ret=%d, errno=%d\n", int(ret), errno);
    fs_picture_close(fd);
}
