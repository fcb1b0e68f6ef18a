/*
 * Turns the presence of marker files on the card into switches in SysStatus. loadETCConfig clears
 * the switches, then walks a priority table and applies one row at most. checkDebugFile is
 * independent of it: it looks at the card directly and changes no state.
 */
#include "framework/settings/EtcConfig.h"

#include "board/files.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_card.h"

#include <cstdio>
#include <unistd.h>

namespace {
struct Marker {
    const char* path;
    // Members of SysStatus to set to 1; slots a row leaves out are null and are skipped.
    int SysStatus::*fields[4];
};

// The order is the priority: with debug.xml and tmp.xml both present only the debug.xml row
// applies, and dbgTempCheck stays 0.
const Marker kMarkers[] = {
    {"/mnt/sdcard/PRODUCT.cfg", {&SysStatus::manufacture}},
    {"/mnt/sdcard/debug.xml", {&SysStatus::debugMonitor, &SysStatus::dbgLogSecret}},
    {"/mnt/sdcard/Configs/log.secret", {&SysStatus::dbgLogSecret}},
    {"/mnt/sdcard/tmp.xml",
     {&SysStatus::debugMonitor, &SysStatus::dbgTempCheck, &SysStatus::dbgOsdTmp, &SysStatus::dbgLogSecret}},
    {"/mnt/sdcard/tmposd.xml", {&SysStatus::debugMonitor, &SysStatus::dbgOsdTmp, &SysStatus::dbgLogSecret}},
};
}  // namespace

int loadETCConfig() {
    SysStatus* s = getSysStatus();
    // Clearing comes before the mount test, so without a card the switches end up off instead of
    // keeping old values.
    s->manufacture = s->debugMonitor = s->adasMonitor = s->dbgTempCheck = s->dbgUseMaxDisk = 0;
    s->dbgVoltage = s->dbgThermTop = s->dbgTsadc = s->dbgDummyGPS = s->dbgFile = s->dbgCDRM = 0;
    s->dbgSens = s->dbgDummyTemp = s->thermalStatus = s->dbgLogSecret = s->dbgOsdTmp = 0;
    if (fs_sdcard_get_mount() != 1) return 1;
    for (const Marker& m : kMarkers) {
        if (board_access(m.path, F_OK) != 0) continue;
        for (int SysStatus::*f : m.fields)
            if (f) s->*f = 1;
        break;
    }
    return 1;
}

int checkDebugFile() {
    FILE* f = board_fopen("/mnt/sdcard/debug.xml", "r");
    if (!f) return 0;
    fclose(f);
    return 1;
}
