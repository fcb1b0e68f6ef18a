#pragma once
// The recorder's table of recording folders: six typed folders on the card with their
// share of it. The storage-share computation writes the shares here and the media engine's
// storage set-up installs the table into the file-system manager; nothing else changes it.

#include "fsmanage/fs_storage.h"

// Storage folder types: the video_type of a folder, used wherever a folder is chosen or a
// recording classified.
enum {
    FOLDER_TYPE_DRIVE = 10,
    FOLDER_TYPE_EVENT = 11,
    FOLDER_TYPE_MOTION = 12,
    FOLDER_TYPE_MANUAL = 13,
    FOLDER_TYPE_KEEP = 14,
    FOLDER_TYPE_TIMELAPSE = 15,
};

// In this order: Drive, Motion, Timelapse, Event, Camcoder, Keep.
constexpr int vexmora_storage_path_num = 6;
extern FS_STORAGE_PATH vexmora_fs_storage_tbl[vexmora_storage_path_num];

// The six folder types 10 to 15.
extern int vexmora_fs_current_filetype_tbl[6];
constexpr int vexmora_fs_current_filetype_tbl_size = sizeof(int) * 6;
