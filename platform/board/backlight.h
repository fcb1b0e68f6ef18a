#pragma once
// The LCD backlight's brightness files (/sys/class/backlight/NAME/brightness) on the host. On
// the board the kernel announces a brightness written through sysfs with a "change" uevent of
// the backlight device (SUBSYSTEM=backlight, SOURCE=sysfs), by which the program learns the
// screen's state; here a write to such a file sends that event to run/uevent.

#include <cstddef>

// Called by board_write_file after every successful write: acts only on a backlight's
// brightness file.
void board_backlight_notice(const char* path, const void* data, size_t len);
