/*
 * Searches the input devices for one that reports the wanted name and returns its open descriptor,
 * which is then the caller's to close.
 */
#include "recorder/device/input_device.h"

#include "board/devreq.h"
#include "board/files.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string>
#include <unistd.h>

namespace {
constexpr const char* kInputDir = "/dev/input";
constexpr size_t kNameBuffer = 256;
}  // namespace

int input_device_find(const char* name, size_t limit, const input_device_seen& seen) {
    DIR* dir = board_opendir(kInputDir);
    if (!dir) return -1;
    // Keeps the buffer's last byte zero, so the name ends inside it: a limit of 300 becomes 255.
    if (limit >= kNameBuffer) limit = kNameBuffer - 1;
    int kept = -1;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        const std::string path = std::string(kInputDir) + "/" + entry->d_name;
        const int fd = board_open(path.c_str(), O_RDONLY);
        if (fd <= 0) continue;
        char devname[kNameBuffer] = {};
        if (board_ioctl(fd, EVIOCGNAME(limit), devname) < 0) devname[0] = '\0';
        // Once one is kept, later devices of the same name are still reported to seen, then
        // closed.
        const bool keep = kept < 0 && strcmp(devname, name) == 0;
        if (seen) seen(devname, path.c_str(), keep);
        if (keep) kept = fd;
        else close(fd);
    }
    closedir(dir);
    return kept;
}
