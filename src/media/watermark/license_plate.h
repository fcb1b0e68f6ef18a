#pragma once
// The vehicle licence plate kept in the parameter store: 8 slots of 3 bytes, slot 0 a
// GB2312 region character (2 bytes and a zero) or a placeholder (" ", "*", "-"), slots 1
// to 7 one ASCII character and a zero. The helpers check a plate and translate its
// characters into indexes of the two character tables of a licence-plate stamp.

#include <cstdint>

constexpr int kLicensePlateSlots = 8;
constexpr int kLicenseSlotBytes = 3;
constexpr int kLicenseChineseCount = 37;
constexpr int kLicenseCharCount = 39;

extern const char g_license_chinese[kLicenseChineseCount][3];
extern const char g_license_char[kLicenseCharCount][2];

// False for null, or when every slot starts with a placeholder.
bool is_licenseplate_valid(const char* licenStr);
void save_licenseplate(char* licnplate, bool sendMsg);
// Fills the 8 slots of licnplate (the stored plate while its flag is set or apk_set, else
// "-" in each) and the table index of each slot into licn_pos[8].
void get_licenseplate_and_pos(char* licnplate, int plate_size, uint32_t* licn_pos, bool apk_set);
