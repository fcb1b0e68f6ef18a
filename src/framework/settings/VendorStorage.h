#pragma once
// Items of the SoC's NAND vendor storage, read and written through the vendor-storage
// device ("/dev/vendor_storage", opened for each call). Item 6 holds the settings record,
// item 5 the recorder parameter record, item 7 a firmware-update counter and item 8 the
// 4-byte flashed flag. Safe from any thread.

#include <cstdint>

constexpr uint32_t kVendorTag = 0x56524551;
constexpr unsigned long kVendorReadRequest = 0x40047601;
constexpr unsigned long kVendorWriteRequest = 0x40047602;
constexpr int kVendorMaxLen = 3048;
constexpr unsigned kVendorItemSysParam = 5;
constexpr unsigned kVendorItemSettings = 6;
constexpr unsigned kVendorItemFwUpdate = 7;
constexpr unsigned kVendorItemFlashed = 8;

struct _RK_VERDOR_REQ {
    uint32_t tag;
    uint16_t id;
    uint16_t len;
    uint8_t data[kVendorMaxLen];
};
static_assert(sizeof(_RK_VERDOR_REQ) == 8 + kVendorMaxLen, "the driver's request record");

// Reads min(size, 3048) bytes of an item into buffer. 0, -1 when the driver refused, -2 when
// the device could not be opened. When got is given it receives the byte count the driver
// reported (an item never written reads as 0 bytes).
int parameter_vendor_read(int size, void* buffer, unsigned id, int* got = nullptr);
// Writes min(size, 3048) bytes as the whole item. 0 or -1.
int parameter_vendor_write(int size, const void* buffer, unsigned id);

// The recorder parameter record as item 5 (no caller in the running system). 0 or -1.
int parameter_param_write();
int parameter_param_read();

// The firmware-update counter of item 7, -1 when it cannot be read.
int parameter_flash_get_fwupdate_count();

// The flashed flag, kept in an item of its own so that it can never overwrite the settings.
struct flash_param {
    int32_t flashed_flag;
};
int parameter_flash_set_flashed(int flag);   // stores and writes; 0 or -1
int parameter_flash_get_flashed();           // reads; the flag, or -1
int parameter_flash_clear_flashed();         // 0 or -1
int parameter_flash_write();                 // 0 or -1
int parameter_flash_read();                  // 0 or -1
