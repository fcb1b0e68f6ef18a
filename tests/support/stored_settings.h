#pragma once
// The settings as the program left them in its two stores under a sandbox root, read as an
// outside reader would: the NAND record dev/vendor_storage.d/item6.bin (60 bytes, bit fields
// counted from each byte's least significant bit) and the card file
// mnt/sdcard/Configs/sysenv.cfg (a 4-byte magic, then the settings record: its field at
// offset k lies at file offset 4 + k).

#include "framework/settings/SysParam.h"
#include "support/test_root.h"

#include <cstddef>

// The whole records as stored, zeroed where the file is missing or shorter than a record.
SysParam stored_sys(const TestRoot& root);
SysNandParam stored_nand(const TestRoot& root);

// The bit field of the NAND record, -1 when the record is shorter.
int stored_nand_bits(const TestRoot& root, int byte, int bit, int width);
// The little-endian field of the card file's record at offset, -1 when the file is shorter:
// an int, or an unsigned field of 1 or 2 bytes.
long stored_card_int32(const TestRoot& root, size_t offset);
long stored_card_unsigned(const TestRoot& root, size_t offset, size_t bytes);
