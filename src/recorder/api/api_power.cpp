// The facade's reboot and power-off, and its shell runner. On this host the board's runner
// carries commands out (or only records them) without a shell or a child process, and a
// reboot or power-off ends the run through the board's power-cut function.

#include "recorder/api/api_facade.h"

#include "board/files.h"
#include "board/power.h"
#include "board/shell.h"

#include <cstdio>
#include <unistd.h>

namespace {
constexpr const char* kFirmware = "/mnt/sdcard/Firmware.img";
constexpr size_t kOutputSize = 4096;
char kReboot[] = "busybox reboot";
char kPoweroff[] = "busybox poweroff";
}  // namespace

void api_power_reboot() {
    printf("reboot now\n");
    fflush(stdout);
    api_poweroff_deinit();
    // The runner ends the run here, as the board's reboot would.
    runapp(kReboot);
}

void api_power_shutdown() {
    printf("shutdown now\n");
    fflush(stdout);
    api_poweroff_deinit();
    // The runner only records a power-off: the supply goes here.
    runapp(kPoweroff);
    board_power_lost("poweroff");
}

void api_recovery() {
    api_stop_rec();
    parameter_recover();
    api_power_reboot();
}

int api_check_firmware() {
    if (board_access(kFirmware, F_OK) == 0) return 0;
    printf("Not found firmware: %s\n", kFirmware);
    return 1;
}

int runapp(char* cmd) { return system_fd_closexec(cmd); }

int system_fd_closexec(const char* command) {
    if (!command) return 1;
    return board_system(command);
}

int runapp_result(char* cmd) {
    FILE* out = board_popen(cmd, "r");
    if (!out) return -1;
    char buf[kOutputSize];
    const size_t n = fread(buf, 1, sizeof buf - 1, out);
    board_pclose(out);
    return n > 0 ? 1 : -1;
}
