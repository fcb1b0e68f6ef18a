#pragma once
// The SD card at start-up and the file-system helpers around it. MountSdcard runs once, on the
// main thread, before the settings are loaded; the helpers may run on any thread.

// Mounts the card through the file-system manager and classifies it into
// Environment::g_firstMountSdcard_status (2 to be reformatted, 3 firmware image, 1 exFAT not
// mounted, 6 mounted), telling the GUI task by CMD_NOTIFY (109, 110, 108). The mount result (0 mounted, 1 unsuitable card, -1 mount
// failure, -3 formatting).
int MountSdcard();
// Forgets that a format or an image was found, as a new process start does.
void resetMountSdcardFlag();

// Probes the partition's label and type: 2 exFAT, 0 FAT labelled "TELQ", 1 FAT with another
// label or none, -1 any other type or when the probe could not run (also for a device name
// that is not a plain device path).
int check_DeferenseSDName(char* device);

// 0 when the device is mounted with the option "rw", -1 otherwise.
int isReadOnly(const char* device);

// With a card of file-system type exFAT: loads the exFAT module and mounts the card.
void checkExfat();

// 1 when the file's FAT attributes carry the hidden bit, else 0.
int isHidden(const char* path);

// Creates every missing folder of a path of at most 255 characters. 0, or -1 for a path
// too long, a failed creation or a component that is no folder.
int Mkdir(const char* dir, unsigned mode);

// The mount folder of a device (at most len bytes with the terminator). 0, or -1 when the
// device is not mounted.
int get_mount_point(const char* device, char* out, int len);

// The number of files of each recording folder into getNowFolderCountConfig().
void allFolderFileCount();
