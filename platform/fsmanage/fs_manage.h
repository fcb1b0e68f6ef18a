#pragma once
// Stands in for the file-system manager library (libfsmanage): mount, unmount and format of
// the card stand-in (its state changes, its folder is emptied; nothing of the host is touched),
// the manager's start and release; with the card, folders, files and events of the headers below.

#include "fsmanage/fs_card.h"
#include "fsmanage/fs_event.h"
#include "fsmanage/fs_file.h"
#include "fsmanage/fs_storage.h"

// Mount results.
constexpr int FS_MOUNT_OK = 0;
constexpr int FS_MOUNT_NOTFIT = 1;        // no file system the manager can use
constexpr int FS_MOUNT_FAIL = -1;         // no card, or one the manager cannot mount (exFAT)
constexpr int FS_MOUNT_FORMATTING = -3;   // a format is running

// Mounts the card now. 0 mounted (also when it already was), 1 unsuitable card, -3 while
// a format runs, -1 no card or a failed mount.
int fs_manage_sdcard_mount_direct();

// Mounts on the manager's thread and reports the result of the mount above. 0.
int fs_manage_sdcard_mount(void (*callback)(int result));

// 0 when the card was mounted and now is not, -1 otherwise.
int fs_manage_sdcard_unmount();

// Formats the card on the manager's thread (the folder emptied, a FAT volume labelled
// "TELQ" left, mounted) and reports 0 or -1 through callback(user, result). 0 once started,
// -1 when a format is already running.
int fs_manage_format_sdcard(void (*callback)(void* user, int result), void* user, int argument);

// The card's partition device as the kernel names it ("mmcblk0p1" or "/dev/mmcblk0p1").
// 0, or -1 for a name that is not a plain device name.
int fs_manage_set_device(const char* devname);

// Starts the manager on the mounted card: the folders of the table are created, listed
// and held within their shares. 0, or -1 when the card is not mounted.
int fs_manage_init(int, int);

// Releases the manager: open files are written out and reported finished, the lists
// dropped. 0.
int fs_manage_deinit(int);

// Debug messages of the manager on (non-zero) or off.
void fs_vexmora_debug_msg_on(int on);

// A recorder's notice that its file moved between write blocks; recorded only. 0.
int fs_manage_blocknotify(int prev_num, int later_num, const char* filename);
