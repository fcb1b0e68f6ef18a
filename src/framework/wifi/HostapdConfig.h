#pragma once
// The access point's hostapd configuration: eleven fixed lines carrying the network name and
// the passphrase. Both come from outside (the name suffix from the card, the passphrase from
// the phone), so they are checked before anything is written: a line end or another control
// character would let them add directives of their own. The file holds the passphrase in
// clear, as hostapd needs it, so it is readable by its owner only (mode 0600).

#include <string>

// A network name hostapd takes: 1 to 32 bytes, no control character.
bool wifi_ssid_ok(const std::string& ssid);

// A WPA passphrase: 8 to 63 printable ASCII characters, or a key of 64 hexadecimal digits.
bool wifi_passphrase_ok(const std::string& passphrase);

// Writes the configuration to a device path (truncating; "/tmp/hostapd.conf" for the access
// point). -1 when a value is refused (the file is left as it was) or the file cannot be
// written ("Couldn't open file named PATH"); 0 when written.
int hostapd_write_config(const char* path, const std::string& ssid, const std::string& passphrase);

// Writes a configuration that holds a secret to a device path: truncated, readable by its
// owner only (mode 0600, also for a file left with wider rights), never through a link.
// 0, or -1 after "Couldn't open file named PATH" (or "Couldn't write").
int wifi_write_private_file(const char* path, const std::string& text);
