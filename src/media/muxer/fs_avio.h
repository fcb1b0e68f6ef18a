#pragma once
// FFmpeg I/O over the file-system manager: every file that FFmpeg writes or reads in this
// program (recordings, and the files the player opens) goes through an AVIOContext whose
// callbacks are the file calls below, so that the manager sees every open, write, seek and
// close. With AVIO_FLAG_DIRECT_PIECE a block that FFmpeg writes skips the AVIO buffer and
// reaches the manager in pieces of at most 128 KiB.
// A context belongs to one thread at a time; close it with fs_avio_closep.

#include <climits>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

// Open flag of a recording output: blocks go to the file in pieces, not through the buffer.
constexpr int AVIO_FLAG_DIRECT_PIECE = 0x10000;

// Largest single write handed to the manager in direct-piece mode.
constexpr int kAvioPieceSize = 0x20000;

// Options of the file protocol.
struct FileOptions {
    int trunc = 1;                 // truncate an existing file on a write open
    int blocksize = INT_MAX;       // largest single read or write
    // Never open over an existing file (recordings: a name met twice must not truncate the
    // earlier file). Takes the place of trunc.
    bool exclusive = false;
};

// The file protocol's state behind an AVIOContext.
struct FileContext {
    int fd = -1;                   // a descriptor of the file-system manager
    FileOptions options;
    bool writable = false;
    bool streamed = false;         // a FIFO: no seeking
};

// The access mode a protocol open hands to the manager for FFmpeg's AVIO_FLAG_* flags.
int file_open_flags(int avio_flags, const FileOptions& options);

// Protocol operations (FFmpeg error codes: negated errno).
int file_open(FileContext* h, const char* filename, int avio_flags);
int file_read(void* opaque, uint8_t* buf, int size);
int file_write(void* opaque, uint8_t* buf, int size);
int64_t file_seek(void* opaque, int64_t pos, int whence);
int file_close(FileContext* h);

// Opens url ("file:" prefix allowed) for FFmpeg: *s is a context to hand to libavformat
// (oc->pb, or ic->pb before avformat_open_input). 0, or a negative FFmpeg error with *s
// null.
int fs_avio_open(AVIOContext** s, const char* url, int flags, const FileOptions& options = FileOptions());

// Hands a file being written to the manager's trail writing (the stand-in writes its cache
// out): the manager's result, or 0 for a null context or one fs_avio did not open.
int rk_avio_sendmsg(AVIOContext* s);
// The end of the data the manager holds for the file (its cache included), or 0 for a null
// context or one fs_avio did not open.
int64_t rk_avio_get_offset(AVIOContext* s);

// Flushes, closes the file and frees the context; *s becomes null. 0, or the first error of
// the context's writes or of the close.
int fs_avio_closep(AVIOContext** s);
