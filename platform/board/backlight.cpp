/*
 * Recognises a backlight brightness path and sends the matching uevent under the device's name; it
 * keeps no state and ignores other paths.
 */
#include "board/backlight.h"

#include "board/uevent.h"

#include <cstring>
#include <string>

namespace {
constexpr const char* kClassFolder = "/sys/class/backlight/";
constexpr const char* kBrightness = "/brightness";

// NAME of /sys/class/backlight/NAME/brightness, or "" for any other path.
std::string backlight_name(const char* path) {
    const size_t head = strlen(kClassFolder), tail = strlen(kBrightness), n = strlen(path);
    // With "panel" as NAME the lengths are 21 + 5 + 11 = 37; 32 or less leaves no name.
    if (n <= head + tail || strncmp(path, kClassFolder, head) != 0 || strcmp(path + n - tail, kBrightness) != 0)
        return "";
    std::string name(path + head, n - head - tail);
    return name.find('/') == std::string::npos ? name : "";
}
}  // namespace

// The written value is not looked at, so rewriting the same brightness sends an event too.
void board_backlight_notice(const char* path, const void*, size_t) {
    if (!path) return;
    const std::string name = backlight_name(path);
    if (name.empty()) return;
    const std::string devpath = "/devices/platform/backlight/backlight/" + name;
    board_uevent_send("change", devpath.c_str(), {"SUBSYSTEM=backlight", "SOURCE=sysfs"});
}
