#pragma once
// Stands in for the file-system manager's view of the SD card: whether a card is present
// and mounted, its label, file-system type and device. Here the card is the folder
// mnt/sdcard under the sandbox root; it is present and mounted when that folder exists,
// unless run/card (lines "present=", "mounted=", "label=", "fstype=", "device=") says
// otherwise. Tests and the board simulator write that file; the setters below write it too.

// Non-zero while a card is present. The argument is unused (callers pass null).
int fs_manage_sd_exist(void* unused);

// 1 while the card is mounted, else 0.
int fs_sdcard_get_mount();

// 1 when the card must be mounted as exFAT, else 0. The argument is unused.
int fs_sdcard_filesys_type(void* unused);

// The card's block-device path ("/dev/mmcblk0p1" by default).
char* fs_sdcard_get_device();

// Host-side state of the card stand-in. label defaults to "TELQ", fstype to "vfat".
struct fs_card_state {
    int present;
    int mounted;
    char label[32];
    char fstype[16];
    char device[64];
};

// Reads the current state (run/card over the defaults). 0, or -1 without a sandbox root.
int fs_card_get_state(fs_card_state* st);

// Writes run/card with the given state. 0 or -1.
int fs_card_set_state(const fs_card_state* st);
