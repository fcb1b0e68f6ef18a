#pragma once
// The settings file on the card, /mnt/sdcard/Configs/sysenv.cfg: the 4-byte magic and the
// whole SysParam image (744 bytes). Any thread may save; saves are serialised and replace
// the file whole. Nothing is read or written while the card is not mounted.

#include <cstdio>

constexpr const char* kSysConfigDir = "/mnt/sdcard/Configs";
constexpr const char* kSysConfigFile = "/mnt/sdcard/Configs/sysenv.cfg";
constexpr long kSysConfigFileSize = 748;

// Reads a valid file into SysParam (1), or writes the record in memory as the file (0),
// creating the folder when it is missing.
int loadSysConfig();
// Copies SysParam's embedded record into the live parameter record, then writes the file.
// 1 when the whole file was written, else 0.
int saveSysConfigFile();
// Validates the file and reads it into SysParam; SysParam is untouched on failure. 1 or 0.
int readSysFile();
// Writes the magic and a 744-byte record as the file at path (mode 0600: it holds the
// access point's passphrase). 1 or 0.
int createSysFile(const char* path, const void* record);
// 1 when the file opens and is exactly 748 bytes long.
int chkSysFile();
// 1 when 4 bytes could be read and equal the magic; advances the file by 4 bytes.
int checkMagicNum(FILE* file);
