#pragma once
// The recording folders in the file-system manager: the folder table installed with its shares,
// the size of a recording, and a never-set clock moved to just after the newest recording (so
// file names keep increasing). Runs on the device task before recording starts.

#include "framework/card/storage_table.h"

#include <ctime>

// The clock counts as set from this local time on; the start-up repair of the clock
// (2023-01-01 00:00:00) lies before it, so a repaired clock still follows the recordings.
constexpr const char* kStorageClockSetBound = "20230102_000000";
// Recordings older than this local time say nothing about the clock.
constexpr const char* kStorageClockFileBound = "20160101_000000";

// Computes the shares, installs the six folders and the type table into the manager and
// sets the per-file reservation.
void vexmora_storage_init();

// Every video folder of the manager reserves 160 MiB per file ("Set, path=%s, size=%d MB").
// The arguments are not used.
void storage_setting_callback(int cmd, void* msg0, void* msg1);

// The estimated size of one recording of a folder: for video and protected files the bit
// rate over the file length, rounded up to the folder's granularity (at most the largest
// int); 131072 for a thumbnail; 0 otherwise or for files without a length.
int storage_get_filesize(int videotype, int filetype);

// The newest file time over all folders, 0 when there is none.
time_t storage_get_last_time();

// 0 when the clock was compared with the newest recording (and moved to one second after it
// when it was behind), -1 when the clock counts as set or no recording is recent enough.
int storage_check_timestamp();
