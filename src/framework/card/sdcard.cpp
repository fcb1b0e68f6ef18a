/*
 * Mounts the card and decides what the user interface must hear about it: a pending reformat, an
 * update image, a foreign label or an exFAT card. MountSdcard leads, using the firmware listing
 * and the label probe, and records its outcome in Environment and in g_FlagFormat, which lasts
 * from mount to mount until it is reset. The other functions answer separate questions from the
 * mount table, a file's attributes or the storage table.
 */
#include "framework/card/sdcard.h"

#include "board/devreq.h"
#include "board/files.h"
#include "board/shell.h"
#include "framework/api/api_types.h"
#include "framework/base/Task.h"
#include "framework/card/firmware.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_manage.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/tools/SdCard";
constexpr const char* kModel = "TELQ";
constexpr size_t kProbeRead = 200;
constexpr size_t kPieceMax = 19;

// Set once a format was asked for or an image found; later mounts skip the label test.
std::atomic<bool> g_FlagFormat{false};

// Statuses of Environment::g_firstMountSdcard_status.
enum {
    kStatusExfatUnmounted = 1,
    kStatusReformat = 2,
    kStatusFirmware = 3,
    kStatusMounted = 6,
};

void notify_gui(int msg) {
    CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, static_cast<intptr_t>(msg), 0, 0, 0);
}

// A device path that may be quoted into the probe's command line: absolute, plain
// characters only, never climbing.
bool plain_device(const char* device) {
    // The length limit also keeps the finished probe command well within its 128-byte buffer.
    if (!device || device[0] != '/' || strlen(device) > 64 || strstr(device, "..")) return false;
    for (const char* p = device; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '/' && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

// The value of an entry NAME="value" of the probe's line, where NAME starts the line or
// follows a blank (so LABEL_FATBOOT= and SEC_TYPE= are other entries), cut to 19
// characters; false when absent.
bool entry(const std::string& line, const char* name, std::string* value) {
    std::string key = std::string(name) + "=\"";
    for (size_t p = line.find(key); p != std::string::npos; p = line.find(key, p + 1)) {
        // In SEC_TYPE="msdos" TYPE="vfat", a search for TYPE first hits at 4, after an underscore,
        // and is skipped; the second hit follows a blank and gives vfat.
        if (p != 0 && line[p - 1] != ' ' && line[p - 1] != '\t') continue;
        size_t start = p + key.size();
        size_t end = line.find('"', start);
        // The probe text is cut at 200 characters, which may remove the closing quote; the value
        // then runs to the end of the text.
        if (end == std::string::npos) end = line.size();
        *value = line.substr(start, std::min(end - start, kPieceMax));
        return true;
    }
    return false;
}

// The mount-table line of a device: its mount folder and options.
bool find_mount(const char* device, std::string* dir, std::string* options) {
    FILE* f = fs_card_open_mounts();
    if (!f) return false;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        // Each buffer is one byte larger than the width in the sscanf format, leaving room for the
        // terminator; change both together.
        char dev[256], mnt[256], type[64], opts[256];
        if (sscanf(line, "%255s %255s %63s %255s", dev, mnt, type, opts) != 4) continue;
        if (strcmp(dev, device) != 0) continue;
        *dir = mnt;
        *options = opts;
        found = true;
    }
    fclose(f);
    return found;
}
}  // namespace

int MountSdcard() {
    int result = fs_manage_sdcard_mount_direct();
    char* device = fs_sdcard_get_device();
    switch (result) {
    case 0:
        DBG_INFO(kPath, "Result: %d SD_SUCCESS", result);
        // The reformat request is read from the NAND settings, so they are loaded afresh before
        // the test.
        loadNandConfig();
        // The order sets the priority. A pending reformat returns before the image and label
        // tests, so its status is not overwritten by the later ones.
        if (getNandConfig()->exfatFormat) {
            g_FlagFormat = true;
            Environment::m_FlagFormat = true;
            Environment::g_firstMountSdcard_status = kStatusReformat;
            notify_gui(MSG_FS_AUTO_FORMAT_VFAT);
            return result;
        }
        // Returning here keeps the firmware status. The flag also spares the card the label test
        // on later mounts.
        if (checkFirmwareFile()) {
            g_FlagFormat = true;
            Environment::g_firstMountSdcard_status = kStatusFirmware;
            return result;
        }
        // A foreign label is reported once, as the flag then blocks the test until
        // resetMountSdcardFlag. The card stays mounted, and the status still becomes
        // kStatusMounted.
        if (!g_FlagFormat && check_DeferenseSDName(device) == 1) {
            g_FlagFormat = true;
            Environment::m_FlagFormat = true;
            notify_gui(MSG_FS_SYSTEM_NOSAME_SDCARD);
        }
        Environment::g_firstMountSdcard_status = kStatusMounted;
        return result;
    case 1:
        DBG_ERROR(kPath, "Result: %d SD_NOTFIT", result);
        return result;
    case -1:
        DBG_ERROR(kPath, "Result: %d SD_MOUNT_FAIL", result);
        // The mount failed, so the probe is asked whether the card is exFAT; a null device is
        // refused by the probe and gives no notice.
        if (check_DeferenseSDName(device) == 2) {
            Environment::g_firstMountSdcard_status = kStatusExfatUnmounted;
            notify_gui(MSG_FS_SYSTEM_EXFAT_SDCARD_FIND);
        }
        return result;
    case -3:
        DBG_ERROR(kPath, "Result: %d SD_FORMATTING ...", result);
        return result;
    default:
        DBG_ERROR(kPath, "Result: %d SD_ERROR ...", result);
        return result;
    }
}

void resetMountSdcardFlag() { g_FlagFormat = false; }

// Gives 0 for a vfat card labelled with the model name, 1 for vfat with another label or none, 2
// for exfat, and -1 when the probe fails or reports another type.
int check_DeferenseSDName(char* device) {
    if (!plain_device(device)) return -1;
    char cmd[128];
    snprintf(cmd, sizeof cmd, "blkid -L \"%s\"", device);
    FILE* f = board_popen(cmd, "r");
    if (!f) return -1;
    char msg[kProbeRead + 1] = "";
    size_t n = fread(msg, 1, kProbeRead, f);
    msg[n] = '\0';
    board_pclose(f);
    if (n > 0) printf("blkid msg = %s\r\n", msg);

    std::string line = msg;
    std::string label, type;
    // The placeholder differs from the model name, so an unlabelled vfat card counts as foreign.
    if (!entry(line, "LABEL", &label)) label = "noLabelName";
    entry(line, "TYPE", &type);
    printf("SDNAME = %s\r\n", label.c_str());
    printf("SYSMODEL = %s\r\n", kModel);
    printf("szTypeFt = %s\r\n", type.c_str());
    if (type == "exfat") return 2;
    if (type == "vfat") return label == kModel ? 0 : 1;
    printf("mmc error !!!\n");
    return -1;
}

// Gives 0 when an option of the device's mount starts with "rw", else -1. "ro" is only logged, so
// a read-only mount and a device that is not mounted give the same result.
int isReadOnly(const char* device) {
    std::string dir, options;
    if (!device || !find_mount(device, &dir, &options)) return -1;
    DBG_INFO(kPath, "opt: %s", options.c_str());
    int result = -1;
    size_t start = 0;
    // Walks the comma-separated options: for "rw,nosuid" the pieces are "rw" from 0 and "nosuid"
    // from 3, after which no comma is left and the loop ends.
    while (start <= options.size()) {
        size_t end = options.find(',', start);
        std::string opt = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (opt.compare(0, 2, "ro") == 0) DBG_INFO(kPath, "RO");
        if (opt.compare(0, 2, "rw") == 0) {
            DBG_INFO(kPath, "RW");
            result = 0;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

void checkExfat() {
    if (!fs_manage_sd_exist(nullptr) || fs_sdcard_filesys_type(nullptr) != 1) return;
    // The kernel module has to be in place before the mount below. The status is ignored, since
    // insmod also fails when the module is already loaded.
    board_system("insmod /vexmora/bin/libs/exfat.ko");
    if (fs_card_mount(fs_sdcard_get_device(), "/mnt/sdcard", "exfat", MS_NOSUID | MS_NOATIME) != 0)
        DBG_ERROR(kPath, "mount exfat fail, errno = %d", errno);
}

int isHidden(const char* path) {
    if (!path) return 0;
    int fd = board_open(path, O_RDONLY);
    if (fd < 0) {
        DBG_ERROR(kPath, "open filename = %s fail, errno = %d", path, errno);
        return 0;
    }
    uint32_t attr = 0;
    int rc = board_ioctl(fd, FS_FAT_IOCTL_GET_ATTRIBUTES, &attr);
    close(fd);
    // Bit 0x02 is the FAT hidden attribute, so 0x22 (archive and hidden) gives 1. On a file system
    // that refuses the request the file counts as not hidden.
    return rc == 0 && (attr & 0x02) ? 1 : 0;
}

int Mkdir(const char* dir, unsigned mode) {
    if (!dir) return -1;
    std::string path = dir;
    if (path.empty() || path.size() > 255) return -1;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Creates the levels from the top down: "/a/b" is cut at 2 into "/a" and at 4 into the whole
    // path. Starting at 1 keeps the leading slash from producing an empty name. Levels already
    // made stay when a deeper one fails.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        struct stat st;
        if (board_stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return -1;
            continue;
        }
        // EEXIST is accepted because someone else may create the folder between the stat and this
        // call.
        if (board_mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int get_mount_point(const char* device, char* out, int len) {
    std::string dir, options;
    if (!device || !out || len <= 0 || !find_mount(device, &dir, &options)) return -1;
    // A folder name longer than the caller's buffer is cut, and the result is still 0.
    snprintf(out, static_cast<size_t>(len), "%s", dir.c_str());
    printf("%s %s\n", device, out);
    return 0;
}

void allFolderFileCount() {
    SDFileNum* found = getNowFolderCountConfig();
    // The three lists share one index with fs_storage_tbl, so their order must match that table's.
    // The pointers lead into the shared settings record, which is updated in place.
    int32_t* counts[] = {&found->drive, &found->motion, &found->timelapse, &found->event, &found->camcoder, &found->keep};
    const char* names[] = {"drive", "motion", "timelapse", "event", "camcoder", "keep"};
    for (int i = 0; i < 6; ++i) {
        // The index is tested before the table is touched; a folder beyond the table or without a
        // list counts as 0.
        const file_list* list = i < storage_path_num ? fs_storage_tbl[i].filelist : nullptr;
        *counts[i] = list ? list->filenum : 0;
        printf("now %s file count : %d\n", names[i], *counts[i]);
    }
}
