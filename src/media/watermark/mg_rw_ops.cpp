/*
 * Implements the stream operations over a FILE and builds fixed-width integer access on them.
 * rw_from_file opens a file and wraps it through rw_from_fp, which fills in the function pointers;
 * the read and write helpers then go through those pointers and not to stdio directly. The _fp
 * variants at the end bypass the stream and work on a bare FILE.
 */
#include "media/watermark/mg_rw_ops.h"

#include "board/files.h"

#include <cstdlib>
#include <cstring>

namespace {
// Unlike fseek, success returns the new absolute position, so a result of 0 means the start of the
// file and -1 means failure.
long stdio_seek(mg_rw_ops* context, long offset, int whence) {
    if (std::fseek(context->hidden.stdio.fp, offset, whence) == 0)
        return std::ftell(context->hidden.stdio.fp);
    std::printf("watermark stdio_seek error\n");
    return -1;
}

size_t stdio_read(mg_rw_ops* context, void* ptr, size_t size, size_t maxnum) {
    size_t n = std::fread(ptr, size, maxnum, context->hidden.stdio.fp);
    // A count of 0 is also the normal result at end of file, so ferror decides whether the message
    // is printed.
    if (n == 0 && std::ferror(context->hidden.stdio.fp)) std::printf("watermark stdio_read error\n");
    return n;
}

size_t stdio_write(mg_rw_ops* context, const void* ptr, size_t size, size_t num) {
    size_t n = std::fwrite(ptr, size, num, context->hidden.stdio.fp);
    if (n == 0 && std::ferror(context->hidden.stdio.fp)) std::printf("watermark stdio_write error\n");
    return n;
}

int stdio_close(mg_rw_ops* context) {
    if (context) {
        if (context->hidden.stdio.autoclose) std::fclose(context->hidden.stdio.fp);
        // The context is freed whether or not the FILE is closed, so the pointer is dead after
        // this call; without autoclose the FILE stays with its owner.
        free_rw(context);
    }
    return 0;
}

int stdio_eof(mg_rw_ops* context) { return std::feof(context->hidden.stdio.fp); }

template <typename T>
T read_value(mg_rw_ops* src, bool little) {
    uint8_t b[sizeof(T)] = {};
    src->read(src, b, sizeof(T), 1);
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Picks the most significant byte first in either order: the bytes 34 12 give 0x1234 when
        // little and 0x3412 when big.
        const size_t k = little ? sizeof(T) - 1 - i : i;
        v = T(v << 8) | b[k];
    }
    return v;
}

template <typename T>
int write_value(mg_rw_ops* dst, T value, bool little) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Step i takes bits 8*i and up, so 0x1234 is stored as 34 12 when little and as 12 34 when
        // big, whatever the byte order of the host.
        const size_t k = little ? i : sizeof(T) - 1 - i;
        b[k] = uint8_t(value >> (8 * i));
    }
    // The result counts whole values, 1 or 0, not bytes.
    return int(dst->write(dst, b, sizeof(T), 1));
}
}  // namespace

mg_rw_ops* alloc_rw() {
    // The zeroed block has null operations and type 0, so the caller must set the pointers before
    // using the stream.
    auto* area = static_cast<mg_rw_ops*>(std::calloc(1, sizeof(mg_rw_ops)));
    if (!area) std::printf("MISC>RWOps: Out of memory");
    return area;
}

void free_rw(mg_rw_ops* area) { std::free(area); }

mg_rw_ops* rw_from_fp(FILE* fp, int autoclose) {
    mg_rw_ops* area = alloc_rw();
    if (!area) return nullptr;
    area->seek = stdio_seek;
    area->read = stdio_read;
    area->write = stdio_write;
    area->close = stdio_close;
    area->eof = stdio_eof;
    area->type = RWAREA_TYPE_STDIO;
    area->hidden.stdio.fp = fp;
    area->hidden.stdio.autoclose = autoclose;
    return area;
}

mg_rw_ops* rw_from_file(const char* file, const char* mode) {
    FILE* fp = board_fopen(file, mode);
    if (!fp) {
        std::printf("MISC>RWOps: Couldn't open %s\n", file);
        return nullptr;
    }
    mg_rw_ops* area = rw_from_fp(fp, 1);
    // autoclose takes effect through close, which needs a context; without one the file has to be
    // closed here.
    if (!area) std::fclose(fp);
    return area;
}

int rw_getc(mg_rw_ops* area) {
    // An unsigned byte keeps a stored 0xFF (255) distinct from the -1 for no data.
    uint8_t c;
    return area->read(area, &c, 1, 1) == 1 ? c : -1;
}

uint16_t read_le16(mg_rw_ops* src) { return read_value<uint16_t>(src, true); }
uint16_t read_be16(mg_rw_ops* src) { return read_value<uint16_t>(src, false); }
uint32_t read_le32(mg_rw_ops* src) { return read_value<uint32_t>(src, true); }
uint32_t read_be32(mg_rw_ops* src) { return read_value<uint32_t>(src, false); }
uint64_t read_le64(mg_rw_ops* src) { return read_value<uint64_t>(src, true); }
uint64_t read_be64(mg_rw_ops* src) { return read_value<uint64_t>(src, false); }
int write_le16(mg_rw_ops* dst, uint16_t value) { return write_value(dst, value, true); }
int write_be16(mg_rw_ops* dst, uint16_t value) { return write_value(dst, value, false); }
int write_le32(mg_rw_ops* dst, uint32_t value) { return write_value(dst, value, true); }
int write_be32(mg_rw_ops* dst, uint32_t value) { return write_value(dst, value, false); }
int write_le64(mg_rw_ops* dst, uint64_t value) { return write_value(dst, value, true); }
int write_be64(mg_rw_ops* dst, uint64_t value) { return write_value(dst, value, false); }

uint16_t read_le16_fp(FILE* src) {
    uint8_t b[2] = {};
    // A short read yields 0 here and drops a byte that did arrive, unlike the stream version.
    if (std::fread(b, 1, 2, src) != 2) return 0;
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t read_le32_fp(FILE* src) {
    uint8_t b[4] = {};
    if (std::fread(b, 1, 4, src) != 4) return 0;
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
    // sign bit of an int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

int write_le16_fp(FILE* dst, uint16_t value) {
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return int(std::fwrite(b, 2, 1, dst));
}

int write_le32_fp(FILE* dst, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    return int(std::fwrite(b, 4, 1, dst));
}
