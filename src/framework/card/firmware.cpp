/*
 * Looks for an update image in the card's root, either by a quick shell listing or by a full check
 * of name, lock and header. The full check goes from the cheap tests to the costly one: it picks
 * one candidate from the sorted folder, tests its name and the driver's lock, and only then opens
 * the file. versionCheck stands apart and works on numbers alone.
 */
#include "framework/card/firmware.h"

#include "board/files.h"
#include "board/unique_fd.h"
#include "board/shell.h"
#include "framework/board/board_services.h"
#include "framework/helper/Debug.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* kPath = "vexmora/tools/Firmware";
constexpr const char* kCard = "/mnt/sdcard";
constexpr const char* kPrefix = "TELQ_";
constexpr const char* kUpdateLock = "/sys/bus/platform/drivers/vexmora/vexmora.21/nodelete";
constexpr size_t kPathSize = 64;       // the caller's buffer
constexpr size_t kNameMax = 63;
constexpr size_t kHeaderRead = 512;


// The fourth "_"-separated piece of a name, "" when it has fewer.
std::string fourth_piece(const std::string& name) {
    // Steps past three underscores: "TELQ_1_2_KO.img" leaves start behind the third one, which
    // gives "KO.img".
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t p = name.find('_', start);
        if (p == std::string::npos) return std::string();
        start = p + 1;
    }
    size_t end = name.find('_', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool update_locked() {
    char text[16] = "";
    // An attribute that cannot be read counts as unlocked. atoi stops at a trailing newline, so
    // "10\n" still compares equal to 10.
    if (sysfs_read(kUpdateLock, text, sizeof text) != 0) return false;
    return atoi(text) == 10;
}

int format_error(const char* path) {
    DBG_ERROR(kPath, "%s format error!", path);
    return 0;
}
}  // namespace

int checkFirmwareFile() {
    FILE* f = board_popen("ls -1 /mnt/sdcard/TELQ*.img", "r");
    if (!f) return 0;
    char list[201] = "";
    size_t n = fread(list, 1, sizeof list - 1, f);
    list[n] = '\0';
    board_pclose(f);
    printf("zoph update file list = %s\r\n", list);
    return n > 0 ? 1 : 0;
}

int CheckFirmware(char* path) {
    if (!path) return 0;
    DIR* d = board_opendir(kCard);
    if (!d) return 0;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order; sorting makes the choice the same for the same set of files.
    std::sort(names.begin(), names.end());

    std::string candidate;
    bool prefixed = false;
    for (const std::string& n : names) {
        printf("%s\r\n", n.c_str());
        // The first name containing the prefix ends the selection, and later ones are only
        // printed. Without such a name, candidate ends as the last entry and is refused below
        // because prefixed is still false.
        if (n == "." || n == ".." || prefixed) continue;
        candidate = n;
        prefixed = n.find(kPrefix) != std::string::npos;
    }
    printf("firmware update file name = %s\r\n", candidate.c_str());
    if (candidate.empty()) return 0;
    if (candidate.size() > kNameMax || fourth_piece(candidate) != "KO.img" || !prefixed) return 0;
    if (update_locked()) return 0;

    // A name too long for the caller's buffer would be cut into the name of another file.
    std::string full = std::string(kCard) + "/" + candidate;
    // "/mnt/sdcard/" takes 12 characters, so a name of 51 just fits with its terminator and one of
    // 52 is refused.
    if (full.size() >= kPathSize) {
        DBG_ERROR(kPath, "image name too long: %s", candidate.c_str());
        return 0;
    }
    // Written before the header is tested, so the caller's buffer may hold a path although the
    // result is 0.
    snprintf(path, kPathSize, "%s", full.c_str());
    DBG_INFO(kPath, "%s, %d: image_path: %s", __func__, __LINE__, path);

    UniqueFd fd(board_open(path, O_RDONLY));
    if (fd.get() < 0) {
        DBG_ERROR(kPath, "can not open %s", path);
        return format_error(path);
    }
    unsigned char header[kHeaderRead] = {};
    ssize_t got;
    do {
        got = read(fd.get(), header, sizeof header);
    } while (got < 0 && errno == EINTR);
    if (got < static_cast<ssize_t>(kHeaderRead)) DBG_ERROR(kPath, "read(%d: %d", static_cast<int>(got), static_cast<int>(kHeaderRead));
    if (got < 4 || memcmp(header, "RKFP", 4) != 0) {
        DBG_ERROR(kPath, "RKFP fw format error");
        return format_error(path);
    }
    return 1;
}

int versionCheck(int srcMajor, int srcMinior, int srcPath, int destMajor, int destMinior, int destPath) {
    // The first differing part decides: 1.4.9 against 1.5.0 gives 3 from the minor number, without
    // looking at the patch.
    if (srcMajor != destMajor) return srcMajor < destMajor ? 3 : -1;
    if (srcMinior != destMinior) return srcMinior < destMinior ? 3 : -1;
    return srcPath <= destPath ? 3 : -1;
}
