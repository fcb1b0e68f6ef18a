#include "fsmanage/fs_card.h"

#include "board/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {
std::mutex g_CardMutex;
char g_Device[64] = "/dev/mmcblk0p1";

void set_defaults(fs_card_state* st) {
    memset(st, 0, sizeof *st);
    struct stat s;
    bool folder = board_stat("/mnt/sdcard", &s) == 0 && S_ISDIR(s.st_mode);
    st->present = folder ? 1 : 0;
    st->mounted = folder ? 1 : 0;
    snprintf(st->label, sizeof st->label, "TELQ");
    snprintf(st->fstype, sizeof st->fstype, "vfat");
    snprintf(st->device, sizeof st->device, "/dev/mmcblk0p1");
}

void apply_line(fs_card_state* st, const char* key, const char* value) {
    if (strcmp(key, "present") == 0) st->present = atoi(value) != 0;
    else if (strcmp(key, "mounted") == 0) st->mounted = atoi(value) != 0;
    else if (strcmp(key, "label") == 0) snprintf(st->label, sizeof st->label, "%s", value);
    else if (strcmp(key, "fstype") == 0) snprintf(st->fstype, sizeof st->fstype, "%s", value);
    else if (strcmp(key, "device") == 0) snprintf(st->device, sizeof st->device, "%s", value);
}
}  // namespace

int fs_card_get_state(fs_card_state* st) {
    set_defaults(st);
    FILE* f = board_fopen("/run/card", "r");
    if (!f) return 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        apply_line(st, line, eq + 1);
    }
    fclose(f);
    return 0;
}

int fs_card_set_state(const fs_card_state* st) {
    char text[256];
    int n = snprintf(text, sizeof text, "present=%d\nmounted=%d\nlabel=%s\nfstype=%s\ndevice=%s\n",
                     st->present, st->mounted, st->label, st->fstype, st->device);
    return board_write_file("/run/card", text, static_cast<size_t>(n), false) < 0 ? -1 : 0;
}

int fs_manage_sd_exist(void*) {
    fs_card_state st;
    fs_card_get_state(&st);
    return st.present;
}

int fs_sdcard_get_mount() {
    fs_card_state st;
    fs_card_get_state(&st);
    return st.present && st.mounted ? 1 : 0;
}

int fs_sdcard_filesys_type(void*) {
    fs_card_state st;
    fs_card_get_state(&st);
    return strcmp(st.fstype, "exfat") == 0 ? 1 : 0;
}

char* fs_sdcard_get_device() {
    fs_card_state st;
    fs_card_get_state(&st);
    std::lock_guard<std::mutex> lock(g_CardMutex);
    snprintf(g_Device, sizeof g_Device, "%s", st.device);
    return g_Device;
}
