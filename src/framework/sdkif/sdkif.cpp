/*
 * Composes recording file names and sensor records from live state. A name joins the stable
 * operation, the camera count, the board clock and the file-system manager's answer for the
 * folder, while a sensor record is converted value by value from SysStatus. Both functions write
 * only to the caller's buffer and keep nothing between calls.
 */
#include "framework/sdkif/sdkif.h"

#include "board/clock.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_storage.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
// Tags by folder storage type, from the drive folder (10) on.
constexpr int kFirstType = 10;
const char* const kTags[] = {"DRV", "EVT", "MOT", "CAM", "KEP", "LAP"};
constexpr int kTagCount = sizeof kTags / sizeof kTags[0];

// The table is indexed from type 10, so type 12 gives kTags[2], "MOT". The -1 of a failed folder
// lookup falls below the range and gives "UNK".
const char* tag_of(int type) {
    return type >= kFirstType && type < kFirstType + kTagCount ? kTags[type - kFirstType] : "UNK";
}

char camera_letter(int channels) {
    switch (channels) {
    case 2: return video_record_get_cif_device_id() >= 0 ? 'R' : 'I';
    case 3: return 'A';
    default: return 'F';   // one camera, and any count the camera list should never give
    }
}
}  // namespace

void sdkif_video_record_getfilename(char* out, unsigned size, const char* folder, const char* ext) {
    if (!out || size == 0) return;
    char parked = isOperParking() ? 'P' : 'D';
    int channels = video_get_channels();
    char letter = camera_letter(channels);

    time_t now = board_time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);

    int filetype = 0, type = 0;
    if (!folder || fs_storage_fileinfo_get_bypath(folder, &filetype, &type) != 0) type = -1;

    // snprintf cuts an overlong name and still terminates it. tm_year counts from 1900 and tm_mon
    // from 0, hence the offsets; a parked unit with two cameras, one of them rear, ends its name
    // in "_P2R".
    snprintf(out, size, "%s/%04d%02d%02d-%02d%02d%02d_%s_%c%d%c.%s", folder ? folder : "", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tag_of(type), parked, channels, letter,
             ext ? ext : "");
}

void get_dat_info(file_dat_info* info) {
    if (!info) return;
    const SysStatus* st = getSysStatus();
    memcpy(info->id, "ZOPH", 4);
    info->accX = static_cast<float>(st->accX);
    info->accY = static_cast<float>(st->accY);
    info->accZ = static_cast<float>(st->accZ);
    info->gpsValid = st->gpsStatus;
    info->gpsSpeed = static_cast<float>(st->gpsSpeed);
    info->gpsLatitude = static_cast<float>(st->gpsLatitude);
    info->gpsLongitude = static_cast<float>(st->gpsLongitude);
}
