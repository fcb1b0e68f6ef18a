/*
 * Holds the one instance of each settings record and the routines that reset, check and copy them.
 * Resets and range checks walk the table from settingFields, so a setting listed there gets its
 * default and limits from one place; members outside it are handled by hand. The parameter block
 * is copied between SysParam and a separate record under g_RecordMutex, as are whole-record
 * snapshots and file images. That mutex is not recursive, so code holding it must not call another
 * function that takes it.
 */
#include "framework/settings/SysParam.h"

#include "framework/helper/Debug.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingFields.h"

#include <cstring>
#include <mutex>

namespace {
constexpr const char* kPath = "vexmora/system/SysParam";

SysParam g_SysParam;
SysNandParam g_NandParam;
SysStatus g_SysStatus;
// The file budgets are unknown until a card has been measured.
SDFileNum g_RatioConfig = {-1, -1, -1, -1, -1, -1};
SDFileNum g_FolderCount;

// Whole-record copies of the embedded parameter block run on several threads (every
// parameter setter, every save); the lock keeps each copy whole. Single fields stay unlocked.
std::mutex g_RecordMutex;

constexpr int32_t kTouchDefault[7] = {5542, 33, 605578, -27, 8442, 3083756, 65536};

// Defaults of the NAND record shared by both resets: all settings but the kept ones.
void applyNandDefaults(SysNandParam* n) {
    // Leaves ts, language, qel and the reserved bits alone; each caller decides which of the first
    // three to set afterwards.
    n->Dummy = 0;
    n->MagicNum = kSysMagicNum;
    n->bootTimes = 0;
    n->sdcardRatio = 2;
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    for (size_t i = 0; i < count; ++i)
        if (!fields[i].kept) fields[i].nandSet(n, fields[i].def);
    n->exfatFormat = 0;
    n->flagFormat = 0;
    n->nandEndUpdateKey = kNandEndUpdateKey;
}

void sanitizeSysParam(SysParam* p) {
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    for (size_t i = 0; i < count; ++i) {
        const SettingField& f = fields[i];
        // A reference into the record, so the assignment below repairs it in place. A parkVoltage
        // of 9 exceeds its maximum of 6, is logged as 9 and becomes 4.
        int32_t& v = p->*f.sys;
        if (settingInRange(f, v)) continue;
        DBG_ERROR(kPath, "sysenv.cfg: %s %d out of range, using %d", f.name, v, f.def);
        v = f.def;
    }
    // sdcardRatio has no entry in the field table, so its range is checked here.
    if (p->sdcardRatio < 0 || p->sdcardRatio > 6) {
        DBG_ERROR(kPath, "sysenv.cfg: sdcardRatio %d out of range, using 2", p->sdcardRatio);
        p->sdcardRatio = 2;
    }
}
}  // namespace

const int s_utcOffset[kUtcOffsetCount] = {
    -43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -14400, -10800, -7200, -3600, 0,
    3600,   7200,   10800,  14400,  18000,  21600,  25200,  28800,  32400,  36000,  39600,  43200, 43200,
};

// Entries 0 to 24 hold (index - 12) * 3600, so the default index 21 gives 32400 seconds, or +9 h.
// An index of 26 or -1 gives the same.
int getUtcOffsetSeconds(int index) {
    if (index < 0 || index >= kUtcOffsetCount) index = kUtcOffsetDefault;
    return s_utcOffset[index];
}

SysParam* getSysParam() { return &g_SysParam; }
SysStatus* getSysStatus() { return &g_SysStatus; }
SysNandParam* getNandConfig() { return &g_NandParam; }
SDFileNum* getRatioCalculationConfig() { return &g_RatioConfig; }
SDFileNum* getNowFolderCountConfig() { return &g_FolderCount; }

int resetSysParam() {
    SysParam* p = &g_SysParam;
    memset(p->model, 0, sizeof p->model);
    // Copies no terminator; the memset supplies the four zero bytes. readSysFile refuses an image
    // that does not start with these eight characters.
    memcpy(p->model, "ZOPHTELQ", 8);
    p->verMajor = 3;
    p->verMinor = 5;
    p->verPatch = 3;
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    for (size_t i = 0; i < count; ++i)
        if (!fields[i].kept) p->*fields[i].sys = fields[i].def;
    p->lTireXPoint = 180;
    p->rTireXPoint = 220;
    p->setLtireOffset = 5;
    p->setRtireOffset = 5;
    p->roiSx = 80;
    p->roiSy = 100;
    p->roiWidth = 480;
    p->roiHeight = 180;
    p->sdcardRatio = 2;
    p->video_idc = 0;
    p->video_3dnr = 1;
    p->video_daytime = 0;
    return 1;
}

int resetSysStatus() {
    // Only the members named here change; others, such as bootComplete, powerOff and formatMode,
    // keep their values.
    SysStatus* s = &g_SysStatus;
    s->dtStatus = 0;
    s->gpsStatus = 0;
    s->gpsSpeed = 0;
    s->gpsLatitude = 0;
    s->gpsLongitude = 0;
    memset(&s->gpsDate, 0, sizeof s->gpsDate);
    s->accX = s->accY = s->accZ = 0;
    s->systemVoltage = 0;
    s->systemThermal = 0;
    s->bufferReady = 0;
    s->debugMonitor = s->adasMonitor = s->dbgTempCheck = s->dbgUseMaxDisk = s->dbgVoltage = 0;
    s->dbgThermTop = s->dbgTsadc = s->dbgDummyGPS = s->dbgFile = s->dbgCDRM = s->dbgSens = 0;
    s->voltageSystem = 1;
    s->systemACC = 1;
    s->backlightOn = 1;
    return 1;
}

int paramToSysConfig(const sys_param* param) {
    std::lock_guard<std::mutex> lock(g_RecordMutex);
    // A caller may pass the embedded block itself; memcpy onto the same memory is undefined, so
    // only the slot clearing runs then.
    if (param != &g_SysParam.parameter) memcpy(&g_SysParam.parameter, param, sizeof(sys_param));
    parameter_clear_table_slots(&g_SysParam.parameter);
    return 1;
}

int sysConfigToParam(sys_param* param) {
    std::lock_guard<std::mutex> lock(g_RecordMutex);
    if (param != &g_SysParam.parameter) memcpy(param, &g_SysParam.parameter, sizeof(sys_param));
    parameter_clear_table_slots(param);
    return 1;
}

void snapshotSysParam(SysParam* out) {
    // saveSysConfigFile calls this with its save lock held, so the order is save lock first,
    // record lock second.
    std::lock_guard<std::mutex> lock(g_RecordMutex);
    memcpy(out, &g_SysParam, sizeof(SysParam));
}

void loadSysParamImage(const void* image) {
    // Clearing and range checks work on a local copy, so other threads do not see the image's
    // out-of-range values and logging happens outside the lock.
    SysParam copy;
    memcpy(&copy, image, sizeof copy);
    parameter_clear_table_slots(&copy.parameter);
    sanitizeSysParam(&copy);
    std::lock_guard<std::mutex> lock(g_RecordMutex);
    memcpy(&g_SysParam, &copy, sizeof copy);
}

void resetNandDefaults() {
    applyNandDefaults(&g_NandParam);
    memcpy(g_NandParam.ts, kTouchDefault, sizeof kTouchDefault);
    g_NandParam.language = 0;
}

int resetNandConfig() {
    resetNandDefaults();
    saveNandConfig();
    return 1;
}

void resetNandConfig_WithoutForTouch() {
    applyNandDefaults(&g_NandParam);
    g_NandParam.qel = 0;
}

int resetNandConfig_ExceptLanguage(int language) {
    // Only the low eight bits are kept: 256 is stored as 0.
    g_NandParam.language = static_cast<uint8_t>(language);
    return 1;
}

int resetNandTouch() {
    memcpy(g_NandParam.ts, kTouchDefault, sizeof kTouchDefault);
    saveNandConfig();
    return 1;
}

// Needed because a bit field can hold more than its setting allows: sensPark has three bits, so a
// stored 6 passes its maximum of 4 and becomes 2. Kept fields are checked too. Only memory
// changes; saving is left to the caller.
int sanitizeNandConfig() {
    int replaced = 0;
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    for (size_t i = 0; i < count; ++i) {
        const SettingField& f = fields[i];
        int v = f.nandGet(&g_NandParam);
        if (settingInRange(f, v)) continue;
        DBG_ERROR(kPath, "NAND: %s %d out of range, using %d", f.name, v, f.def);
        f.nandSet(&g_NandParam, f.def);
        ++replaced;
    }
    return replaced;
}
