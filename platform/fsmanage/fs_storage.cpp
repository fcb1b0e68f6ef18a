/*
 * Mirrors the folders named in fs_storage_tbl as in-memory file lists, oldest first, and deletes
 * old files to hold a folder within its percentage of the card. fs_storage_init needs a mounted
 * card and a filled table; it creates, scans and trims the folders. After that,
 * fs_storage_file_created adds a node with a reserved size, fs_storage_file_closed replaces the
 * reservation with the real size, and both use make_room to free space. The lists, the set of open
 * paths and the ready flag share one recursive mutex, so a thread that holds fs_storage_lock can
 * still call the functions here.
 */
#include "fsmanage/fs_storage.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/root.h"
#include "fsmanage/fs_card.h"
#include "fsmanage/fs_event.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

FS_STORAGE_PATH fs_storage_tbl[FS_STORAGE_TBL_MAX];
int STORAGE_PATH_NUM = 0;
int storage_path_num = 0;
int fs_current_filetype_tbl[FS_STORAGE_TBL_MAX];

namespace {
constexpr const char* kCardPrefix = "/mnt/sdcard/";

// Working copy of a table row made at start. Because path is copied, a row whose storage_path
// changes later no longer finds its Folder until the next start.
struct Folder {
    int row;                  // index into fs_storage_tbl
    std::string path;
    file_list* list;
};

std::recursive_mutex g_Mutex;
bool g_Ready = false;
std::vector<Folder> g_Folders;
// Not emptied by fs_storage_release, so a file still open across a restart of the manager stays
// protected from make_room and fs_storage_remove.
std::set<std::string> g_Writing;                       // paths open for writing
// Lists and nodes the manager dropped. They are freed only at the next start of the
// manager, so that a reader still walking them never touches freed memory.
std::vector<std::unique_ptr<file_list>> g_Lists;
std::vector<std::unique_ptr<file_node>> g_Nodes;
std::vector<std::unique_ptr<file_list>> g_OldLists;
std::vector<std::unique_ptr<file_node>> g_OldNodes;

// Holds the count within the table: 40 gives 16 and -3 gives 0, so loops over the rows cannot
// leave the array.
int row_count() { return std::max(0, std::min(storage_path_num, FS_STORAGE_TBL_MAX)); }

std::string parent_of(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p);
}

std::string name_of(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Time of a recording from its name ("YYYYMMDD-HHMMSS..."), local time; -1 otherwise.
time_t time_from_name(const char* name) {
    // The length test comes first because the fixed positions up to index 14 are read without
    // further checks.
    if (strlen(name) < 15 || name[8] != '-') return -1;
    for (int i = 0; i < 15; ++i)
        if (i != 8 && !isdigit(static_cast<unsigned char>(name[i]))) return -1;
    auto num = [name](int at, int len) {
        int v = 0;
        for (int i = 0; i < len; ++i) v = v * 10 + (name[at + i] - '0');
        return v;
    };
    struct tm tm = {};
    tm.tm_year = num(0, 4) - 1900;
    // struct tm counts months from 0 and years from 1900, so "03" at offset 4 becomes 2.
    tm.tm_mon = num(4, 2) - 1;
    tm.tm_mday = num(6, 2);
    tm.tm_hour = num(9, 2);
    tm.tm_min = num(11, 2);
    tm.tm_sec = num(13, 2);
    // A negative value lets mktime work out whether daylight saving applied at that local time.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The pointer goes into g_Folders, so it holds only while the mutex is held and the vector is not
// changed.
Folder* folder_of_dir(const std::string& dir) {
    for (Folder& f : g_Folders)
        if (f.path == dir) return &f;
    return nullptr;
}

// Row whose folder is the path itself or holds it directly.
int row_of_path(const char* path) {
    // Trailing slashes are dropped so that a folder given as "/mnt/sdcard/A/" matches a row stored
    // as "/mnt/sdcard/A". Rows themselves must be stored without a final slash, or nothing matches
    // them.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string dir = parent_of(p);
    for (int i = 0; i < row_count(); ++i) {
        const char* sp = fs_storage_tbl[i].storage_path;
        // The test for an empty storage_path matters because a bare file name has an empty parent,
        // which would otherwise equal an unused row. A file one level deeper, such as A/b/x for
        // row A, does not match. The first matching row wins.
        if (sp[0] && (p == sp || dir == sp)) return i;
    }
    return -1;
}

bool is_recording_row(int row) {
    FILETYPE t = fs_storage_tbl[row].filetype;
    return t == VIDEOFILE_TYPE || t == LOCKFILE_TYPE;
}

// Searches from the tail, so a file newer than the rest is placed without a walk. With times 10,
// 20 and 30, a node of 25 passes 30, stops at 20 and goes between them. Equal times are ordered by
// name, which keeps the order the same whatever order the directory returns.
void link_sorted(file_list* list, file_node* node) {
    file_node* after = list->file_tail;
    while (after && (after->time > node->time || (after->time == node->time && strcmp(after->name, node->name) > 0)))
        after = after->pre;
    node->pre = after;
    node->next = after ? after->next : list->file_head;
    if (node->next) node->next->pre = node;
    else list->file_tail = node;
    if (after) after->next = node;
    else list->file_head = node;
    node->file_list = list;
    list->filenum++;
    list->usedsize += node->filesize;
}

// Unlinks a node but leaves its own links as they were, so that a reader standing on it
// can still go on along the list.
void unlink_node(file_list* list, file_node* node) {
    // The neighbours and the totals change, but the node stays owned by g_Nodes. Callers must pass
    // a node that is in this list, or the count and used size go wrong.
    if (node->pre) node->pre->next = node->next;
    else list->file_head = node->next;
    if (node->next) node->next->pre = node->pre;
    else list->file_tail = node->pre;
    list->filenum--;
    list->usedsize -= node->filesize;
}

file_node* find_node(file_list* list, const char* name) {
    for (file_node* n = list->file_head; n; n = n->next)
        if (strcmp(n->name, name) == 0) return n;
    return nullptr;
}

// g_Nodes owns the node and the lists hold plain pointers. The vector may grow freely, since
// moving a unique_ptr does not move the node it points to.
file_node* new_node(const char* name, time_t t, long long size) {
    g_Nodes.push_back(std::make_unique<file_node>());
    file_node* n = g_Nodes.back().get();
    memset(n, 0, sizeof *n);
    snprintf(n->name, sizeof n->name, "%s", name);
    n->time = t;
    n->filesize = size;
    return n;
}

// Fills an empty list from the folder on the card. Names starting with a dot and anything but
// regular files are left out, so subfolders do not count towards the share. A folder that cannot
// be opened leaves the list empty.
void scan_folder(Folder& f) {
    DIR* d = board_opendir(f.path.c_str());
    if (!d) return;
    std::vector<file_node*> found;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string full = f.path + "/" + e->d_name;
        struct stat st;
        if (board_stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        time_t t = time_from_name(e->d_name);
        // A name that carries no time falls back to the modification time, so such files still get
        // a place in the deletion order.
        found.push_back(new_node(e->d_name, t >= 0 ? t : st.st_mtime, static_cast<long long>(st.st_size)));
    }
    closedir(d);
    for (file_node* n : found) link_sorted(f.list, n);
}

// Bytes the folder may hold: a card of 32,000,000,000 bytes at 25 percent gives 8,000,000,000. The
// results -1 and 0 differ: -1 turns the limit off, while 0 makes make_room delete closed files as
// long as any bytes are counted.
long long quota_of(const Folder& f) {
    long long card = fs_card_size_bytes();
    double percent = fs_storage_tbl[f.row].storage_percent;
    if (card <= 0) return -1;   // size unknown: nothing to enforce
    if (percent <= 0) return 0;
    return static_cast<long long>(static_cast<double>(card) * percent / 100.0);
}

// Deletes the folder's own oldest closed files until `reserve` more bytes fit its share.
void make_room(Folder& f, long long reserve) {
    long long quota = quota_of(f);
    if (quota < 0) return;
    file_list* list = f.list;
    file_node* n = list->file_head;
    // With a quota of 1000, 950 used and 100 to reserve, removing an oldest file of 60 leaves 890,
    // and 990 fits, so the loop ends. Files open for writing are passed over, so the folder can
    // stay above its share when they take up the space.
    while (n && list->usedsize + reserve > quota) {
        file_node* next = n->next;
        std::string full = f.path + "/" + n->name;
        if (g_Writing.count(full) == 0) {
            // A file that is already gone counts as deleted, so its stale node is dropped. Another
            // failure ends the pass with the node still listed, rather than going on to delete
            // newer files.
            if (board_unlink(full.c_str()) != 0 && errno != ENOENT) return;
            unlink_node(list, n);
            fs_event_post(FILE_DEL, full.c_str());
        }
        n = next;
    }
    fs_storage_tbl[f.row].filenum = list->filenum;
}
}  // namespace

int fs_storage_init() {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    if (!fs_sdcard_get_mount()) return -1;
    // Lists dropped by an earlier stop are freed now; the current ones (a start without a
    // stop in between) are kept until the next start.
    g_OldLists.clear();
    g_OldNodes.clear();
    fs_storage_release();
    for (int i = 0; i < row_count(); ++i) {
        FS_STORAGE_PATH& row = fs_storage_tbl[i];
        row.filelist = nullptr;
        if (row.storage_path[0] == '\0') continue;
        board_mkdirs(row.storage_path, 0755);
        if (row.colli_path[0]) board_mkdirs(row.colli_path, 0755);
        if (row.thumb_path[0]) board_mkdirs(row.thumb_path, 0755);
        g_Lists.push_back(std::make_unique<file_list>());
        file_list* list = g_Lists.back().get();
        memset(list, 0, sizeof *list);
        snprintf(list->path, sizeof list->path, "%s", row.storage_path);
        list->filesize = row.filesize;
        list->video_type = row.video_type;
        list->filetype = row.filetype;
        g_Folders.push_back(Folder{i, row.storage_path, list});
    }
    for (Folder& f : g_Folders) {
        scan_folder(f);
        make_room(f, 0);
        // The row gets its list after the scan and the trimming, so filelist does not point to a
        // half-filled list.
        fs_storage_tbl[f.row].filelist = f.list;
        fs_storage_tbl[f.row].filenum = f.list->filenum;
    }
    g_Ready = true;
    return 0;
}

void fs_storage_release() {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    // The pointer is cleared only if it is still the one set at start, so a row that was given
    // another list keeps it.
    for (const Folder& f : g_Folders)
        if (f.row < FS_STORAGE_TBL_MAX && fs_storage_tbl[f.row].filelist == f.list) fs_storage_tbl[f.row].filelist = nullptr;
    g_Folders.clear();
    for (auto& l : g_Lists) g_OldLists.push_back(std::move(l));
    for (auto& n : g_Nodes) g_OldNodes.push_back(std::move(n));
    g_Lists.clear();
    g_Nodes.clear();
    g_Ready = false;
}

bool fs_storage_ready() {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    return g_Ready;
}

bool fs_storage_file_created(const char* path) {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    // Recorded before any check, so fs_storage_remove answers EBUSY even for a path outside the
    // table or while the manager is not ready.
    g_Writing.insert(path);
    int row = row_of_path(path);
    if (row < 0) return false;
    bool recording = is_recording_row(row);
    Folder* f = g_Ready ? folder_of_dir(fs_storage_tbl[row].storage_path) : nullptr;
    // The result depends on the row's kind alone, so a recording is reported as such even when no
    // list can be updated.
    if (!f || parent_of(path) != f->path) return recording;
    long long reserve = fs_storage_tbl[row].filesize > 0 ? fs_storage_tbl[row].filesize : 0;
    std::string name = name_of(path);
    // The old node goes first, or its bytes would be counted along with the new reservation and
    // make_room might delete more than needed.
    if (file_node* old = find_node(f->list, name.c_str())) unlink_node(f->list, old);   // re-created
    make_room(*f, reserve);
    time_t t = time_from_name(name.c_str());
    link_sorted(f->list, new_node(name.c_str(), t >= 0 ? t : board_time(nullptr), reserve));
    fs_storage_tbl[row].filenum = f->list->filenum;
    return recording;
}

void fs_storage_file_closed(const char* path, long long size) {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    // Erased before make_room runs, so the file just closed can itself be deleted if the folder is
    // still over its share once older files are gone.
    g_Writing.erase(path);
    int row = row_of_path(path);
    if (row < 0 || !g_Ready) return;
    Folder* f = folder_of_dir(fs_storage_tbl[row].storage_path);
    if (!f) return;
    file_node* n = find_node(f->list, name_of(path).c_str());
    if (!n) return;
    // Swaps the reservation for the real size: 100 reserved and 40 written lowers usedsize by 60.
    // A file that outgrew its reservation raises it, which is why the share is applied again
    // below.
    f->list->usedsize += size - n->filesize;
    n->filesize = size;
    make_room(*f, 0);
}

char* fs_storage_folder_get_bytype(int video_type, int filetype) {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    for (int i = 0; i < row_count(); ++i) {
        FS_STORAGE_PATH& row = fs_storage_tbl[i];
        if (row.video_type != video_type) continue;
        if (filetype == VIDEOFILE_TYPE && row.filetype == VIDEOFILE_TYPE) return row.storage_path;
        // The protected-copy and thumbnail folders of a matching row are tried before its own
        // kind. The returned pointer leads into the table itself, not to a copy.
        if (filetype == LOCKFILE_TYPE && row.colli_path[0]) return row.colli_path;
        if (filetype == THUMBFILE_TYPE && row.thumb_path[0]) return row.thumb_path;
        if (filetype != VIDEOFILE_TYPE && row.filetype == filetype && row.storage_path[0]) return row.storage_path;
    }
    return nullptr;
}

int fs_storage_fileinfo_get_bypath(const char* path, int* filetype, int* videotype) {
    if (!path) return -1;
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    int row = row_of_path(path);
    if (row < 0) return -1;
    if (filetype) *filetype = fs_storage_tbl[row].filetype;
    if (videotype) *videotype = fs_storage_tbl[row].video_type;
    return 0;
}

int fs_storage_sizealign_get_bytype(int video_type, int filetype) {
    (void)filetype;   // every kind of file of a folder shares its granularity
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    for (int i = 0; i < row_count(); ++i) {
        const FS_STORAGE_PATH& row = fs_storage_tbl[i];
        int a = row.filesize_align;
        // The first row of the folder type decides. A power of two shares no bits with the number
        // below it: 4096 & 4095 is 0, but 6 & 5 is 4, so 6 gives 1.
        if (row.video_type == video_type)
            return a > 0 && (a & (a - 1)) == 0 ? a : 1;
    }
    return 1;
}

file_node* fs_get_tail_filenode(file_list* list) { return list ? list->file_tail : nullptr; }

int fs_storage_thumbname_get(const char* videopath, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!videopath) return -1;
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    int row = row_of_path(videopath);
    if (row < 0 || fs_storage_tbl[row].thumb_path[0] == '\0') return -1;
    std::string name = name_of(videopath);
    size_t dot = name.rfind('.');
    // Only the last extension is replaced, so "a.b.mp4" becomes "a.b.jpg"; a name without a dot
    // just gains ".jpg".
    name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".jpg";
    int n = snprintf(out, size, "%s/%s", fs_storage_tbl[row].thumb_path, name.c_str());
    // snprintf returns the length it needed, so a value of size or more means the path was cut.
    // The output is emptied so that a partial path is not taken for a real one.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int* fs_storage_filetypetbl_get(int* num) {
    if (num) *num = row_count();
    return fs_current_filetype_tbl;
}

// The manager keeps ownership. A list obtained here stays allocated through fs_storage_release and
// is freed by a later fs_storage_init.
file_list* fs_storage_get_medialist_bytype(int video_type, int filetype) {
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    for (const Folder& f : g_Folders) {
        const FS_STORAGE_PATH& row = fs_storage_tbl[f.row];
        if (row.video_type == video_type && row.filetype == filetype) return f.list;
    }
    return nullptr;
}

int fs_storage_remove(const char* path) {
    char mapped[4096];
    // board_map serves purely as a check here; the mapped path is not used, and board_unlink gets
    // the original one.
    if (!path || strncmp(path, kCardPrefix, strlen(kCardPrefix)) != 0 || board_map(path, mapped, sizeof mapped) != 0) {
        errno = EACCES;
        return -1;
    }
    std::lock_guard<std::recursive_mutex> lock(g_Mutex);
    if (g_Writing.count(path)) {
        errno = EBUSY;
        return -1;
    }
    if (board_unlink(path) != 0) return -1;
    int row = row_of_path(path);
    Folder* f = row >= 0 ? folder_of_dir(fs_storage_tbl[row].storage_path) : nullptr;
    // A file outside the listed folders is deleted all the same; there is just no node to drop.
    if (f && parent_of(path) == f->path) {
        if (file_node* n = find_node(f->list, name_of(path).c_str())) {
            unlink_node(f->list, n);
            fs_storage_tbl[row].filenum = f->list->filenum;
        }
    }
    return 0;
}

void fs_storage_lock() { g_Mutex.lock(); }
void fs_storage_unlock() { g_Mutex.unlock(); }
