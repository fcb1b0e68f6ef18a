#pragma once
// The program's shell. No command is ever handed to a real shell on the host: each command
// line is appended to run/shell.log under the sandbox root, and only the forms that touch
// files or the clock are carried out in-process, with their paths mapped under the root:
//   echo X > PATH, echo X >> PATH (alone, with a trailing &, or inside "( ... ) &"),
//   cp [-a|-f] SRC DST, rm [-f|-rf] PATH..., sync, /bin/sync, cat PATH and ls -1 PATTERN
//   (through board_popen), ls -1 DIR > FILE, blkid -L ... (answered by the card stand-in),
//   hwclock -w / -wu.
// A reboot in any spelling ends the process as a power cut would (board/power.h).
// Everything else is recorded and not run, nor are its redirections carried out.

#include <cstddef>
#include <cstdio>

// Like system(): 0 when the command succeeded (or was only recorded), non-zero on failure,
// -1 when it was refused.
int board_system(const char* cmd);

// Formats a command into a buffer of bufsize bytes, as the caller's own buffer would hold
// it, and runs it. A command that does not fit is refused (-1) rather than run cut short.
int board_system_fmt(size_t bufsize, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Like popen(cmd, "r"): a stream over what the command prints (cat, ls -1, blkid); an
// empty stream for commands that are only recorded. Null for any mode but "r".
FILE* board_popen(const char* cmd, const char* mode);
int board_pclose(FILE* stream);

// Answers the label probe "blkid -L DEVICE" with blkid's line for that device
// ('DEVICE: LABEL="..." UUID="..." TYPE="..."'): the card stand-in installs it. Returns 0,
// or -1 when the device is unknown (the stream is then empty).
// Test switch: a command line equal to cmd (leading and trailing blanks aside) is still
// recorded but fails (exit status 1) without being carried out, as a daemon that does not
// start would. A null cmd clears every such line.
void board_shell_fail(const char* cmd);

using board_blkid_fn = int (*)(const char* device, char* out, size_t size);
void board_set_blkid(board_blkid_fn fn);
