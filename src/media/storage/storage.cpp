/*
 * Fills the file-system manager's folder table from the project's own tables and answers questions
 * about recording size and time. vexmora_storage_init has to run first, because the row count it
 * sets bounds the loops of storage_setting_callback and storage_get_last_time.
 * storage_check_timestamp builds on storage_get_last_time and moves the clock only when that
 * result lies ahead of it.
 */
#include "media/storage/storage.h"

#include "board/clock.h"
#include "framework/card/storage_percent.h"
#include "framework/clock/rtc.h"
#include "framework/parameter/parameter.h"
#include "fsmanage/fs_manage.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

namespace {
constexpr int kReservedFileSize = 160 * 1024 * 1024;
constexpr int kThumbnailSize = 131072;

// "YYYYMMDD_HHMMSS" as local time.
time_t string_to_time(const char* text) {
    struct tm tm = {};
    if (sscanf(text, "%4d%2d%2d_%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
               &tm.tm_sec) != 6)
        return static_cast<time_t>(-1);
    // struct tm counts years from 1900 and months from 0, so "20230102_000000" becomes 123, 0 and
    // 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // A negative flag makes mktime work out daylight saving itself.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// A null resolution counts as 0, so that camera adds nothing to the estimate; 1920 x 1080 gives
// 259200.
int64_t frame_bytes(const video_param* reso) {
    return reso ? static_cast<int64_t>(reso->width) * reso->height / 8 : 0;
}
}  // namespace

void vexmora_storage_init() {
    fs_vexmora_debug_msg_on(0);
    convert_storage_percent();
    for (int i = 0; i < vexmora_storage_path_num; ++i) fs_storage_tbl[i] = vexmora_fs_storage_tbl[i];
    STORAGE_PATH_NUM = vexmora_storage_path_num;
    // Must be set before the callback below, whose loop runs up to this count.
    storage_path_num = vexmora_storage_path_num;
    memcpy(fs_current_filetype_tbl, vexmora_fs_current_filetype_tbl, vexmora_fs_current_filetype_tbl_size);
    storage_setting_callback(0, nullptr, nullptr);
}

void storage_setting_callback(int, void*, void*) {
    for (int i = 0; i < storage_path_num && i < FS_STORAGE_TBL_MAX; ++i) {
        FS_STORAGE_PATH& row = fs_storage_tbl[i];
        if (row.filetype != VIDEOFILE_TYPE && row.filetype != LOCKFILE_TYPE) continue;
        row.filesize = kReservedFileSize;
        if (row.filelist) row.filelist->filesize = kReservedFileSize;
        printf("Set, path=%s, size=%d MB\n", row.storage_path, kReservedFileSize / (1024 * 1024));
    }
}

int storage_get_filesize(int videotype, int filetype) {
    int length = parameter_get_recodetime();
    if (length == -1) return 0;
    int64_t align = fs_storage_sizealign_get_bytype(videotype, filetype);
    // The masks below need a power of two; 1 leaves the size unrounded.
    if (align <= 0) align = 1;
    switch (filetype) {
    case VIDEOFILE_TYPE:
    case LOCKFILE_TYPE: {
        // Wide arithmetic: a high bit-rate factor over a long file passes 2^31 bytes.
        int64_t x = static_cast<int64_t>(parameter_get_bit_rate_per_pixel()) * length *
                    (frame_bytes(parameter_get_video_frontcamera_reso()) + frame_bytes(parameter_get_video_cifcamera_reso()));
        if (x < 0) x = 0;
        // With a granularity of 4096, 10000 becomes 12288. The cap is rounded down to 2147479552,
        // so a capped size is still a multiple.
        int64_t rounded = (x + align - 1) & ~(align - 1);
        int64_t largest = static_cast<int64_t>(INT_MAX) & ~(align - 1);
        return static_cast<int>(rounded > largest ? largest : rounded);
    }
    case PICFILE_TYPE: return 0;
    case THUMBFILE_TYPE: return kThumbnailSize;
    default: return 0;
    }
}

time_t storage_get_last_time() {
    time_t last = 0;
    fs_storage_lock();
    for (int i = 0; i < storage_path_num && i < FS_STORAGE_TBL_MAX; ++i) {
        const file_node* tail = fs_get_tail_filenode(fs_storage_tbl[i].filelist);
        if (tail && tail->time > last) last = tail->time;
    }
    fs_storage_unlock();
    printf("Get last time = %d\n", static_cast<int>(last));
    return last;
}

int storage_check_timestamp() {
    // Without recordings this is 1, which lies before the file bound, so the clock is left alone.
    time_t file_time = storage_get_last_time() + 1;
    time_t set_bound = string_to_time(kStorageClockSetBound);
    time_t file_bound = string_to_time(kStorageClockFileBound);
    struct timeval tv;
    board_gettimeofday(&tv);
    time_t now = tv.tv_sec;
    if (now > set_bound) return -1;
    if (file_time < file_bound) return -1;
    if (now < file_time) {
        struct tm local;
        localtime_r(&file_time, &local);
        setDateTime(&local);
        board_sleep_ms(200);
    }
    return 0;
}
