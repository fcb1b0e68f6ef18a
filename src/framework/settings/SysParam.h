#pragma once
// The settings records shared by the whole process: SysParam (the user settings as plain
// integers, with the recorder parameter record embedded; the body of sysenv.cfg), SysNandParam
// (the same settings packed in bit fields; the master copy in NAND item 6) and SysStatus (the
// live status blackboard, never stored). One instance of each; callers read and write fields
// directly through the pointers below. SysParam and SysNandParam are storage formats.

#include "framework/parameter/parameter.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr uint32_t kSysMagicNum = 0x3DA9E4DF;
constexpr int32_t kNandEndUpdateKey = 4010;

struct SysParam {
    char model[12];   // "ZOPH" "TELQ" and 4 zero bytes
    int32_t verMajor;
    int32_t verMinor;
    int32_t verPatch;
    int32_t micStatus;
    int32_t parkRecordOn;
    int32_t lcdStatus;
    int32_t ledStatus;
    int32_t parkRearOn;
    int32_t parkVoltage;
    int32_t parkTime;
    int32_t parkTimelapse;
    int32_t sensPark;
    int32_t sensDrive;
    int32_t sensMotion;
    int32_t WifiOn;
    int32_t sndSpeaker;
    int32_t sndTouch;
    int32_t sndEvent;
    int32_t camFFps;
    int32_t camRFps;
    int32_t camIFps;
    int32_t camFBright;
    int32_t camFNBright;
    int32_t camFSharp;
    int32_t camFNVision;
    int32_t camRBright;
    int32_t camRNFlip;
    int32_t camIBright;
    int32_t camINBright;
    int32_t camISharp;
    int32_t camIFlip;
    int32_t adasCarType;
    int32_t adasSet;
    int32_t adasLdws;
    int32_t adasFcws;
    int32_t adasFvdw;
    int32_t adasSpeed;
    int32_t adasFcwsSpeed;
    int32_t adasSensSet;
    int32_t adasSound;
    int32_t setldws;
    int32_t setLDWSEnable;
    int32_t TopHLineYPoint;
    int32_t BottomHLineYPoint;
    int32_t lTireXPoint;
    int32_t rTireXPoint;
    int32_t setLtireOffset;
    int32_t setRtireOffset;
    int32_t roiSx;
    int32_t roiSy;
    int32_t roiWidth;
    int32_t roiHeight;
    int32_t utcOffset;   // index into s_utcOffset
    int32_t quickFold;
    int32_t sdcardRatio;
    int32_t video_idc;
    int32_t video_3dnr;
    int32_t video_daytime;
    sys_param parameter;
};
static_assert(sizeof(SysParam) == 744, "SysParam is the body of sysenv.cfg");
static_assert(offsetof(SysParam, verMajor) == 12 && offsetof(SysParam, micStatus) == 24 &&
              offsetof(SysParam, parkRearOn) == 40 && offsetof(SysParam, sensDrive) == 60 &&
              offsetof(SysParam, WifiOn) == 68 && offsetof(SysParam, camFFps) == 84 &&
              offsetof(SysParam, camFNVision) == 108 && offsetof(SysParam, camRBright) == 112 &&
              offsetof(SysParam, camIFlip) == 132 && offsetof(SysParam, adasCarType) == 136 &&
              offsetof(SysParam, adasSound) == 168 && offsetof(SysParam, TopHLineYPoint) == 180 &&
              offsetof(SysParam, lTireXPoint) == 188 && offsetof(SysParam, roiSx) == 204 &&
              offsetof(SysParam, roiHeight) == 216 && offsetof(SysParam, utcOffset) == 220 &&
              offsetof(SysParam, sdcardRatio) == 228 && offsetof(SysParam, video_daytime) == 240 &&
              offsetof(SysParam, parameter) == 244, "SysParam offsets are a file format");

// Bit fields count from the least significant bit of their byte (bytes 39 to 48); the byte
// image is checked by the settings tests. The reserved bits are kept by every reset.
struct SysNandParam {
    int32_t Dummy;
    uint32_t MagicNum;
    int32_t ts[7];   // touch calibration
    uint8_t bootTimes;
    uint8_t language;
    uint8_t sdcardRatio;
    // 39
    uint8_t micStatus : 1;
    uint8_t parkRecordOn : 1;
    uint8_t lcdStatus : 2;
    uint8_t ledStatus : 2;
    uint8_t parkRearOn : 2;
    // 40
    uint8_t parkVoltage : 3;
    uint8_t parkTime : 3;
    uint8_t parkTimelapse : 1;
    uint8_t WifiOn : 1;
    // 41
    uint8_t sensPark : 3;
    uint8_t sensDrive : 3;
    uint8_t adasCarType : 2;
    // 42
    uint8_t sensMotion : 3;
    uint8_t sndSpeaker : 3;
    uint8_t sndTouch : 1;
    uint8_t sndEvent : 1;
    // 43
    uint8_t camFFps : 3;
    uint8_t camRFps : 1;
    uint8_t camIFps : 1;
    uint8_t camFBright : 2;
    uint8_t camFNVision : 1;
    // 44
    uint8_t camRNFlip : 1;
    uint8_t camIBright : 2;
    uint8_t camINBright : 1;
    uint8_t adasSet : 1;
    uint8_t adasLdws : 1;
    uint8_t adasFcws : 1;
    uint8_t adasFvdw : 1;
    // 45
    uint8_t adasSpeed : 2;
    uint8_t adasFcwsSpeed : 2;
    uint8_t adasSensSet : 1;
    uint8_t adasSound : 2;
    uint8_t setldws : 1;
    // 46
    uint8_t setLDWSEnable : 1;
    uint8_t utcOffset : 5;
    uint8_t quickFold : 1;
    uint8_t reserved46 : 1;
    // 47
    uint8_t camRBright : 2;
    uint8_t camFNBright : 2;
    uint8_t camFSharp : 2;
    uint8_t camIFlip : 1;
    uint8_t reserved47 : 1;
    // 48
    uint8_t camISharp : 2;
    uint8_t exfatFormat : 1;
    uint8_t flagFormat : 1;
    uint8_t qel : 1;
    uint8_t reserved48 : 3;
    uint8_t pad49;
    int16_t TopHLineYPoint;
    int16_t BottomHLineYPoint;
    uint8_t pad54[2];
    int32_t nandEndUpdateKey;
};
static_assert(sizeof(SysNandParam) == 60, "SysNandParam is NAND item 6");
static_assert(offsetof(SysNandParam, MagicNum) == 4 && offsetof(SysNandParam, ts) == 8 &&
              offsetof(SysNandParam, bootTimes) == 36 && offsetof(SysNandParam, language) == 37 &&
              offsetof(SysNandParam, sdcardRatio) == 38 && offsetof(SysNandParam, pad49) == 49 &&
              offsetof(SysNandParam, TopHLineYPoint) == 50 && offsetof(SysNandParam, BottomHLineYPoint) == 52 &&
              offsetof(SysNandParam, nandEndUpdateKey) == 56, "SysNandParam offsets are a storage format");

// Memory only. Each field is a naturally aligned word or double; no reader relies on a
// consistent view across fields.
struct SysStatus {
    int dtStatus;
    int gpsStatus;
    int gpsAlarm;
    double gpsSpeed;
    double gpsLatitude;
    double gpsLongitude;
    struct tm gpsDate;
    double accX;
    double accY;
    double accZ;
    int voltageSystem;
    int systemACC;
    double systemVoltage;
    int systemThermal;
    int thermalStatus;
    int backlightOn;
    double speedCamera;
    int playStream;
    int bufferReady;
    int netStatus;
    int setLDWSalarm;
    int autoCalibration;
    int powerOff;
    int bootComplete;
    int changedLdwsOffset;
    int manufacture;
    int firmfail;
    int debugMonitor;
    int adasMonitor;
    int dbgTempCheck;
    int dbgUseMaxDisk;
    int dbgVoltage;
    int dbgThermTop;
    int dbgTsadc;
    int dbgDummyGPS;
    int dbgFile;
    int dbgCDRM;
    int dbgSens;
    double dbgSNR;
    time_t debugBootClock;
    int formatMode;
    int dbgDummyTemp;
    int dbgLogSecret;
    int dbgOsdTmp;
};

// File counts per storage folder.
struct SDFileNum {
    int32_t drive;
    int32_t motion;
    int32_t timelapse;
    int32_t event;
    int32_t camcoder;
    int32_t keep;
};
static_assert(sizeof(SDFileNum) == 24, "six counts");

// UTC offsets in seconds by utcOffset index: -12 h to +12 h in hours, the last repeated.
constexpr int kUtcOffsetCount = 26;
constexpr int kUtcOffsetDefault = 21;
extern const int s_utcOffset[kUtcOffsetCount];
// The offset of an index, the default index's for one outside the table.
int getUtcOffsetSeconds(int index);

SysParam* getSysParam();
SysStatus* getSysStatus();
SysNandParam* getNandConfig();
SDFileNum* getRatioCalculationConfig();   // the card's file budgets, each -1 until computed
SDFileNum* getNowFolderCountConfig();     // the counts found on the card

int resetSysParam();     // defaults into offsets 0..243; WifiOn and parameter untouched; 1
int resetSysStatus();    // 1
int paramToSysConfig(const sys_param* param);   // the record into SysParam.parameter; 1
int sysConfigToParam(sys_param* param);         // SysParam.parameter into the record; 1
// A consistent copy of the whole of SysParam, taken while no record copy is under way.
void snapshotSysParam(SysParam* out);
// Replaces SysParam with a 744-byte image read from the card, with out-of-range settings
// set to their defaults (each logged) and the table slots of the embedded record cleared.
void loadSysParamImage(const void* image);

int resetNandConfig();                  // defaults with touch and language, kept qel; saved; 1
void resetNandDefaults();               // the same defaults, in memory only
void resetNandConfig_WithoutForTouch(); // defaults, touch and language left, qel cleared; not saved
int resetNandConfig_ExceptLanguage(int language);   // only stores language; 1
int resetNandTouch();                   // built-in touch calibration, saved; 1
// Replaces out-of-range NAND settings (read from storage) by their defaults, each logged.
// Returns the number replaced.
int sanitizeNandConfig();
