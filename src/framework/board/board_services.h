#pragma once
// Small services for the board and its shell: sysfs attributes, backlight, the settings folder
// around a format, the decoder's mode, the preview layout, name and string helpers. Paths are
// device paths and commands go through the program's shell runner, so nothing acts on the host.

#include <cstddef>
#include <string>

// Reads at most n - 1 bytes of an attribute into buf and terminates them. 0, or -1 after
// printing the failure (buf is then left as it was).
int sysfs_read(const char* path, char* buf, int n);

// Writes the text, without terminator, to an existing attribute; failures are printed.
void sysfs_write(const char* path, const char* text);

// Backlight on (7) or off (0), written in the background by the shell. The shell's status.
int lcdBrightness(bool on);

// Copies /mnt/sdcard/Configs to /tmp before a format. 0.
int envBackup();
// Copies /tmp/Configs back onto the card after a format, then syncs. 0.
int envRestore();

// Runs a command through the shell runner. 1 for a null command, else its status.
int System(const char* cmd);
// 1 when the command printed anything, -1 when it printed nothing or could not start.
int runapp_result(const char* cmd);

// The TP2825 decoder's mode: 2 ("21", rear camera off), 1 ("27"), 3 ("F..."), -1 otherwise.
int check_tp2825_alive();

// 1 when the path exists and is a directory, else 0.
int isDirectory(const char* path);

// Hands the recorder's five preview windows to the display composer.
void set_display_cvr_window();

// Appends the n 3-byte licence-plate entries (each read up to its terminator, at most 3
// bytes) to out, a terminated text of out_size bytes, while the plate mark is on; the text
// is cut to fit.
void get_licenseplate_str(const char* plate, int n, char* out, size_t out_size);

// Names for debugging: the mode (0..8; null otherwise) and the event id ("UNKNOWN" for
// one outside the event list).
const char* get_mode_string(int mode);
const char* get_msgid_string(int id);

// Sort order of recordings, newest first: true when the base name of a (after its last
// "/" or "\\") is greater than that of b, byte by byte. Strict, so equal names give false.
bool strCompare(const std::string& a, const std::string& b);
