#pragma once
// Finding, stopping and running the access point's outside programs (hostapd, dnsmasq,
// wpa_supplicant). Processes are looked up by program name in /proc; commands go through
// the program's shell runner (board/shell.h), which on the host records them and runs
// nothing, so no host process is ever started or signalled from here.
// The calls block their caller: KillByName waits up to 5 seconds for the process to end.

#include <string>

// The id of the first process (lowest id) whose program is `name`: the base name of its
// program path equals `name`, or the whole path does when `name` holds a '/'. -1 when none
// (and "Can't open /proc" when the process list cannot be read).
int GetPidByName(const std::string& name);

// Sends the terminate signal to the process found by GetPidByName and waits for it to go,
// repeating the signal every 50 ms for up to 5 seconds. 1 when it ended, 0 when there was
// none or it stayed.
int KillByName(const std::string& name);

// Runs one shell command and waits for it. 1 for a null command, -1 when it could not be
// run, otherwise its wait status (0 for a command the host only records).
int Execute(const char* cmd);
