/*
 * Builds the start-up contents of the recording-folder table through one helper, whose rows differ
 * only in paths, share and type.
 */
#include "framework/card/storage_table.h"

namespace {
constexpr int kMiB = 1024 * 1024;

constexpr FS_STORAGE_PATH folder(const char* path, const char* colli, float percent, int type) {
    // Zero-filling the row supplies the string terminators, which the copy loops below leave out.
    FS_STORAGE_PATH row{};
    for (int i = 0; path[i]; ++i) row.storage_path[i] = path[i];
    for (int i = 0; colli[i]; ++i) row.colli_path[i] = colli[i];
    const char* format = ".mp4";
    for (int i = 0; format[i]; ++i) row.storage_format[i] = format[i];
    row.storage_percent = percent;
    row.filesize = 100 * kMiB;
    row.filesize_align = 32 * kMiB;
    row.filenum = 0;
    row.video_type = type;
    row.filetype = VIDEOFILE_TYPE;
    row.path_attri = FS_PATH_NORMAL;
    row.filelist = nullptr;
    return row;
}
}  // namespace

// These percentages stand only until convert_storage_percent overwrites them by index, so the rows
// must keep this order.
FS_STORAGE_PATH vexmora_fs_storage_tbl[vexmora_storage_path_num] = {
    folder("/mnt/sdcard/Drive", "/mnt/sdcard/Keep", 20, FOLDER_TYPE_DRIVE),
    folder("/mnt/sdcard/Motion", "/mnt/sdcard/Keep", 20, FOLDER_TYPE_MOTION),
    folder("/mnt/sdcard/Timelapse", "/mnt/sdcard/Keep", 10, FOLDER_TYPE_TIMELAPSE),
    folder("/mnt/sdcard/Event", "/mnt/sdcard/Keep", 20, FOLDER_TYPE_EVENT),
    folder("/mnt/sdcard/Camcoder", "/mnt/sdcard/Keep", 10, FOLDER_TYPE_MANUAL),
    folder("/mnt/sdcard/Keep", "", 10, FOLDER_TYPE_KEEP),
};

// The order differs from the folder table: position 1 is Event here and Motion there, so one index
// must not be used for both.
int vexmora_fs_current_filetype_tbl[6] = {
    FOLDER_TYPE_DRIVE, FOLDER_TYPE_EVENT, FOLDER_TYPE_MOTION, FOLDER_TYPE_MANUAL, FOLDER_TYPE_KEEP, FOLDER_TYPE_TIMELAPSE,
};
