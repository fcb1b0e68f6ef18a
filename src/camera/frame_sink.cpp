#include "camera/frame_sink.h"

#include "camera/units/h264_encode.h"
#include "camera/vpu/vpu_decode.h"
#include "fsmanage/fs_file.h"
#include "fsmanage/fs_storage.h"
#include "media/encode_handler/encode_handler.h"

#include <cstdint>
#include <cstdio>

namespace {
// The end-of-image marker is looked for this far before the end of an MJPEG frame.
constexpr unsigned int kEoiSearch = 16;
}  // namespace

int h264_encode_process(Video* video, void* virt, int fd, void* handle, unsigned int size,
                        const struct timeval& time, PixelFormat fmt) {
    // Set before the run flag is read: the teardown clears that flag first and then waits
    // for this mark, so a hand-over either sees the camera ending or is waited for.
    video->mp4_encoding = true;
    int ret = 0;
    EncodeHandler* recorder = video->pthread_run ? video->encode_handler : nullptr;
    if (recorder) {
        BufferData data;
        data.vir_addr_ = virt;
        data.ion_data_.fd_ = fd;
        data.ion_data_.handle_ = static_cast<ion_user_handle_t>(reinterpret_cast<intptr_t>(handle));
        data.mem_size_ = size;
        data.update_timeval_ = time;
        void* parameter_sets = nullptr;
        size_t parameter_size = 0;
        if (video->usb_type == USB_TYPE_H264 && video->hal && video->hal->h264_enc) {
            parameter_sets = video->hal->h264_enc->spspps;
            parameter_size = video->hal->h264_enc->spspps_size;
        }
        ret = recorder->h264_encode_process(Buffer(data), fmt, parameter_sets, parameter_size);
    }
    video->mp4_encoding = false;
    return ret;
}

int convert_yuyv(int width, int height, void* src, void* dst, int) {
    const auto* in = static_cast<const uint8_t*>(src);
    auto* luma = static_cast<uint8_t*>(dst);
    uint8_t* chroma = luma + static_cast<size_t>(width) * height;
    const int pairs = width / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = in + static_cast<size_t>(y) * width * 2;
        uint8_t* yrow = luma + static_cast<size_t>(y) * width;
        uint8_t* crow = chroma + static_cast<size_t>(y / 2) * width;
        // YUYV carries one U and one V per two pixels; NV12 keeps the even rows' chroma.
        for (int i = 0; i < pairs; ++i) {
            yrow[2 * i] = row[4 * i];
            yrow[2 * i + 1] = row[4 * i + 2];
            if ((y & 1) == 0) {
                crow[2 * i] = row[4 * i + 1];
                crow[2 * i + 1] = row[4 * i + 3];
            }
        }
    }
    return 0;
}

int mjpg_decode(Video* video, void* src, unsigned int size, void* dst, int dstfd) {
    if (size < 2) {
        printf("%s in_size error!\n", "mjpg_decode");
        return -1;
    }
    video->jpeg_dec.decoding = true;
    if (!video->pthread_run) {
        video->jpeg_dec.decoding = false;
        return 0;
    }
    // The camera pads its pictures by a few bytes at most; the marker must end within the
    // last 17 positions, all of them inside the frame.
    const auto* data = static_cast<const uint8_t*>(src);
    unsigned int length = 0;
    for (unsigned int back = 0; back <= kEoiSearch && back + 2 <= size; ++back) {
        const unsigned int endpos = size - back;
        if (data[endpos - 2] == 0xFF && data[endpos - 1] == 0xD9) {
            length = endpos;
            break;
        }
    }
    int ret = 0;
    if (!length) {
        printf("err mjpg data.\n");
        ret = -1;
    } else if (!video->jpeg_dec.decode ||
               vpu_decode_jpeg_doing(video->jpeg_dec.decode, src, static_cast<int32_t>(length), dstfd, dst) != 0) {
        printf("vpu_decode_jpeg_doing err\n");
        ret = -1;
    }
    video->jpeg_dec.decoding = false;
    return ret;
}

int video_record_save_jpeg(Video* video, void* src, unsigned int size) {
    const char* folder = fs_storage_folder_get_bytype(video->type, PICFILE_TYPE);
    if (!folder) {
        printf("video%d: no picture folder, photo not saved\n", video->deviceid);
        video_record_takephoto_end(video);
        return -1;
    }
    char name[128];
    video_record_getfilename(name, sizeof name, folder, 0, "jpg");
    const ssize_t written = fs_picture_mjpg_write(name, src, size);
    video_record_takephoto_end(video);
    return written < 0 ? -1 : static_cast<int>(written);
}
