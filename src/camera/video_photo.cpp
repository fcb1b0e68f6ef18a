#include "camera/video_photo.h"

#include "camera/vpu/vpu_encode.h"
#include "framework/parameter/parameter.h"
#include "fsmanage/fs_file.h"
#include "fsmanage/fs_storage.h"
#include "media/muxer/recording_name.h"
#include "media/watermark/watermark.h"
#include "rga/rga.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <time.h>

namespace {
constexpr unsigned int kMaxShots = 255;
// A name taken by an earlier photo moves on a second at a time, at most this far.
constexpr int kNameTries = 60;
// How often a frame waiting for the save thread looks whether the camera is still running.
constexpr long kReadyPollNs = 100 * 1000 * 1000;

bool is_usb_mjpeg(const Video* v) { return v->type == VIDEO_TYPE_USB && v->usb_type == USB_TYPE_MJPEG; }

// The camera that takes a burst: the ISP camera in photo mode.
bool bursts(const Video* v) { return v->type == VIDEO_TYPE_ISP && !is_record_mode; }

class PhotoLock {
public:
    explicit PhotoLock(video_photo& p) : m_Mutex(&p.mutex) { pthread_mutex_lock(m_Mutex); }
    ~PhotoLock() { pthread_mutex_unlock(m_Mutex); }
    PhotoLock(const PhotoLock&) = delete;
    PhotoLock& operator=(const PhotoLock&) = delete;

private:
    pthread_mutex_t* m_Mutex;
};

void init_sync(video_photo& p) {
    pthread_mutex_init(&p.mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&p.condition, &attr);
    pthread_condattr_destroy(&attr);
}

// Everything video_photo_init made, the save thread already ended.
void release(video_photo& p) {
    for (unsigned int i = 0; p.encode && i < p.encode_num; ++i) vpu_nv12_encode_jpeg_done(&p.encode[i]);
    std::free(p.encode);
    p.encode = nullptr;
    p.encode_num = 0;
    video_ion_free(&p.rga_photo);
    if (p.rga_fd > 0) rk_rga_close(p.rga_fd);
    p.rga_fd = -1;
    pthread_mutex_destroy(&p.mutex);
    pthread_cond_destroy(&p.condition);
}

// The frames of an ended shot count for nothing: the next shot starts at its first picture.
void end_shot(Video* video) {
    {
        PhotoLock lock(video->photo);
        video->photo.num = 0;
    }
    video_record_takephoto_end(video);
}

// Under the lock: waits while the last shot's pictures are being written. false when the
// frame is not to be encoded (the camera stops, or its shot is over meanwhile).
bool wait_until_saved(Video* video) {
    video_photo& p = video->photo;
    while (p.ready && p.state != PHOTO_DISABLE && video->pthread_run) {
        struct timespec due;
        clock_gettime(CLOCK_MONOTONIC, &due);
        due.tv_nsec += kReadyPollNs;
        if (due.tv_nsec >= 1000000000L) {
            due.tv_sec += 1;
            due.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&p.condition, &p.mutex, &due);
    }
    return !p.ready && (p.state == PHOTO_ENABLE || p.state == PHOTO_BEGIN);
}

constexpr int kNoBuffer = INT_MIN;

// The picture to encode: the frame itself, or the scaled (or copied) photo. 0, the RGA
// result, or kNoBuffer when the photo buffer could not be had.
int take_picture(Video* video, int src_fd, int src_w, int src_h, void* src_virt, int* fd, void** virt) {
    video_photo& p = video->photo;
    const int w = p.encode[0].width, h = p.encode[0].height;
    const bool same_size = src_w == w && src_h == h;
    // A frame of the photo size goes to the encoder as it is, unless it is to be stamped:
    // the frame is shared with the preview and the recording, which must not get the stamp.
    if (same_size && p.watermark.type == 0) {
        *fd = src_fd;
        *virt = src_virt;
        return 0;
    }
    if (p.rga_photo.width != w || p.rga_photo.height != h || !p.rga_photo.buffer) {
        video_ion_free(&p.rga_photo);
        if (video_ion_alloc(&p.rga_photo, w, h) != 0) return kNoBuffer;
    }
    int ret = 0;
    if (same_size && src_virt)
        std::memcpy(p.rga_photo.buffer, src_virt, size_t(w) * h * 3 / 2);
    else
        ret = rk_rga_ionfd_to_ionfd_scal(p.rga_fd, src_fd, src_w, src_h, RK_FORMAT_YCbCr_420_SP, p.rga_photo.fd, w, h,
                                         RK_FORMAT_YCbCr_420_SP, 0, 0, w, h, src_w, src_h);
    if (ret != 0) return ret;
    watermark_draw_on_nv12(&p.watermark, static_cast<uint8_t*>(p.rga_photo.buffer), w, h);
    *fd = p.rga_photo.fd;
    *virt = p.rga_photo.buffer;
    return 0;
}

// Opens a new picture file in the folder, never over an existing one: a name already
// taken (two photos within a second) moves on a second. The descriptor, or -1 with errno.
int open_new_picture(Video* video, const char* folder, const char* filetype, std::string* name) {
    char buf[128];
    video_record_getfilename(buf, sizeof buf, folder, video->deviceid, filetype);
    *name = buf;
    for (int i = 0; i < kNameTries; ++i) {
        int fd = fs_picture_open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
        std::string next;
        if (recording_name_next_second(*name, &next) != 0 || next.size() >= sizeof buf) break;
        *name = next;
    }
    errno = EEXIST;
    return -1;
}

void write_picture(Video* video, const char* folder, const char* filetype, const uint8_t* data, uint32_t length) {
    std::string name;
    int fd = open_new_picture(video, folder, filetype, &name);
    if (fd < 0) {
        printf("Cannot open jpg file\n");
        return;
    }
    ssize_t ret = fs_picture_write(fd, data, length);
    if (ret <= 0 || size_t(ret) != length)
        printf("fs_picture_write fail, ret=%d, errno=%d\n", int(ret), errno);
    else
        printf("%s:%s\n", "nv12_encode_mjpg_save", name.c_str());
    fs_picture_close(fd);
}

// Writes what the shot's encoders hold; each written picture is consumed.
void save_pictures(Video* video) {
    video_photo& p = video->photo;
    const bool burst = video_photo_is_continuous(video);
    const unsigned int shots = std::min(burst ? p.user_num : 1u, p.encode_num);
    const char* folder = fs_storage_folder_get_bytype(video->type, PICFILE_TYPE);
    for (unsigned int i = 0; i < shots; ++i) {
        vpu_encode& e = p.encode[i];
        if (!e.enc_out_data) continue;
        if (!folder) {
            printf("video%d: no picture folder for camera type %d, photo not saved\n", video->deviceid, video->type);
        } else {
            char filetype[16];
            if (burst)
                snprintf(filetype, sizeof filetype, "%u.jpg", i);
            else
                snprintf(filetype, sizeof filetype, "jpg");
            write_picture(video, folder, filetype, e.enc_out_data, e.enc_out_length);
        }
        e.enc_out_data = nullptr;
        e.enc_out_length = 0;
    }
}
}  // namespace

int video_photo_init(Video* video) {
    video_photo& p = video->photo;
    if (video->type == VIDEO_TYPE_ISP) {
        const photo_param* setting = parameter_get_photo_param();
        p.width = setting->width;
        p.height = setting->height;
        p.max_num = std::min<unsigned int>(setting->max_num, kMaxShots);
    } else {
        p.width = video->width;
        p.height = video->height;
        p.max_num = 1;
        if (is_usb_mjpeg(video)) return 0;
    }
    init_sync(p);
    p.rga_photo = VIDEO_ION_INIT;
    p.rga_photo_ext = VIDEO_ION_INIT;
    p.num = 0;
    p.cnt = 0;
    p.ready = false;
    const unsigned int shots = bursts(video) ? p.max_num : 1;
    video_set_photo_user_num(video, shots);
    // Never a null array, so that a camera without encoders still counts as set up.
    p.encode = static_cast<vpu_encode*>(std::calloc(std::max(shots, 1u), sizeof(vpu_encode)));
    if (!p.encode) {
        release(p);
        return -1;
    }
    for (unsigned int i = 0; i < shots; ++i) p.encode[i].jpeg_enc_out = VIDEO_ION_INIT;
    p.encode_num = shots;
    for (unsigned int i = 0; p.max_num != 0 && i < shots; ++i) {
        if (vpu_nv12_encode_jpeg_init(&p.encode[i], p.width, p.height) != 0) {
            release(p);
            return -1;
        }
    }
    p.rga_fd = rk_rga_open();
    if (p.rga_fd <= 0) {
        release(p);
        return -1;
    }
    if (pthread_create(&p.pid, nullptr, video_photo_save_pthread, video) != 0) {
        printf("%s pthread create fail!\n", "video_photo_init");
        release(p);
        return -1;
    }
    p.save_thread = true;
    return 0;
}

void video_photo_exit(Video* video) {
    video_photo& p = video->photo;
    if (is_usb_mjpeg(video) || !p.encode) return;
    if (p.save_thread) {
        {
            PhotoLock lock(p);
            p.state = PHOTO_DISABLE;
            pthread_cond_broadcast(&p.condition);
        }
        pthread_join(p.pid, nullptr);
        p.save_thread = false;
    }
    release(p);
    p.ready = false;
    // No thread is left to end a shot: the photo is idle, so nothing waits for it.
    p.state = PHOTO_END;
}

void video_set_photo_user_num(Video* video, unsigned int n) {
    if (n == 0) n = 1;
    video->photo.user_num = std::min(n, video->photo.max_num);
}

unsigned int video_get_photo_user_num(Video* video) { return video->photo.user_num; }

bool video_photo_is_continuous(Video* video) { return bursts(video) && video->photo.user_num > 1; }

int video_rga_photo_process(Video* video, int src_fd, int src_w, int src_h, void* src_virt) {
    video_photo& p = video->photo;
    if (!p.encode || p.encode_num == 0 || !p.encode[0].mpp_ctx) {
        printf("video%d: no photo encoder, shot ended\n", video->deviceid);
        end_shot(video);
        return -1;
    }
    int ret = 0;
    bool failed = false;
    {
        PhotoLock lock(p);
        if (!wait_until_saved(video)) return 0;
        const bool burst = video_photo_is_continuous(video);
        const unsigned int index = burst ? p.num : 0;
        if (!burst) p.num = 0;
        int fd = -1;
        void* virt = nullptr;
        if (index >= p.encode_num || !p.encode[index].mpp_ctx) {
            printf("video%d: no photo encoder for picture %u, shot ended\n", video->deviceid, index);
            ret = -1;
            failed = true;
        } else if ((ret = take_picture(video, src_fd, src_w, src_h, src_virt, &fd, &virt)) != 0) {
            // Without a photo buffer the shot ends, though the frame itself was fine.
            if (ret == kNoBuffer)
                ret = 0;
            else
                printf("%s rga failed.\n", "video_rga_photo_process");
            failed = true;
        } else {
            const vpu_encode& e0 = p.encode[0];
            ret = vpu_nv12_encode_jpeg_doing(&p.encode[index], virt, fd, size_t(e0.width) * e0.height * 3 / 2);
            failed = ret != 0;
        }
        if (!failed) {
            bool last = !burst || ++p.num >= p.user_num;
            if (last) {
                p.num = 0;
                p.ready = true;
                // All frames of the shot are taken: the photo unit takes no more for it.
                if (p.state == PHOTO_ENABLE) p.state = PHOTO_BEGIN;
                pthread_cond_broadcast(&p.condition);
            }
        }
    }
    if (failed) end_shot(video);
    return ret;
}

void* video_photo_save_pthread(void* arg) {
    Video* video = static_cast<Video*>(arg);
    video_photo& p = video->photo;
    // The kernel keeps 15 characters of a thread's name: "video_photo_sav".
    prctl(PR_SET_NAME, "video_photo_save");
    while (video->pthread_run) {
        {
            PhotoLock lock(p);
            while (!p.ready && p.state != PHOTO_DISABLE) pthread_cond_wait(&p.condition, &p.mutex);
            if (p.state == PHOTO_DISABLE) {
                printf("receive the signal from video_photo_exit()\n");
                break;
            }
        }
        save_pictures(video);
        video_record_takephoto_end(video);
        PhotoLock lock(p);
        p.ready = false;
        pthread_cond_broadcast(&p.condition);
    }
    return nullptr;
}
