#include "framework/settings/SettingFields.h"

#include <climits>
#include <cstring>

namespace {
// Each entry: the name, the difference line, the SysParam member, the NAND bit field, the
// default and the usable range. A range narrower than the bit field is the size of the table
// that the field indexes elsewhere (sensitivity thresholds, cut-off voltages, park hours,
// volume levels, UTC offsets, brightness and speed steps).
#define FIELD(name, text, def, min, max, kept)                                          \
    {#name, text, &SysParam::name, [](const SysNandParam* n) { return int(n->name); }, \
     [](SysNandParam* n, int v) { n->name = v; }, def, min, max, kept}
#define BITS(name, def, max) FIELD(name, #name " defferent!!!", def, 0, max, false)

const SettingField kFields[] = {
    BITS(micStatus, 1, 1),
    BITS(parkRecordOn, 1, 1),
    BITS(lcdStatus, 3, 3),
    BITS(ledStatus, 1, 3),
    BITS(parkRearOn, 0, 3),
    BITS(parkVoltage, 4, 6),
    BITS(parkTime, 0, 5),
    BITS(parkTimelapse, 0, 1),
    BITS(sensPark, 2, 4),
    BITS(sensDrive, 3, 5),
    BITS(sensMotion, 2, 7),
    FIELD(WifiOn, "WifiOn defferent!!!", 0, 0, 1, true),
    BITS(sndSpeaker, 3, 4),
    BITS(sndTouch, 1, 1),
    BITS(sndEvent, 1, 1),
    BITS(camFFps, 4, 7),
    BITS(camRFps, 1, 1),
    BITS(camIFps, 1, 1),
    BITS(camFBright, 2, 3),
    BITS(camFNBright, 1, 3),
    BITS(camFSharp, 1, 3),
    BITS(camFNVision, 0, 1),
    BITS(camIBright, 1, 3),
    BITS(camINBright, 1, 1),
    BITS(camISharp, 1, 3),
    BITS(camIFlip, 0, 1),
    BITS(camRBright, 1, 2),
    BITS(camRNFlip, 0, 1),
    BITS(adasCarType, 0, 3),
    BITS(adasSet, 1, 1),
    BITS(adasLdws, 1, 1),
    FIELD(adasFcws, "adasFcws deffrent!!!", 1, 0, 1, false),
    BITS(adasFvdw, 1, 1),
    BITS(adasSpeed, 0, 2),
    BITS(adasFcwsSpeed, 0, 3),
    BITS(adasSensSet, 0, 1),
    BITS(adasSound, 1, 3),
    BITS(setldws, 1, 1),
    BITS(setLDWSEnable, 1, 1),
    BITS(utcOffset, kUtcOffsetDefault, kUtcOffsetCount - 1),
    BITS(quickFold, 0, 1),
    FIELD(TopHLineYPoint, "TopHLineYPoint defferent!!!", 128, INT16_MIN, INT16_MAX, false),
    FIELD(BottomHLineYPoint, "BottomHLineYPoint deffrent!!!", 188, INT16_MIN, INT16_MAX, false),
};
#undef BITS
#undef FIELD
}  // namespace

const SettingField* settingFields(size_t* count) {
    *count = sizeof kFields / sizeof kFields[0];
    return kFields;
}

const SettingField* findSettingField(const char* name) {
    if (!name) return nullptr;
    for (const SettingField& f : kFields)
        if (strcmp(f.name, name) == 0) return &f;
    return nullptr;
}
