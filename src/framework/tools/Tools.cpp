/*
 * Runs short shell commands built from checked words, and reads single USB attribute files. Both
 * runners check their words first, then run the joined line on a worker thread and wait for it;
 * they return 1 whether the command ran, failed or was refused. sysfs_attr works apart from them
 * and hands out a pointer to its own static buffer.
 */
#include "framework/tools/Tools.h"

#include "board/files.h"
#include "board/shell.h"
#include "board/unique_fd.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t kCmdSize = 80;
constexpr size_t kAttrSize = 128;

// What the shell would read as more than one plain word: blanks, quotes, expansions,
// redirections, command separators and control characters.
bool plain_word(const char* word) {
    if (!word || !*word) return false;
    // Read as unsigned, bytes from 0x80 up pass the test below; as signed values they would be
    // negative and be refused as control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word); *p; ++p) {
        if (*p < 0x20 || *p == 0x7f || strchr(" \t;&|$`<>(){}'\"\\!#~", *p)) return false;
    }
    return true;
}

// The command itself may carry options ("rm -f"), but nothing that ends or chains it.
bool plain_command(const char* cmd) {
    if (!cmd || !*cmd) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(cmd); *p; ++p) {
        // Unlike in plain_word the blank is allowed, so "rm -f" passes; a tab is still refused,
        // being below 0x20.
        if (*p < 0x20 || *p == 0x7f || strchr(";&|$`<>(){}'\"\\!#~", *p)) return false;
    }
    return true;
}

void run_on_worker(const std::function<void()>& work) {
    try {
        // The constructor throws when no thread can be started; the work is then skipped, with
        // only the message below to show it.
        std::thread worker(work);
        worker.join();
    } catch (const std::system_error& e) {
        fprintf(stderr, "shell: cannot start a worker thread: %s\n", e.what());
    }
}
}  // namespace

int simpleOneArgCmd(const char* cmd, const char* path) {
    if (!plain_command(cmd) || !plain_word(path)) {
        fprintf(stderr, "shell: refused a command with unsafe words\n");
        return 1;
    }
    // Capturing the bare pointers is enough because the worker is joined before this function
    // returns.
    run_on_worker([cmd, path] { board_system_fmt(kCmdSize, "%s %s", cmd, path); });
    return 1;
}

int simpleTwoArgCmd(const char* cmd, const char* src, const char* dest) {
    if (!plain_command(cmd) || !plain_word(src) || !plain_word(dest)) {
        fprintf(stderr, "shell: refused a command with unsafe words\n");
        return 1;
    }
    run_on_worker([cmd, src, dest] { board_system_fmt(kCmdSize, "%s %s %s", cmd, src, dest); });
    return 1;
}

char* sysfs_attr(const char* dev, const char* attr) {
    // One byte more than the read limit, so even a full 128-byte read stays zero-terminated.
    static char value[kAttrSize + 1];
    memset(value, 0, sizeof(value));
    if (!dev || !attr) return nullptr;
    char path[4096];
    int len = snprintf(path, sizeof(path), "/sys/bus/usb/devices/%s/%s", dev, attr);
    // snprintf returns the length it needed, so a path that was cut short is caught here and never
    // opened.
    if (len < 0 || static_cast<size_t>(len) >= sizeof(path)) return nullptr;

    UniqueFd file(board_open(path, O_RDONLY));
    if (file.get() < 0) return nullptr;
    ssize_t n;
    do {
        n = read(file.get(), value, kAttrSize);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return nullptr;

    // "480" plus a line end gives n = 4: index 3 is cleared and "480" remains. The loop stops
    // before index 0, so a lone line end is returned as it is.
    for (ssize_t i = n - 1; i > 0 && isspace(static_cast<unsigned char>(value[i])); --i) value[i] = '\0';
    return value;
}
