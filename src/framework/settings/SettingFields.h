#pragma once
// The user settings that live in both records: SysParam's integer and SysNandParam's bit
// field of the same name, in the order the reconciliation compares them, with each one's
// default and the range of values the rest of the system can use. The settings module
// checks stored records against it; writers of single settings from outside (the phone link)
// check a value against it before storing.

#include "framework/settings/SysParam.h"

#include <cstddef>
#include <cstdint>

struct SettingField {
    const char* name;
    const char* diffText;   // the reconciliation's log line when the two records differ
    int32_t SysParam::*sys;
    int (*nandGet)(const SysNandParam*);
    void (*nandSet)(SysNandParam*, int);
    int def;
    int min;
    int max;
    bool kept;   // left as it is by the resets (WifiOn)
};

const SettingField* settingFields(size_t* count);
// The field of that name, null when none.
const SettingField* findSettingField(const char* name);

// True when v is a value the field can hold and its users can index with.
inline bool settingInRange(const SettingField& f, long v) { return v >= f.min && v <= f.max; }
