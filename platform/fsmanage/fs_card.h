#pragma once
// Stands in for the file-system manager's view of the SD card (presence, mount, label, type,
// device, size): the folder mnt/sdcard under the sandbox root, present and mounted when it
// exists unless run/card (written by tests, the board simulator and the setters) says otherwise.

#include <cstddef>
#include <cstdio>
#include <sys/statfs.h>

// Non-zero while a card is present. The argument is unused (callers pass null).
int fs_manage_sd_exist(void* unused);

// 1 while the card is mounted, else 0.
int fs_sdcard_get_mount();

// 1 when the card must be mounted as exFAT, else 0. The argument is unused.
int fs_sdcard_filesys_type(void* unused);

// The card's block-device path ("/dev/mmcblk0p1" by default).
char* fs_sdcard_get_device();

// Host-side state of the card stand-in, one run/card line per field ("present=1", ...).
// label defaults to "TELQ" (empty: a volume without one), fstype to "vfat".
struct fs_card_state {
    int present;
    int mounted;
    char label[32];
    char fstype[16];
    char device[64];
    int formatting;        // a format is running: a mount now answers "format in progress"
    long long size_mib;    // the card's size; 0 lets statfs of the card folder answer
    char image[256];       // device path of an image for the probe, "" for none
    int readonly;          // mounted read-only
};

// Reads the current state (run/card over the defaults). 0, or -1 without a sandbox root.
int fs_card_get_state(fs_card_state* st);

// Writes run/card with the given state. 0 or -1.
int fs_card_set_state(const fs_card_state* st);

// The probe: the card's volume label ("" when it has none), type ("vfat", "exfat", ...,
// "" when no file system was found) and serial. With "image=" the host's blkid reads the
// image (run directly, never through a shell); otherwise label= and fstype= answer. 0, or
// -1 without a card or when the image cannot be read.
int fs_card_probe(char* label, size_t label_size, char* type, size_t type_size, char* uuid,
                  size_t uuid_size);

// Answers the shell's label probe "blkid -L DEVICE" with the board tool's line
// 'DEVICE: LABEL="..." UUID="..." TYPE="..."' (LABEL left out for a volume without one).
// Installed into the shell runner when this library is loaded. 0, or -1 for a device that
// is not the card's or a card that is absent.
int fs_card_blkid(const char* device, char* out, size_t size);

// Size and free space of the card as statfs reports them for a path on it, with the size
// the stand-in was given ("size_mib=") in place of the host disk's. -1 (ENODEV) while the
// card is not mounted.
int fs_card_statfs(const char* path, struct statfs* st);

// Stands for mount(2) of the card's device on the card folder: succeeds (the card is then
// mounted) when device is the card's, target is "/mnt/sdcard" and type is the type the
// probe finds. Flags are accepted as given. 0, or -1 with errno (ENODEV, EINVAL).
int fs_card_mount(const char* device, const char* target, const char* type, unsigned long flags);

// The mount table as /proc/mounts lists it: the file of that name under the root when
// there is one, else one line for the card while it is mounted
// ("DEVICE /mnt/sdcard TYPE rw,noatime 0 0", "ro" for a read-only card). Close with fclose.
FILE* fs_card_open_mounts();

// Bytes on the card (size_mib, else the folder's file system), 0 when unknown.
long long fs_card_size_bytes();

// The FAT attribute request (FAT_IOCTL_GET_ATTRIBUTES) on files of the card, answered by
// the device-request seam: directories carry 0x10, files without write permission 0x01,
// and a name beginning with "." the hidden bit 0x02.
constexpr unsigned long FS_FAT_IOCTL_GET_ATTRIBUTES = 0x80047210;
