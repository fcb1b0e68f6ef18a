/*
 * Simulates the board's memory card from a text file of key=value lines, /run/card, whose content
 * is not cached between calls. fs_card_get_state fills in defaults and lays the file's lines over
 * them. fs_card_probe then tells label, type and UUID, either from that state or by running the
 * host's blkid on a named image; the mount call, the generated mounts table and the blkid answer
 * rest on it. Mounting changes only the mounted flag in the file. A static object hooks the blkid
 * answer and the file attribute requests into the board layer at load time.
 */
#include "fsmanage/fs_card.h"

#include "board/devreq.h"
#include "board/files.h"
#include "board/unique_fd.h"
#include "board/root.h"
#include "board/shell.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Guards g_Device alone; the card state is read from its file into local variables.
std::mutex g_CardMutex;
char g_Device[64] = "/dev/mmcblk0p1";

constexpr const char* kCardFolder = "/mnt/sdcard";
constexpr const char* kDefaultUuid = "1A2B-3C4D";


void set_defaults(fs_card_state* st) {
    memset(st, 0, sizeof *st);
    struct stat s;
    // With no state file to say otherwise, the card counts as inserted and mounted when its folder
    // exists.
    bool folder = board_stat(kCardFolder, &s) == 0 && S_ISDIR(s.st_mode);
    st->present = folder ? 1 : 0;
    st->mounted = folder ? 1 : 0;
    snprintf(st->label, sizeof st->label, "TELQ");
    snprintf(st->fstype, sizeof st->fstype, "vfat");
    snprintf(st->device, sizeof st->device, "/dev/mmcblk0p1");
}

void apply_line(fs_card_state* st, const char* key, const char* value) {
    // Text that is not a number counts as 0, long strings are cut to their field, and an unknown
    // key is ignored.
    if (strcmp(key, "present") == 0) st->present = atoi(value) != 0;
    else if (strcmp(key, "mounted") == 0) st->mounted = atoi(value) != 0;
    else if (strcmp(key, "label") == 0) snprintf(st->label, sizeof st->label, "%s", value);
    else if (strcmp(key, "fstype") == 0) snprintf(st->fstype, sizeof st->fstype, "%s", value);
    else if (strcmp(key, "device") == 0) snprintf(st->device, sizeof st->device, "%s", value);
    else if (strcmp(key, "formatting") == 0) st->formatting = atoi(value) != 0;
    else if (strcmp(key, "size_mib") == 0) st->size_mib = atoll(value) > 0 ? atoll(value) : 0;
    else if (strcmp(key, "image") == 0) snprintf(st->image, sizeof st->image, "%s", value);
    else if (strcmp(key, "readonly") == 0) st->readonly = atoi(value) != 0;
}

// The host's blkid; only this program is ever run by the card stand-in.
const char* blkid_program() {
    // Full paths, because posix_spawn does not search PATH.
    static const char* const kCandidates[] = {"/sbin/blkid", "/usr/sbin/blkid"};
    for (const char* p : kCandidates)
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

// Value of KEY=value in blkid's export output, "" when absent.
std::string export_value(const std::string& out, const char* key) {
    std::string want = std::string(key) + "=";
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        // The match is made only at a line start and includes the = sign, so TYPE does not hit
        // PTTYPE= and LABEL does not hit LABEL_FATBOOT=.
        if (out.compare(pos, want.size(), want) == 0) return out.substr(pos + want.size(), end - pos - want.size());
        pos = end + 1;
    }
    return std::string();
}

// Runs "blkid -p -o export IMAGE" without a shell and returns what it printed. -p probes
// the image itself, so blkid neither reads nor writes its cache outside the root.
int run_blkid_on(const char* image_devpath, std::string* out) {
    char mapped[PATH_MAX];
    // The child opens the file itself, so it needs the mapped path rather than the board's.
    if (board_map(image_devpath, mapped, sizeof mapped) != 0) return -1;
    if (access(mapped, R_OK) != 0) return -1;
    const char* prog = blkid_program();
    if (!prog) return -1;

    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 below gives it the
    // write end as its stdout, without that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    UniqueFd rd(fds[0]), wr(fds[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, wr.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(prog), const_cast<char*>("-p"), const_cast<char*>("-o"),
                    const_cast<char*>("export"), mapped, nullptr};
    char* envp[] = {const_cast<char*>("LC_ALL=C"), const_cast<char*>("BLKID_CONF=/dev/null"),
                    const_cast<char*>("BLKID_FILE=/dev/null"), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, prog, &fa, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go before the read loop, or read would never return 0 after
    // blkid ends and the loop would hang.
    wr.reset();
    if (rc != 0) return -1;

    char buf[1024];
    ssize_t n;
    while ((n = read(rd.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > 16384) break;   // a probe line is short; never grow without bound
    }
    // Closed before waiting: after the size limit stops the loop, blkid could be blocked on a full
    // pipe, and this makes its write fail so that waitpid can return.
    rd.reset();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // blkid exits 2 when it finds no file system: that is an answer (no type), not a failure.
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2) ? 0 : -1;
}

void copy_out(char* dst, size_t size, const std::string& src) {
    // A null or zero-sized target means the caller does not want that value.
    if (dst && size) snprintf(dst, size, "%s", src.c_str());
}

// FAT attributes of a file on the card (the hidden bit for dot names, as a host has no
// attribute byte of its own).
int fat_attr_ioctl(int fd, const char* devpath, unsigned long request, void* arg) {
    if (request != FS_FAT_IOCTL_GET_ATTRIBUTES || !arg) {
        errno = ENOTTY;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    uint32_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= 0x10;
    if (!(st.st_mode & S_IWUSR)) attr |= 0x01;
    // The hidden bit comes from the path, as fstat gives no name. A dot file without owner write
    // permission gets 0x02 | 0x01 = 0x03.
    const char* name = strrchr(devpath, '/');
    if (name && name[1] == '.') attr |= 0x02;
    memcpy(arg, &attr, sizeof attr);
    return 0;
}

// The shell runner asks this for "blkid -L ...", and the device-request seam for the card's
// file attributes, once the library is loaded.
struct ProbeInstaller {
    ProbeInstaller() {
        board_set_blkid(fs_card_blkid);
        board_register_device("/mnt/sdcard/*", fat_attr_ioctl);
    }
};
ProbeInstaller g_ProbeInstaller;
}  // namespace

int fs_card_get_state(fs_card_state* st) {
    set_defaults(st);
    FILE* f = board_fopen("/run/card", "r");
    // st already holds the defaults here, which callers that ignore the result depend on. A file
    // that cannot be opened is an error only when no board root is set.
    if (!f) return board_root()[0] ? 0 : -1;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        // Splits at the first = sign, so a value may contain more of them.
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        apply_line(st, line, eq + 1);
    }
    fclose(f);
    return 0;
}

int fs_card_set_state(const fs_card_state* st) {
    char text[640];
    int n = snprintf(text, sizeof text,
                     "present=%d\nmounted=%d\nreadonly=%d\nlabel=%s\nfstype=%s\ndevice=%s\n"
                     "formatting=%d\nsize_mib=%lld\nimage=%s\n",
                     st->present, st->mounted, st->readonly, st->label, st->fstype, st->device,
                     st->formatting, st->size_mib, st->image);
    // A cut text is not written, since it would lose the last keys, image first of all.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return -1;
    return board_write_file("/run/card", text, static_cast<size_t>(n), false) < 0 ? -1 : 0;
}

int fs_card_probe(char* label, size_t label_size, char* type, size_t type_size, char* uuid,
                  size_t uuid_size) {
    fs_card_state st;
    if (fs_card_get_state(&st) != 0 || !st.present) return -1;
    // Without an image, the state's own label and fstype are the answer. With one, they are
    // ignored and blkid's findings count.
    if (st.image[0] == '\0') {
        copy_out(label, label_size, st.label);
        copy_out(type, type_size, st.fstype);
        copy_out(uuid, uuid_size, st.fstype[0] ? kDefaultUuid : "");
        return 0;
    }
    std::string out;
    if (run_blkid_on(st.image, &out) != 0) return -1;
    copy_out(label, label_size, export_value(out, "LABEL"));
    copy_out(type, type_size, export_value(out, "TYPE"));
    copy_out(uuid, uuid_size, export_value(out, "UUID"));
    return 0;
}

int fs_card_blkid(const char* device, char* out, size_t size) {
    if (!device || !out || size == 0) return -1;
    out[0] = '\0';
    fs_card_state st;
    if (fs_card_get_state(&st) != 0 || !st.present || strcmp(device, st.device) != 0) return -1;
    char label[64], type[32], uuid[64];
    if (fs_card_probe(label, sizeof label, type, sizeof type, uuid, sizeof uuid) != 0) return -1;
    if (type[0] == '\0') return -1;   // blkid prints nothing for a device without a file system
    // The default state gives /dev/mmcblk0p1: LABEL="TELQ" UUID="1A2B-3C4D" TYPE="vfat"; an empty
    // label drops the LABEL part.
    int n = label[0] ? snprintf(out, size, "%s: LABEL=\"%s\" UUID=\"%s\" TYPE=\"%s\"\n", device, label, uuid, type)
                     : snprintf(out, size, "%s: UUID=\"%s\" TYPE=\"%s\"\n", device, uuid, type);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

int fs_card_statfs(const char* path, struct statfs* st) {
    fs_card_state cs;
    if (fs_card_get_state(&cs) != 0 || !cs.present || !cs.mounted) {
        errno = ENODEV;
        return -1;
    }
    if (board_statfs(path, st) != 0) return -1;
    if (cs.size_mib > 0) {
        constexpr long long kBlock = 4096;
        // One MiB is 256 blocks of 4096 bytes, so a size_mib of 1024 gives 262144 blocks.
        long long blocks = cs.size_mib * (1024 * 1024 / kBlock);
        long long host_free = static_cast<long long>(st->f_bavail) * static_cast<long long>(st->f_bsize) / kBlock;
        // Free space is the host's, but capped at the card's whole size, so f_bfree cannot exceed
        // f_blocks.
        long long free_blocks = host_free < blocks ? host_free : blocks;
        st->f_bsize = kBlock;
        st->f_frsize = kBlock;
        st->f_blocks = static_cast<fsblkcnt_t>(blocks);
        st->f_bfree = static_cast<fsblkcnt_t>(free_blocks);
        st->f_bavail = static_cast<fsblkcnt_t>(free_blocks);
    }
    return 0;
}

int fs_card_mount(const char* device, const char* target, const char* type, unsigned long flags) {
    (void)flags;
    fs_card_state st;
    if (!device || !target || !type || fs_card_get_state(&st) != 0 || !st.present || strcmp(device, st.device) != 0) {
        errno = ENODEV;
        return -1;
    }
    char found[32] = "";
    // The type asked for must equal the one probed, so mounting an exfat card as vfat fails with
    // EINVAL, as does any other target folder.
    if (strcmp(target, kCardFolder) != 0 || fs_card_probe(nullptr, 0, found, sizeof found, nullptr, 0) != 0 ||
        strcmp(found, type) != 0) {
        errno = EINVAL;
        return -1;
    }
    st.mounted = 1;
    return fs_card_set_state(&st);
}

FILE* fs_card_open_mounts() {
    if (FILE* f = board_fopen("/proc/mounts", "r")) return f;
    // An in-memory file: nothing is written outside the root.
    int fd = memfd_create("mounts", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    // Once this succeeds the stream owns the descriptor, so close is needed only if fdopen fails.
    FILE* f = fdopen(fd, "w+");
    if (!f) {
        close(fd);
        return nullptr;
    }
    fs_card_state st;
    // An absent or unmounted card gives an empty table, not a null stream.
    if (fs_card_get_state(&st) == 0 && st.present && st.mounted) {
        char type[32] = "";
        if (fs_card_probe(nullptr, 0, type, sizeof type, nullptr, 0) != 0 || type[0] == '\0')
            snprintf(type, sizeof type, "vfat");
        fprintf(f, "%s %s %s %s,noatime 0 0\n", st.device, kCardFolder, type, st.readonly ? "ro" : "rw");
    }
    // Flushes the line and goes back to the start, so the caller reads from the top.
    rewind(f);
    return f;
}

long long fs_card_size_bytes() {
    struct statfs st;
    // 0 stands for a missing or unmounted card as well as for a failed query.
    if (fs_card_statfs(kCardFolder, &st) != 0) return 0;
    return static_cast<long long>(st.f_blocks) * static_cast<long long>(st.f_bsize);
}

int fs_manage_sd_exist(void*) {
    fs_card_state st;
    fs_card_get_state(&st);
    return st.present;
}

int fs_sdcard_get_mount() {
    fs_card_state st;
    fs_card_get_state(&st);
    // The file can say mounted=1 with present=0, so both flags are tested.
    return st.present && st.mounted ? 1 : 0;
}

int fs_sdcard_filesys_type(void*) {
    char type[32] = "";
    // A result of 0 means a type other than exfat, and also a failed probe.
    if (fs_card_probe(nullptr, 0, type, sizeof type, nullptr, 0) != 0) return 0;
    return strcmp(type, "exfat") == 0 ? 1 : 0;
}

char* fs_sdcard_get_device() {
    fs_card_state st;
    fs_card_get_state(&st);
    std::lock_guard<std::mutex> lock(g_CardMutex);
    // The returned pointer stays valid, but each call rewrites the text behind it.
    snprintf(g_Device, sizeof g_Device, "%s", st.device);
    return g_Device;
}
