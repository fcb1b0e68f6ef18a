#pragma once
// Mounts of the program. The host mounts nothing: a mount is recorded in run/shell.log as
// the shell command it amounts to ("mount -t TYPE SOURCE TARGET") and answers 0, as a
// recorded command does. Tests can make mounts fail.

// Like mount(2). 0 (errno as it was), or -1 with the error number board_mount_fail set.
int board_mount(const char* source, const char* target, const char* fstype, unsigned long flags,
                const void* data);

// Test switch: every following mount fails with errno err; 0 lets them succeed again.
void board_mount_fail(int err);
