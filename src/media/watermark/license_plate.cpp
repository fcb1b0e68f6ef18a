#include "media/watermark/license_plate.h"

#include "framework/parameter/parameter.h"

#include <algorithm>
#include <cstring>

// The region characters in GB2312 (two bytes each), in the order: Jing, Jin, Hu, Yu, Ji,
// Jin, Meng, Liao, Ji, Hei, Su, Zhe, Wan, Min, Gan, Lu, Yu, E, Xiang, Yue, Gui, Qiong,
// Chuan, Gui, Yun, Zang, Qing, Shaan, Gan, Ning, Xin, Gang, Ao, Tai; a space first, then
// the placeholders.
const char g_license_chinese[kLicenseChineseCount][3] = {
    " ",
    "\xbe\xa9", "\xbd\xf2", "\xbb\xa6", "\xd3\xe5", "\xbc\xbd", "\xbd\xfa", "\xc3\xc9",
    "\xc1\xc9", "\xbc\xaa", "\xba\xda", "\xcb\xd5", "\xd5\xe3", "\xcd\xee", "\xc3\xf6",
    "\xb8\xd3", "\xc2\xb3", "\xd4\xa5", "\xb6\xf5", "\xcf\xe6", "\xd4\xc1", "\xb9\xf0",
    "\xc7\xed", "\xb4\xa8", "\xb9\xf3", "\xd4\xc6", "\xb2\xd8", "\xc7\xe0", "\xc9\xc2",
    "\xb8\xca", "\xc4\xfe", "\xd0\xc2", "\xb8\xdb", "\xb0\xc4", "\xcc\xa8",
    "*", "-",
};

const char g_license_char[kLicenseCharCount][2] = {
    " ", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B",
    "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "*", "-",
};

namespace {
bool placeholder(char c) { return c == ' ' || c == '*' || c == '-'; }
}  // namespace

bool is_licenseplate_valid(const char* licenStr) {
    if (!licenStr) return false;
    for (int slot = 0; slot < kLicensePlateSlots; ++slot)
        if (!placeholder(licenStr[slot * kLicenseSlotBytes])) return true;
    return false;
}

void save_licenseplate(char*, bool) {}

void get_licenseplate_and_pos(char* licnplate, int plate_size, uint32_t* licn_pos, bool apk_set) {
    if (!licnplate || !licn_pos) return;
    if (parameter_get_licence_plate_flag() == 1 || apk_set) {
        // Never more than the 8 slots, whatever size the caller names.
        const int n = std::clamp(plate_size, 0, kLicensePlateSlots * kLicenseSlotBytes);
        std::memcpy(licnplate, parameter_get_licence_plate(), size_t(n));
    } else {
        for (int slot = 0; slot < kLicensePlateSlots; ++slot) {
            licnplate[slot * kLicenseSlotBytes] = '-';
            licnplate[slot * kLicenseSlotBytes + 1] = 0;
        }
    }
    std::fill(licn_pos, licn_pos + kLicensePlateSlots, 0u);
    for (int i = 0; i < kLicenseChineseCount; ++i) {
        if (std::memcmp(g_license_chinese[i], licnplate, 2) == 0) {
            licn_pos[0] = uint32_t(i);
            break;
        }
    }
    for (int slot = 1; slot < kLicensePlateSlots; ++slot) {
        const char* s = licnplate + slot * kLicenseSlotBytes;
        for (int i = 0; i < kLicenseCharCount; ++i) {
            if (std::memcmp(g_license_char[i], s, 2) == 0) {
                licn_pos[slot] = uint32_t(i);
                break;
            }
        }
    }
}
