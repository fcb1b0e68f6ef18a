/*
 * Loads and saves the NAND settings record and brings the card's copy into line with it. At
 * start-up check_sdcard_ratio compares the storage shares and, when they agree, control passes
 * through checkNandSum, which copies differences, to checkNandAndSys and check_NandAndSys_Ratio,
 * which correct related settings in both records. Both records must therefore be loaded before the
 * check. Field lists come from the settingFields table, so the copy, the full overwrite and the
 * dump cover the same settings.
 */
#include "framework/settings/NandConfig.h"

#include "framework/api/api_types.h"
#include "framework/base/Task.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SettingFields.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "framework/settings/VendorStorage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
constexpr const char* kPath = "vexmora/system/NandConfig";

// Keeps each snapshot and its write together, so a save with an older snapshot cannot land after a
// newer one. It does not lock the record against threads changing settings.
std::mutex g_SaveMutex;
}  // namespace

// A rule's result goes into both records at once.
#define SET_BOTH(field, value)          \
    do {                                \
        getNandConfig()->field = value; \
        getSysParam()->field = value;   \
    } while (0)

int loadNandConfig() {
    SysNandParam* rec = getNandConfig();
    // The read goes into a copy, so the live record is untouched until the storage has answered.
    // Starting from the record's bytes gives the buffer defined contents even where a read
    // delivers fewer bytes.
    SysNandParam buf;
    memcpy(&buf, rec, sizeof buf);
    int got = 0;
    int rc = parameter_vendor_read(sizeof buf, &buf, kVendorItemSettings, &got);
    if (rc != 0) {
        // The storage did not answer: the stored record may well be intact, so it is not
        // overwritten; the settings of this run are the defaults.
        DBG_INFO(kPath, "failure");
        resetNandDefaults();
        return 1;
    }
    memcpy(rec, &buf, sizeof buf);
    // Length and magic must both match: a record of another size has a different layout and cannot
    // be taken over, even with the right magic.
    if (got != static_cast<int>(sizeof buf) || rec->MagicNum != kSysMagicNum) {
        DBG_INFO(kPath, "failure");
        resetNandConfig();
        return 1;
    }
    sanitizeNandConfig();
    DBG_INFO(kPath, "success");
    return 1;
}

int saveNandConfig() {
    std::lock_guard<std::mutex> lock(g_SaveMutex);
    SysNandParam copy;
    memcpy(&copy, getNandConfig(), sizeof copy);
    parameter_vendor_write(sizeof copy, &copy, kVendorItemSettings);
    return 1;
}

int check_sdcard_ratio() {
    int status = Environment::g_firstMountSdcard_status;
    printf("Environment::g_firstMountSdcard_status = %d\n", status);
    if (status != 5 && status != 6) return 0;
    if (getSysParam()->sdcardRatio == getNandConfig()->sdcardRatio)
        checkNandSum();
    else
        CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_NOSAME_NAND_AND_SYS, 0, 0, 0);
    return 1;
}

void checkNandSum() {
    SysParam* p = getSysParam();
    const SysNandParam* n = getNandConfig();
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    bool differed = false;
    for (size_t i = 0; i < count; ++i) {
        const SettingField& f = fields[i];
        int v = f.nandGet(n);
        // The member access binds first, so this is p->*(f.sys), the SysParam field that the table
        // row names.
        if (p->*f.sys == v) continue;
        p->*f.sys = v;
        DBG_INFO(kPath, "%s", f.diffText);
        differed = true;
    }
    if (!differed) return;
    // The rules have to see the merged values, and the file is saved last so that it holds the
    // copied settings, the corrections and the record times together.
    checkNandAndSys();
    applyRecordTime();
    saveSysConfigFile();
}

int checkNandAndSys() {
    const SysNandParam* n = getNandConfig();
    bool changed = false;
    // parkRearOn is held at the opposite of parkRecordOn: 1 forces 0, and 0 forces 1.
    if (n->parkRecordOn == 1 && n->parkRearOn != 0) {
        SET_BOTH(parkRearOn, 0);
        changed = true;
    } else if (n->parkRecordOn == 0 && n->parkRearOn != 1) {
        SET_BOTH(parkRearOn, 1);
        changed = true;
    }
    if (n->camFNBright != 1) {
        SET_BOTH(camFNBright, 1);
        changed = true;
    }
    // camFBright 3 and camFNVision 1 go together. With vision 1 and brightness 2 the brightness
    // becomes 3; with vision 0 and brightness 3 the vision goes back to 1. Turning vision off
    // therefore needs another brightness set along with it, or this rule undoes the change.
    if (n->camFNVision == 1 && n->camFBright != 3) {
        SET_BOTH(camFBright, 3);
        changed = true;
    } else if (n->camFNVision == 0 && n->camFBright == 3) {
        SET_BOTH(camFNVision, 1);
        changed = true;
    }
    // Saves its own corrections, so they need not count in changed here.
    check_NandAndSys_Ratio();
    if (!changed) return 1;
    saveNandConfig();
    return saveSysConfigFile();
}

int check_NandAndSys_Ratio() {
    const SysParam* p = getSysParam();
    const SysNandParam* n = getNandConfig();
    bool changed = false;
    if (n->sdcardRatio > 6) {
        SET_BOTH(sdcardRatio, 2);
        changed = true;
    }
    // n points at the live record, so this sees the corrected share: 9 has become 2 and gives 0,
    // while 4, 5 and 6 give 1. Testing both records below also repairs a SysParam that alone
    // disagrees.
    int timelapse = n->sdcardRatio >= 4 ? 1 : 0;
    if (n->parkTimelapse != timelapse || p->parkTimelapse != timelapse) {
        SET_BOTH(parkTimelapse, timelapse);
        changed = true;
    }
    if (changed) {
        saveSysConfigFile();
        saveNandConfig();
    }
    return 1;
}

int debugNandSum() {
    SysParam* p = getSysParam();
    const SysNandParam* n = getNandConfig();
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    for (size_t i = 0; i < count; ++i) p->*fields[i].sys = fields[i].nandGet(n);
    p->sdcardRatio = n->sdcardRatio;
    // The speaker level is 3 bits but the table has five steps: the higher codes play at
    // the loudest step instead of reading past it.
    static const int kKeyTone[5] = {0, 20, 40, 60, 80};
    // Level 2 plays at 40; level 6 is held to index 4 and plays at 80.
    parameter_save_key_tone_volume(kKeyTone[std::min<int>(n->sndSpeaker, 4)]);
    return 1;
}

int parameter_userset_to_sysAndNand(int language, int utcOffset, int sdcardRatio, int parkTimelapse) {
    // The ranges are tested before the first assignment, so a refused call leaves no half-applied
    // choice, and the narrowing casts below cannot lose bits.
    if (language < 0 || language > 255 || utcOffset < 0 || utcOffset >= kUtcOffsetCount ||
        sdcardRatio < 0 || sdcardRatio > 6 || parkTimelapse < 0 || parkTimelapse > 1) {
        DBG_ERROR(kPath, "first-use setting out of range");
        return -1;
    }
    SysParam* p = getSysParam();
    SysNandParam* n = getNandConfig();
    n->language = static_cast<uint8_t>(language);
    n->utcOffset = utcOffset;
    n->sdcardRatio = static_cast<uint8_t>(sdcardRatio);
    n->parkTimelapse = parkTimelapse;
    p->utcOffset = utcOffset;
    p->parkTimelapse = parkTimelapse;
    saveNandConfig();
    saveSysConfigFile();
    return 0;
}

int parameter_init_vexmora_recover_nandflash() {
    // The reset record must be written before the reload, because loadNandConfig replaces the
    // record in memory with the stored one and would otherwise bring the old settings back.
    resetNandConfig_WithoutForTouch();
    saveNandConfig();
    loadNandConfig();
    return 0;
}

void printNandAndSys(const char* title) {
    const SysParam* p = getSysParam();
    printf("====[%s]====\n", title ? title : "");
    // The precision stops the print after 12 characters, even if the model fills its field without
    // a terminator.
    printf("device model = %.12s\n", p->model);
    printf("version %d.%d.%d\n", p->verMajor, p->verMinor, p->verPatch);
    size_t count = 0;
    const SettingField* fields = settingFields(&count);
    for (size_t i = 0; i < count; ++i) printf("%s = %d\n", fields[i].name, p->*fields[i].sys);
    printf("sdcardRatio = %d\n", p->sdcardRatio);
    printf("m_SysParam.video_pip %d\n", p->parameter.video_pip);
}

void rknand_print_hex_data(const char* title, const _RK_VERDOR_REQ* req) {
    printf("%s\n", title ? title : "");
    if (!req) return;
    printf("tag:%x\n", req->tag);
    printf("id:%d\n", req->id);
    printf("len:%d\n", req->len);
    printf("data:");
    // Bounds the dump by kVendorMaxLen whatever length the request claims; the header line above
    // still prints the claimed one.
    int len = std::min<int>(req->len, kVendorMaxLen);
    for (int i = 0; i < len; ++i) printf("%2x ", req->data[i]);
    printf("\n");
}

void rknand_print_hex_data_original(const char* title, const unsigned long* words, unsigned long len) {
    printf("%s\n", title ? title : "");
    if (!words) return;
    // len counts bytes; they are shown as 32-bit words, four to a line.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
    // A last line of fewer than 16 bytes is padded with zeros: a len of 20 gives two lines, the
    // second with one word of data and three zeros. Copying into w also avoids reading past len.
    for (unsigned long off = 0; off < len; off += 16) {
        uint32_t w[4] = {0, 0, 0, 0};
        memcpy(w, bytes + off, std::min<unsigned long>(16, len - off));
        printf("%x %x %x %x\n", w[0], w[1], w[2], w[3]);
    }
}
