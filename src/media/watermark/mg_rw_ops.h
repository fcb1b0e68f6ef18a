#pragma once
// The byte stream the bitmap reader reads through: a small table of operations over a
// standard file, and the little- and big-endian helpers on top of it. Files are opened
// by device path, under the sandbox root.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct mg_rw_ops {
    long (*seek)(mg_rw_ops* context, long offset, int whence);
    size_t (*read)(mg_rw_ops* context, void* ptr, size_t size, size_t maxnum);
    size_t (*write)(mg_rw_ops* context, const void* ptr, size_t size, size_t num);
    int (*close)(mg_rw_ops* context);
    int (*eof)(mg_rw_ops* context);
    uint32_t type;   // 0 unknown, 1 standard file
    union {
        struct {
            int autoclose;
            FILE* fp;
        } stdio;
        uint8_t unknown[12];
    } hidden;
};

constexpr uint32_t RWAREA_TYPE_UNKNOWN = 0;
constexpr uint32_t RWAREA_TYPE_STDIO = 1;

// Null after "MISC>RWOps: Couldn't open %s\n".
mg_rw_ops* rw_from_file(const char* file, const char* mode);
mg_rw_ops* rw_from_fp(FILE* fp, int autoclose);
mg_rw_ops* alloc_rw();
void free_rw(mg_rw_ops* area);

// The next byte (0 to 255), or -1.
int rw_getc(mg_rw_ops* area);

// One value through the stream; short reads give what was read (zero-filled).
uint16_t read_le16(mg_rw_ops* src);
uint16_t read_be16(mg_rw_ops* src);
uint32_t read_le32(mg_rw_ops* src);
uint32_t read_be32(mg_rw_ops* src);
uint64_t read_le64(mg_rw_ops* src);
uint64_t read_be64(mg_rw_ops* src);
int write_le16(mg_rw_ops* dst, uint16_t value);
int write_be16(mg_rw_ops* dst, uint16_t value);
int write_le32(mg_rw_ops* dst, uint32_t value);
int write_be32(mg_rw_ops* dst, uint32_t value);
int write_le64(mg_rw_ops* dst, uint64_t value);
int write_be64(mg_rw_ops* dst, uint64_t value);
uint16_t read_le16_fp(FILE* src);
uint32_t read_le32_fp(FILE* src);
int write_le16_fp(FILE* dst, uint16_t value);
int write_le32_fp(FILE* dst, uint32_t value);
