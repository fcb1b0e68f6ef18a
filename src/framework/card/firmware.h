#pragma once
// The firmware image on the card: a file in the card's root named TELQ_<a>_<b>_KO.img whose
// first four bytes are "RKFP". The quick test only asks whether any TELQ*.img is there (the
// card mount needs no more); the full test picks the image, checks its name and header and
// gives its path. The update lock of the board driver hides any image.

// 1 when the shell's "ls -1 /mnt/sdcard/TELQ*.img" prints anything, else 0.
int checkFirmwareFile();

// 1 with path (a buffer of at least 64 bytes) holding "/mnt/sdcard/<image>" when a valid
// image is on the card, else 0. A name whose path does not fit 64 bytes is no image; the
// header counts only when all four bytes of it could be read.
int CheckFirmware(char* path);

// 3 when the first version is lower than or equal to the second (major, minor, patch),
// else -1.
int versionCheck(int srcMajor, int srcMinior, int srcPath, int destMajor, int destMinior, int destPath);
