#pragma once
// What happens when the program cuts its own power. On the board a reboot or the power
// controller's switch-off ends everything; here the one function below writes a marker
// (run/reboot or run/poweroff under the sandbox root) and ends the process with status 0.
// Test binaries install a recorder in its place, so that a power-off never ends them.

using board_power_fn = void (*)(const char* kind);   // kind: "reboot" or "poweroff"

void board_power_lost(const char* kind);

// The same, ms of virtual time later, from a thread of its own (the controller's timed
// switch-off). Returns at once.
void board_power_lost_after(int ms, const char* kind);

// Replaces the default action; null restores it.
void board_set_power_recorder(board_power_fn fn);

// Runs at a clean end and before a power cut ends the process (the task queues are
// removed there). At most 8; later ones are ignored.
void board_at_exit(void (*fn)());
void board_run_exit_hooks();
