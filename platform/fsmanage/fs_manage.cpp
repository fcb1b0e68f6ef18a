/*
 * Mounts, unmounts and formats the SD card, sets its device name, and starts and stops the storage
 * that works on top of it. Card operations read the state, change a few fields and write it back
 * under g_StateMutex. The asynchronous mount and the format run as jobs on the fs_event thread and
 * answer through the caller's callback there. fs_manage_init needs the card mounted first; on the
 * way down, open files are released before the storage.
 */
#include "fsmanage/fs_manage.h"

#include "board/files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
constexpr const char* kCardFolder = "/mnt/sdcard";

std::mutex g_StateMutex;   // serialises the read-modify-write of the card's state
std::atomic<bool> g_Debug{false};
// Set from the moment a format is requested, so a mount already answers FS_MOUNT_FORMATTING while
// the job still waits in the queue.
std::atomic<bool> g_Formatting{false};

void debug(const char* text, const char* arg = "") {
    if (g_Debug.load()) printf("fs_manage: %s%s\n", text, arg);
}

bool usable_type(const char* type) {
    return strcmp(type, "vfat") == 0 || strcmp(type, "msdos") == 0 || strcmp(type, "fat") == 0;
}

// Empties a folder of the card: files and links removed, sub-folders emptied and removed.
int empty_folder(const std::string& dir) {
    DIR* d = board_opendir(dir.c_str());
    if (!d) return -1;
    // Names are collected and the folder closed before anything is removed, so deletions cannot
    // disturb readdir and deep trees hold no chain of open folders.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    int rc = 0;
    for (const std::string& n : names) {
        std::string p = dir + "/" + n;
        struct stat st;
        // The link itself is examined, so a link to a folder is unlinked and its target is not
        // entered.
        if (board_lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (empty_folder(p) != 0 || board_rmdir(p.c_str()) != 0) rc = -1;
        } else if (board_unlink(p.c_str()) != 0) {
            rc = -1;
        }
    }
    return rc;
}

int format_card() {
    bool restart = fs_storage_ready();
    if (restart) {
        // Files come first because closing them out still reports their sizes to the storage
        // through fs_storage_file_closed.
        fs_file_release_all();
        fs_storage_release();
    }
    int rc;
    {
        std::lock_guard<std::mutex> lock(g_StateMutex);
        fs_card_state st;
        if (fs_card_get_state(&st) != 0 || !st.present) return -1;
        st.formatting = 1;
        fs_card_set_state(&st);
        rc = empty_folder(kCardFolder);
        // A fresh FAT volume with the recorder's own label, mounted again.
        snprintf(st.label, sizeof st.label, "TELQ");
        snprintf(st.fstype, sizeof st.fstype, "vfat");
        // Without an image, fs_card_probe answers from the label and type set above.
        st.image[0] = '\0';
        st.formatting = 0;
        st.mounted = 1;
        if (fs_card_set_state(&st) != 0) rc = -1;
    }
    // After a failed format the storage stays released.
    if (restart && rc == 0) rc = fs_storage_init();
    return rc;
}
}  // namespace

int fs_manage_sdcard_mount_direct() {
    std::lock_guard<std::mutex> lock(g_StateMutex);
    fs_card_state st;
    if (fs_card_get_state(&st) != 0 || !st.present) return FS_MOUNT_FAIL;
    // Tested before mounted, since a card being formatted may still be marked as mounted.
    if (st.formatting || g_Formatting.load()) return FS_MOUNT_FORMATTING;
    if (st.mounted) return FS_MOUNT_OK;
    char type[32] = "";
    if (fs_card_probe(nullptr, 0, type, sizeof type, nullptr, 0) != 0) return FS_MOUNT_FAIL;
    if (strcmp(type, "exfat") == 0) return FS_MOUNT_FAIL;   // needs the exFAT module first
    if (!usable_type(type)) return FS_MOUNT_NOTFIT;
    st.mounted = 1;
    if (fs_card_set_state(&st) != 0) return FS_MOUNT_FAIL;
    debug("mounted ", st.device);
    return FS_MOUNT_OK;
}

int fs_manage_sdcard_mount(void (*callback)(int result)) {
    fs_event_run([callback] {
        int result = fs_manage_sdcard_mount_direct();
        if (callback) callback(result);
    });
    return 0;
}

int fs_manage_sdcard_unmount() {
    std::lock_guard<std::mutex> lock(g_StateMutex);
    fs_card_state st;
    if (fs_card_get_state(&st) != 0 || !st.present || !st.mounted) return -1;
    // Open files are not closed here; a later write-out to the card finds it unmounted and fails
    // with EIO.
    st.mounted = 0;
    return fs_card_set_state(&st);
}

int fs_manage_format_sdcard(void (*callback)(void* user, int result), void* user, int argument) {
    (void)argument;
    if (g_Formatting.exchange(true)) return -1;
    fs_event_run([callback, user] {
        int result = format_card();
        // Cleared before the callback, so the callback can already mount the card or request
        // another format.
        g_Formatting.store(false);
        debug(result == 0 ? "format done" : "format failed");
        if (callback) callback(user, result);
    });
    return 0;
}

int fs_manage_set_device(const char* devname) {
    if (!devname) return -1;
    // "mmcblk0p1" and "/dev/mmcblk0p1" both end up as "/dev/mmcblk0p1". With at most 40 characters
    // in the name, prefix and terminator included, 46 of the 64 bytes in device are used.
    const char* name = strncmp(devname, "/dev/", 5) == 0 ? devname + 5 : devname;
    size_t len = strlen(name);
    if (len == 0 || len > 40) return -1;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!isalnum(c) && c != '_' && c != '-') return -1;
    }
    std::lock_guard<std::mutex> lock(g_StateMutex);
    fs_card_state st;
    if (fs_card_get_state(&st) != 0) return -1;
    snprintf(st.device, sizeof st.device, "/dev/%s", name);
    return fs_card_set_state(&st);
}

int fs_manage_init(int, int) {
    if (!fs_sdcard_get_mount()) return -1;
    int rc = fs_storage_init();
    debug(rc == 0 ? "init" : "init failed");
    return rc;
}

int fs_manage_deinit(int) {
    fs_file_release_all();
    fs_storage_release();
    debug("deinit");
    return 0;
}

void fs_vexmora_debug_msg_on(int on) { g_Debug.store(on != 0); }

int fs_manage_blocknotify(int prev_num, int later_num, const char* filename) {
    if (g_Debug.load()) printf("fs_manage: block %d -> %d %s\n", prev_num, later_num, filename ? filename : "");
    return 0;
}
