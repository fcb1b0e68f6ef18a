/*
 * Translates between the phone's setting ids and values and the stored settings. Both
 * oKarnSetting_Read and oKarnSetting_Write try the kPlain table first, whose values pass
 * unchanged, and then a switch for ids that need a translation. Reads come from the NAND record;
 * writes change the records in memory and, where needed, pass the result on to the video, picture
 * or volume parameters. The two directions must be changed together, or the phone reads back
 * something other than it set.
 */
#include "link/okarn/oKarnSetting.h"

#include "framework/card/iqfile.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/SettingFields.h"
#include "framework/settings/SysParam.h"

#include <cstdio>
#include <initializer_list>

namespace {
// Ids whose value is one setting stored as it is, by the settings module's name.
struct PlainId {
    int32_t id;
    const char* field;
};
// The pairing counts, not the likeness of the names: cat_rearSharpness, for instance, stores
// camRBright. An id listed here does not reach the switches below.
const PlainId kPlain[] = {
    {cat_frontFrame, "camFFps"},
    {cat_frontContrast, "camFBright"},
    {cat_rearSharpness, "camRBright"},
    {cat_rearNightVision, "camRNFlip"},
    {cat_insideFrame, "camIFps"},
    {cat_insideContrast, "camIBright"},
    {cat_insideReverse, "camIFlip"},
    {cat_speaker, "sndSpeaker"},
    {cat_voiceRecord, "micStatus"},
    {cat_touchSound, "sndTouch"},
    {cat_eventAlarm, "sndEvent"},
    {cat_detectLaneDeparture, "adasSpeed"},
    {cat_detectCollision, "adasFcwsSpeed"},
    {cat_horizonSensitive, "adasSensSet"},
    {cat_beep, "adasSound"},
    {cat_lcd, "lcdStatus"},
    {cat_shockSensitivityParking, "sensPark"},
    {cat_shockSensitivityDrive, "sensDrive"},
    {cat_motionSensitivityParking, "sensMotion"},
    {cat_carSetting, "adasCarType"},
};

// Front camera recording frame rates by the stored camFFps.
constexpr int kFrontFps[8] = {15, 25, 27, 29, 30, 30, 30, 30};
constexpr int kRearFpsHigh = 30;
constexpr int kRearFpsLow = 15;

SysParam* sys() { return getSysParam(); }
SysNandParam* nand() { return getNandConfig(); }

// Null for an id outside the table and also for a name the settings module does not know; either
// way the caller goes on to its switch.
const SettingField* plain_field(int32_t id) {
    for (const PlainId& p : kPlain)
        if (p.id == id) return findSettingField(p.field);
    return nullptr;
}

// Stores v whole in SysParam and in the NAND bits, when the setting can hold it.
bool store_plain(const SettingField& f, int32_t v) {
    // Checked before either record is touched, so a refused value leaves both as they were.
    if (!settingInRange(f, v)) {
        printf("setting %s: value %d refused\n", f.name, v);
        return false;
    }
    sys()->*f.sys = v;
    f.nandSet(nand(), v);
    return true;
}

// Both records' field of the settings module's name.
void store_both(const char* name, int v) {
    // There is no range check here: callers pass values they have already translated. An unknown
    // name changes nothing.
    if (const SettingField* f = findSettingField(name)) {
        sys()->*f->sys = v;
        f->nandSet(nand(), v);
    }
}

void save_front_frame_rate() {
    // The whole record is copied and only fps changed, so the other fields are saved back as they
    // were.
    video_param reso = *parameter_get_video_frontcamera_reso();
    // The mask keeps the index within the eight entries: a stored 3 gives 29 frames, 4 to 7 give
    // 30.
    reso.fps = static_cast<uint16_t>(kFrontFps[nand()->camFFps & 7]);
    parameter_save_video_frontcamera_reso(&reso);
}

void save_rear_frame_rate(int fps) {
    video_param reso = *parameter_get_video_cifcamera_reso();
    reso.fps = static_cast<uint16_t>(fps);
    parameter_save_video_cifcamera_reso(&reso);
}

void sharpen_and_denoise() {
    sys()->camFSharp = 1;
    sys()->video_3dnr = 1;
    parameter_save_video_3dnr(1);
}

void apply_front_brightness() {
    sharpen_and_denoise();
    // Read from the NAND record, so the new brightness must be stored before this is called. Level
    // 3 stands for night vision; any other level switches the flag off.
    const int bright = nand()->camFBright;
    nand()->camFNVision = bright == 3 ? 1 : 0;
    IQfileSet(bright);
}

void apply_night_vision(int32_t v) {
    // Only the lowest bit counts: 1 and 3 switch night vision on, 0 and 2 off.
    nand()->camFNVision = v & 1;
    sharpen_and_denoise();
    if (nand()->camFNVision) {
        IQfileSet(3);
        // Brightness 3 goes with the flag, matching apply_front_brightness, which derives night
        // vision from that level.
        store_both("camFBright", 3);
        store_both("camFNVision", 1);
        IQfileSet(3);
    } else {
        store_both("camFBright", 0);
        store_both("camFNVision", 0);
        IQfileSet(2);
    }
}

void apply_rear_frame(int32_t v) {
    // Any value but 0 is stored as 1 and gives 30 frames; reading turns the 1 into 2, so a phone
    // that wrote 1 or 2 gets 2 back.
    store_both("camRFps", v != 0 ? 1 : 0);
    save_rear_frame_rate(v != 0 ? kRearFpsHigh : kRearFpsLow);
}

bool apply_adas_all(int32_t v) {
    if (v != 0 && v != 1) return false;
    // The records count the other way round: the phone's 1 (on) is stored as 0. The three single
    // warnings follow the main switch, so switching it overwrites their own choices.
    for (const char* name : {"adasSet", "adasLdws", "adasFcws", "adasFvdw"}) store_both(name, v == 0 ? 1 : 0);
    return true;
}

// A warning that is off (1) or on (0) in the records, switched only while the assistance as
// a whole is on (adasSet 0).
bool apply_adas_one(const char* name, int32_t v) {
    if (nand()->adasSet != 0) return false;
    store_both(name, v == 0 ? 1 : 0);
    return true;
}

bool apply_led(int32_t v) {
    static const int kStored[3] = {2, 0, 1};   // by phone value 0, 1, 2
    // The check also guards the table index. Phone values 0, 1, 2 become 2, 0, 1, and
    // oKarnSetting_Read turns them back.
    if (v < 0 || v > 2) return false;
    store_both("ledStatus", kStored[v]);
    return true;
}

bool apply_park_rear(int32_t v) {
    printf("parkRearOn control ... set cat_frontLED %d \r\n", v);
    bool stored = true;
    if (v == 0) {
        nand()->parkRearOn = 0;
        nand()->parkRecordOn = 1;
    } else if (v == 1 || v == 2) {
        // The two fields exclude each other: 1 or 2 sets parkRearOn and clears parkRecordOn, while
        // 0 does the reverse.
        nand()->parkRearOn = static_cast<uint8_t>(v);
        nand()->parkRecordOn = 0;
    } else {
        stored = false;
    }
    printf("parkRearOn = %d\n", stored ? v : int(nand()->parkRearOn));
    // Copied from the NAND record, so both records agree; after a refused value this copies what
    // was already there.
    sys()->parkRearOn = nand()->parkRearOn;
    sys()->parkRecordOn = nand()->parkRecordOn;
    return stored;
}

// 0 is "none", the last stored step; 1..n are steps 0..n-1.
bool apply_shifted(const char* name, int32_t v, int steps) {
    // With 6 steps, 0 is stored as 6, 1 as 0 and 6 as 5, while 7 is refused.
    if (v < 0 || v > steps) return false;
    store_both(name, v == 0 ? steps : v - 1);
    return true;
}

// Undoes apply_shifted, given the same number of steps: of 6, a stored 5 reads as 6 and a stored 6
// as 0.
int32_t read_shifted(int stored, int steps) { return stored < steps ? stored + 1 : 0; }

// While the assistance as a whole is off, a warning reads as 0 whatever its own record says.
int32_t read_adas_one(int stored) { return nand()->adasSet == 0 ? 1 - stored : 0; }
}  // namespace

int32_t oKarnSetting_Read(int32_t id, int32_t* value) {
    *value = 0;
    if (const SettingField* f = plain_field(id)) {
        *value = f->nandGet(nand());
        return id;
    }
    const SysNandParam* n = nand();
    switch (id) {
        case cat_frontNightVision: *value = n->camFNVision; break;
        case cat_rearFrame: *value = n->camRFps == 1 ? 2 : 0; break;
        case cat_adasADAS: *value = n->adasSet == 0 ? 1 : 0; break;
        case cat_adasLDWS: *value = read_adas_one(n->adasLdws); break;
        case cat_adasFDWS: *value = read_adas_one(n->adasFcws); break;
        case cat_adasFVDW: *value = read_adas_one(n->adasFvdw); break;
        case cat_frontLED: *value = n->ledStatus == 0 ? 1 : n->ledStatus == 1 ? 2 : 0; break;
        case cat_recordDuringParking: *value = n->parkRearOn; break;
        case cat_cutOffVoltageParking: *value = read_shifted(n->parkVoltage, 6); break;
        case cat_recordTimeParking: *value = read_shifted(n->parkTime, 5); break;
        case cat_advencedTimelaps: *value = n->parkTimelapse; break;
        // These ids have no value to report: they answer 0 under their own id, which tells them
        // from an unknown id's -1.
        case cat_time:
        case cat_memoryFormat:
        case cat_firmwareVersion:
        case cat_settingReset: break;
        case cat_memoryAssignment: *value = n->sdcardRatio; break;
        case cat_language: *value = n->language; break;
        default: return -1;
    }
    return id;
}

bool oKarnSetting_Write(int32_t id, int32_t v) {
    if (const SettingField* f = plain_field(id)) {
        // The steps below run only after the value is stored, since the frame rate and brightness
        // helpers read it back from the NAND record.
        if (!store_plain(*f, v)) return false;
        if (id == cat_frontFrame) save_front_frame_rate();
        if (id == cat_frontContrast) apply_front_brightness();
        if (id == cat_insideReverse) printf("cat_insideReverse %d\n", v);
        if (id == cat_speaker) parameter_volume_control(v);
        return true;
    }
    switch (id) {
        case cat_frontNightVision: apply_night_vision(v); return true;
        case cat_rearFrame: apply_rear_frame(v); return true;
        case cat_adasADAS: return apply_adas_all(v);
        case cat_adasLDWS: return apply_adas_one("adasLdws", v);
        case cat_adasFDWS: return apply_adas_one("adasFcws", v);
        case cat_adasFVDW: return apply_adas_one("adasFvdw", v);
        case cat_frontLED: return apply_led(v);
        case cat_recordDuringParking: return apply_park_rear(v);
        case cat_cutOffVoltageParking: return apply_shifted("parkVoltage", v, 6);
        case cat_recordTimeParking: return apply_shifted("parkTime", v, 5);
        case cat_language:
            // The only language with resources; any other value would make the records
            // disagree with what the screens can show.
            if (v != 0) return false;
            nand()->language = 0;
            return true;
        // Ids that can be read but have no case here, such as cat_memoryAssignment and
        // cat_advencedTimelaps, are refused like unknown ones.
        default: return false;
    }
}
