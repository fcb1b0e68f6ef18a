#pragma once
// Settings by id for the phone: a read answers from the NAND settings record, a write changes
// both settings records (SysParam and SysNandParam) the same way, with the few side effects
// some settings have (camera frame rates, image tuning, volume). A value outside what a
// setting can hold stores nothing, so the two records never disagree. Neither call saves the
// stores; the request handler does. Called on the server thread.

#include <cstdint>

// Setting ids (the phone's SettingCategory).
enum SettingCategory {
    cat_none = 0,
    cat_frontFrame = 1,
    cat_frontContrast = 2,
    cat_frontNightVision = 3,
    cat_rearFrame = 4,
    cat_rearSharpness = 5,
    cat_rearNightVision = 6,
    cat_insideFrame = 7,
    cat_insideContrast = 8,
    cat_insideReverse = 9,
    cat_speaker = 10,
    cat_voiceRecord = 11,
    cat_touchSound = 12,
    cat_eventAlarm = 13,
    cat_adasADAS = 14,
    cat_adasLDWS = 15,
    cat_adasFDWS = 16,
    cat_adasFVDW = 17,
    cat_detectLaneDeparture = 18,
    cat_detectCollision = 19,
    cat_horizonSensitive = 20,
    cat_beep = 21,
    cat_lcd = 22,
    cat_frontLED = 23,
    cat_recordDuringParking = 24,
    cat_cutOffVoltageParking = 25,
    cat_recordTimeParking = 26,
    cat_advencedTimelaps = 27,
    cat_shockSensitivityParking = 28,
    cat_shockSensitivityDrive = 29,
    cat_motionSensitivityParking = 30,
    cat_time = 31,
    cat_memoryAssignment = 32,
    cat_memoryFormat = 33,
    cat_firmwareVersion = 34,
    cat_language = 35,
    cat_settingReset = 36,
    cat_frontCamera = 101,
    cat_rearCamera = 102,
    cat_insideCamera = 103,
    cat_defaultSetting = 104,
    cat_detailSetting = 105,
    cat_carSetting = 106,
    cat_screenSetting = 107,
    cat_parkingSetting = 108,
    cat_sensitiveSetting = 109,
    cat_camera = 1001,
    cat_sound = 1002,
    cat_adas = 1003,
    cat_system = 1004,
    cat_memory = 1005,
    cat_info = 1006,
    cat_ptsAll = 10001,
    cat_ptsDrive = 10002,
    cat_ptsParking = 10003,
    cat_ptsEvent = 10004,
    cat_ptsCamcorder = 10005,
    cat_ptsKeep = 10006,
    cat_advancedSettings = 11001,
    cat_appVersion = 11002,
    cat_appInfo = 11003,
    cat_appHowtoUse = 11004,
    cat_appManual = 11005,
    cat_homepage = 11006,
    cat_phoneNumber = 11007,
    cat_email = 11008,
    cat_qna = 11009,
    cat_blackboxSetting = 11101,
    cat_recordPlayVideo = 11102,
    cat_dtg = 11103,
    cat_appSetting = 11104,
    cat_help = 11105,
};

// The value of setting id into *value. The id answered: id itself, or -1 (value 0) for an id
// the recorder does not know.
int32_t oKarnSetting_Read(int32_t id, int32_t* value);

// Applies a write of v to setting id in both records. False when nothing was stored (an
// unknown id, a read-only id, or a value the setting refuses).
bool oKarnSetting_Write(int32_t id, int32_t v);
