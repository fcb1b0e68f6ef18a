/*
 * Gives FIFOs under /dev/input/ their open flags and answers the name request of event nodes. A
 * request passes two tests, the node's number and the request code, before the name is read from
 * the matching sysfs file through board_read_file.
 */
#include "board/input.h"

#include "board/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>

namespace {
constexpr const char kInputDir[] = "/dev/input/";
constexpr const char kEventNode[] = "/dev/input/event";

bool is_name_request(unsigned long request) {
    // The size is left out of the comparison because the caller's buffer length is encoded in the
    // request: EVIOCGNAME(64) and EVIOCGNAME(256) both match.
    return _IOC_TYPE(request) == 'E' && _IOC_NR(request) == _IOC_NR(EVIOCGNAME(0)) &&
           _IOC_DIR(request) == _IOC_READ;
}

// N of /dev/input/eventN, -1 for any other node.
int event_number(const char* devpath) {
    const size_t len = sizeof kEventNode - 1;
    if (strncmp(devpath, kEventNode, len) != 0) return -1;
    const char* digits = devpath + len;
    // "event12" gives 12; "event" and "event1234" give -1.
    if (*digits == '\0' || strlen(digits) > 3) return -1;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return -1;
    return atoi(digits);
}
}  // namespace

int board_input_open_flags(const char* devpath, const char* mapped, int flags) {
    if (strncmp(devpath, kInputDir, sizeof kInputDir - 1) != 0) return flags;
    struct stat st;
    if (stat(mapped, &st) != 0 || !S_ISFIFO(st.st_mode)) return flags;
    return (flags & ~O_ACCMODE) | O_RDWR | O_NONBLOCK;
}

int board_input_ioctl(int, const char* devpath, unsigned long request, void* arg) {
    const int n = event_number(devpath);
    if (n < 0 || !is_name_request(request)) {
        errno = ENOTTY;
        return -1;
    }
    char path[64];
    snprintf(path, sizeof path, "/sys/class/input/input%d/name", n);
    char name[256];
    if (board_read_file(path, name, sizeof name) < 0) {
        errno = ENODEV;
        return -1;
    }
    name[strcspn(name, "\n")] = '\0';
    // As the kernel copies it: the name with its terminator, cut to the caller's size.
    const size_t size = _IOC_SIZE(request);
    if (size == 0) return 0;
    // For "gpio-keys" a size of 64 copies 10 bytes with the terminator; a size of 4 copies "gpio"
    // without one and returns 4.
    const size_t len = strlen(name) + 1 < size ? strlen(name) + 1 : size;
    memcpy(arg, name, len);
    return static_cast<int>(len);
}
