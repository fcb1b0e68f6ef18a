#pragma once
// The recording file name and the per-frame sensor record of the data track. Called from
// recorder and camera threads; the status fields are read unlocked, so a record may combine
// two sensor updates.

#include <cstddef>
#include <cstdint>

// 32 bytes, little-endian; part of every recording, so the layout is fixed.
struct file_dat_info {
    char id[4];              // "ZOPH", no terminator
    float accX;
    float accY;
    float accZ;
    int32_t gpsValid;        // non-zero while the GPS has a fix
    float gpsSpeed;          // km/h
    float gpsLatitude;       // degrees
    float gpsLongitude;      // degrees
};
static_assert(sizeof(file_dat_info) == 32, "file_dat_info is 32 bytes");
static_assert(offsetof(file_dat_info, accX) == 4 && offsetof(file_dat_info, accZ) == 12 &&
              offsetof(file_dat_info, gpsValid) == 16 && offsetof(file_dat_info, gpsSpeed) == 20 &&
              offsetof(file_dat_info, gpsLatitude) == 24 && offsetof(file_dat_info, gpsLongitude) == 28,
              "file_dat_info offsets are part of the recordings");

// Writes "<folder>/YYYYMMDD-HHMMSS_<tag>_<D|P><n><letter>.<ext>" into out, cut to size - 1
// characters: the tag of the folder's storage type (DRV, EVT, MOT, CAM, KEP, LAP; "UNK" for
// a folder the file-system manager does not know), P while parked, n recording cameras and
// their letter (F one, R with a rear camera or I without for two, A three; F for other
// counts). folder has no trailing "/", ext no dot.
void sdkif_video_record_getfilename(char* out, unsigned size, const char* folder, const char* ext);

// Fills the record from the live status record.
void get_dat_info(file_dat_info* info);
