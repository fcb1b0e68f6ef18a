#include "framework/settings/SettingsLoad.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/EtcConfig.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"

namespace {
void recoverDefaults() {
    parameter_recover();
    resetSysParam();
    paramToSysConfig(get_parameter());
}
}  // namespace

int parameter_init_vexmora() {
    recoverDefaults();
    loadSysConfig();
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
