#include "framework/settings/SettingsLoad.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/EtcConfig.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"

#include <cstring>

namespace {
void recoverDefaults() {
    parameter_recover();
    resetSysParam();
    paramToSysConfig(get_parameter());
}

// The Wi-Fi fields of the parameter block as a valid settings file holds them.
struct StoredWifi {
    char pass[65];
    char staSsid[33];
    char staPass[65];
    int mode;
};

void copyField(char* out, size_t size, const char* field) {
    memset(out, 0, size);
    memcpy(out, field, strnlen(field, size - 1));
}

StoredWifi storedWifi() {
    const sys_param& p = getSysParam()->parameter;
    StoredWifi w;
    copyField(w.pass, sizeof w.pass, p.WIFI_PASS);
    copyField(w.staSsid, sizeof w.staSsid, p.STA_WIFI_SSID);
    copyField(w.staPass, sizeof w.staPass, p.STA_WIFI_PASS);
    w.mode = static_cast<unsigned char>(p.wifi_mode);
    return w;
}

// The rest of the stored block starts from its defaults, but the passphrase and station a
// user or a phone stored must survive the very restart that applies them. Each value goes
// through the parameter store's own checks: what they refuse keeps its default.
void keepStoredWifi(const StoredWifi& w) {
    const sys_param* now = get_parameter();
    if (strcmp(w.pass, now->WIFI_PASS) != 0) parameter_savewifipass(w.pass);
    if (strcmp(w.staSsid, now->STA_WIFI_SSID) != 0 || strcmp(w.staPass, now->STA_WIFI_PASS) != 0)
        parameter_sav_staewifiinfo(w.staSsid, w.staPass);
    if (w.mode == 0 || w.mode == 1) parameter_sav_wifi_mode(w.mode);
}
}  // namespace

int parameter_init_vexmora() {
    recoverDefaults();
    if (loadSysConfig()) keepStoredWifi(storedWifi());
    loadNandConfig();
    initRecordTime();
    loadETCConfig();
    sysConfigToParam(get_parameter());
    return 0;
}

int parameter_init_vexmora_recover_system() {
    recoverDefaults();
    saveSysConfigFile();
    return 0;
}

int parameter_init_vexmora_recover() {
    recoverDefaults();
    resetNandConfig();
    loadNandConfig();
    saveSysConfigFile();
    return 0;
}

void applyRecordTime() {
    const SysNandParam* n = getNandConfig();
    parameter_save_timelapse_recodetime(n->parkTimelapse ? 20 : 60);
    parameter_save_recodetime(n->qel ? 600 : 60);
}

int initRecordTime() {
    applyRecordTime();
    return saveSysConfigFile();
}
