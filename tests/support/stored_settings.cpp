/*
 * Decodes the two settings stores directly from their files, reading the file anew on each call.
 * Whole records are copied into the program's own structs, while single fields are picked out by
 * byte position, independent of the struct layout.
 */
#include "support/stored_settings.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {
constexpr size_t kMagic = 4;

long little_endian(const std::string& bytes, size_t at, size_t size) {
    if (bytes.size() < at + size) return -1;
    unsigned long v = 0;
    for (size_t i = 0; i < size; ++i) v |= static_cast<unsigned long>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    // Four bytes FE FF FF FF become -2 through int32_t, while a two-byte FF FF stays 65535, so -1
    // from a short field can only mean failure.
    return size == 4 ? static_cast<long>(static_cast<int32_t>(v)) : static_cast<long>(v);
}
}  // namespace

SysParam stored_sys(const TestRoot& root) {
    SysParam rec{};
    const std::string file = root.read("/mnt/sdcard/Configs/sysenv.cfg");
    if (file.size() >= kMagic + sizeof rec) memcpy(&rec, file.data() + kMagic, sizeof rec);
    return rec;
}

SysNandParam stored_nand(const TestRoot& root) {
    SysNandParam rec{};
    const std::string file = root.read("/dev/vendor_storage.d/item6.bin");
    if (file.size() >= sizeof rec) memcpy(&rec, file.data(), sizeof rec);
    return rec;
}

int stored_nand_bits(const TestRoot& root, int byte, int bit, int width) {
    const std::string nand = root.read("/dev/vendor_storage.d/item6.bin");
    if (byte < 0 || nand.size() <= static_cast<size_t>(byte)) return -1;
    // For a byte of 0xB4, bit 2 and width 3, the shift gives 0x2D and the mask 7 leaves 5.
    return (static_cast<uint8_t>(nand[byte]) >> bit) & ((1 << width) - 1);
}

long stored_card_int32(const TestRoot& root, size_t offset) {
    return little_endian(root.read("/mnt/sdcard/Configs/sysenv.cfg"), kMagic + offset, 4);
}

long stored_card_unsigned(const TestRoot& root, size_t offset, size_t bytes) {
    if (bytes == 0 || bytes > 2) return -1;
    return little_endian(root.read("/mnt/sdcard/Configs/sysenv.cfg"), kMagic + offset, bytes);
}
