/*
 * Checks a network name and a passphrase, builds the configuration text in memory and writes it to
 * an owner-only file. hostapd_write_config runs both checks before it calls
 * wifi_write_private_file, because opening the file already empties it. The file step takes
 * finished text and checks none of its content, so its callers must do that first.
 */
#include "framework/wifi/HostapdConfig.h"

#include "board/files.h"
#include "board/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kSsidMax = 32;
constexpr size_t kPassMin = 8;
constexpr size_t kPassMax = 63;
constexpr size_t kPskHexLen = 64;

// Byte classes by value, not by the C locale, which the program may change.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
// The blank (0x20) counts as printable; bytes from 0x80 up do not, so UTF-8 letters are refused in
// a passphrase.
bool is_printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7e; }
bool is_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}


// One write may take only part of the text: if 120 of 300 bytes go out, the next call starts at
// byte 120 with 180 left. An interrupted call is repeated, while a result of zero counts as
// failure so that the loop cannot spin.
int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}
}  // namespace

bool wifi_ssid_ok(const std::string& ssid) {
    // The limit counts bytes, not characters: ten 3-byte UTF-8 characters take 30 bytes and fit,
    // eleven take 33 and do not.
    if (ssid.empty() || ssid.size() > kSsidMax) return false;
    return std::none_of(ssid.begin(), ssid.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

bool wifi_passphrase_ok(const std::string& passphrase) {
    auto all = [&](bool (*pred)(unsigned char)) {
        return std::all_of(passphrase.begin(), passphrase.end(),
                           [pred](char c) { return pred(static_cast<unsigned char>(c)); });
    };
    // Length 64 is decided first because the range check below would refuse it. A 64-character
    // text with a single non-hex character is therefore refused, though the same characters cut to
    // 63 could pass.
    if (passphrase.size() == kPskHexLen) return all(is_hex);
    if (passphrase.size() < kPassMin || passphrase.size() > kPassMax) return false;
    return all(is_printable_ascii);
}

int hostapd_write_config(const char* path, const std::string& ssid, const std::string& passphrase) {
    if (!wifi_ssid_ok(ssid)) {
        printf("hostapd: network name refused (1 to 32 bytes, no control characters)\n");
        return -1;
    }
    if (!wifi_passphrase_ok(passphrase)) {
        printf("hostapd: passphrase refused (8 to 63 printable characters or 64 hex digits)\n");
        return -1;
    }
    std::string text;
    text += "ctrl_interface=/tmp/hostapd\n";
    text += "interface=wlan0\n";
    text += "driver=nl80211\n";
    text += "ssid=" + ssid + "\n";
    text += "channel=6\n";
    text += "hw_mode=g\n";
    text += "ieee80211n=1\n";
    text += "ignore_broadcast_ssid=0\n";
    text += "wpa=2\n";
    text += "wpa_passphrase=" + passphrase + "\n";
    text += "rsn_pairwise=CCMP\n";

    return wifi_write_private_file(path, text);
}

int wifi_write_private_file(const char* path, const std::string& text) {
    // /tmp is shared: never follow a link planted there, and narrow a file left with wider
    // permissions before the secret goes into it.
    UniqueFd file(board_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    // The mode given to open applies only to a file it creates, so fchmod is what covers an
    // existing one. If fchmod fails, the file has already been emptied.
    if (file.get() < 0 || fchmod(file.get(), 0600) != 0) {
        printf("Couldn't open file named %s\n", path);
        return -1;
    }
    // After a failure here the file may hold only the first part of the text.
    if (write_all(file.get(), text) != 0) {
        printf("Couldn't write file named %s\n", path);
        return -1;
    }
    return 0;
}
