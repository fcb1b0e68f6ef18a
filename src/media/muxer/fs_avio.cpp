#include "media/muxer/fs_avio.h"

#include "fsmanage/fs_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
// The AVIO buffer only collects the writer's small writes (box headers, numbers) in
// direct-piece mode; reads use it as their read-ahead.
constexpr int kAvioBufferSize = 32768;

// A forward seek past the end of a file being written leaves no hole: the gap is written
// with zeros, so the reserved index area of a recording is on the card from the start.
constexpr int kZeroBlock = 4096;

int negated_errno() { return errno ? AVERROR(errno) : AVERROR(EIO); }

int write_zeros(FileContext* h, int64_t count) {
    static const uint8_t zeros[kZeroBlock] = {};
    while (count > 0) {
        int n = static_cast<int>(std::min<int64_t>(count, kZeroBlock));
        int err = file_write(h, const_cast<uint8_t*>(zeros), n);
        if (err < 0) return err;
        count -= n;
    }
    return 0;
}
}  // namespace

int file_open_flags(int avio_flags, const FileOptions& options) {
    int rw = avio_flags & AVIO_FLAG_READ_WRITE;
    int tail = options.exclusive ? O_EXCL : (options.trunc ? O_TRUNC : 0);
    if (rw == AVIO_FLAG_READ_WRITE) return O_CREAT | O_RDWR | tail;
    if (rw == AVIO_FLAG_WRITE) return O_CREAT | O_WRONLY | tail;
    return O_RDONLY;
}

int file_open(FileContext* h, const char* filename, int avio_flags) {
    if (std::strncmp(filename, "file:", 5) == 0) filename += 5;
    int access = file_open_flags(avio_flags, h->options);
    int fd = fs_manage_open(filename, access, 0666);
    if (fd < 0) return negated_errno();
    h->fd = fd;
    h->writable = (avio_flags & AVIO_FLAG_WRITE) != 0;
    struct stat st;
    h->streamed = fs_manage_fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    return 0;
}

int file_read(void* opaque, uint8_t* buf, int size) {
    FileContext* h = static_cast<FileContext*>(opaque);
    size = std::min(size, h->options.blocksize);
    ssize_t n = fs_manage_read(h->fd, buf, static_cast<size_t>(size));
    if (n < 0) return negated_errno();
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
}

// One call per piece of at most blocksize bytes (the whole piece is written before the
// next); the first failure ends the block, so nothing after a failed piece reaches the
// file.
int file_write(void* opaque, uint8_t* buf, int size) {
    FileContext* h = static_cast<FileContext*>(opaque);
    int done = 0;
    while (done < size) {
        int piece = std::min(size - done, h->options.blocksize);
        ssize_t n = fs_manage_write(h->fd, buf + done, static_cast<size_t>(piece));
        if (n < 0) return negated_errno();
        if (n == 0) return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return size;
}

int64_t file_seek(void* opaque, int64_t pos, int whence) {
    FileContext* h = static_cast<FileContext*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        // The size itself, not the status call's result (0 on success), which would make
        // every finished recording look empty to the demuxer.
        struct stat st;
        if (fs_manage_fstat(h->fd, &st) != 0) return negated_errno();
        return S_ISFIFO(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    }
    if (h->streamed) return AVERROR(ESPIPE);
    if (h->writable && whence == SEEK_SET) {
        int64_t end = fs_manage_lseek(h->fd, 0, SEEK_END);
        if (end < 0) return negated_errno();
        if (pos > end) {
            if (int err = write_zeros(h, pos - end)) return err;
            return pos;
        }
    }
    int64_t r = fs_manage_lseek(h->fd, pos, whence);
    if (r < 0) return negated_errno();
    return r;
}

int file_close(FileContext* h) {
    if (h->fd < 0) return 0;
    int rc = fs_manage_close(h->fd);
    h->fd = -1;
    return rc == 0 ? 0 : negated_errno();
}

int fs_avio_open(AVIOContext** s, const char* url, int flags, const FileOptions& options) {
    *s = nullptr;
    auto h = std::make_unique<FileContext>();
    h->options = options;
    if ((flags & AVIO_FLAG_DIRECT_PIECE) && h->options.blocksize > kAvioPieceSize)
        h->options.blocksize = kAvioPieceSize;
    if (int err = file_open(h.get(), url, flags)) return err;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kAvioBufferSize));
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, kAvioBufferSize, (flags & AVIO_FLAG_WRITE) ? 1 : 0,
                                                  h.get(), file_read, file_write, file_seek)
                             : nullptr;
    if (!pb) {
        av_free(buffer);
        file_close(h.get());
        return AVERROR(ENOMEM);
    }
    // Direct: every block and every seek goes straight to the callbacks, which cut blocks
    // into pieces; the buffer is flushed first each time.
    pb->direct = (flags & (AVIO_FLAG_DIRECT | AVIO_FLAG_DIRECT_PIECE)) ? 1 : 0;
    pb->seekable = h->streamed ? 0 : AVIO_SEEKABLE_NORMAL;
    h.release();
    *s = pb;
    return 0;
}

namespace {
// The file behind a context that fs_avio opened, or null.
FileContext* file_of(AVIOContext* s) {
    if (!s || s->seek != file_seek || !s->opaque) return nullptr;
    return static_cast<FileContext*>(s->opaque);
}
}  // namespace

int rk_avio_sendmsg(AVIOContext* s) {
    FileContext* h = file_of(s);
    return h && h->fd >= 0 ? fs_manage_writetrail(h->fd) : 0;
}

int64_t rk_avio_get_offset(AVIOContext* s) {
    FileContext* h = file_of(s);
    return h && h->fd >= 0 ? fs_manage_get_tailoff(h->fd) : 0;
}

int fs_avio_closep(AVIOContext** s) {
    AVIOContext* pb = *s;
    if (!pb) return 0;
    *s = nullptr;
    if (pb->write_flag) avio_flush(pb);
    int err = pb->error;
    std::unique_ptr<FileContext> h(static_cast<FileContext*>(pb->opaque));
    int rc = file_close(h.get());
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return err < 0 ? err : rc;
}
