/*
 * Offers file, folder and disk helpers over the board layer's file calls, plus directory listings.
 * The helpers turn a null path into their failure result instead of passing it on. Success is not
 * coded alike: creating and renaming give 1 or 0, deleting gives 0 or -1, and sizes give -1 on
 * failure. The three list functions differ just in the type they pass to _List, which reads,
 * filters and sorts.
 */
#include "link/okarn/lib/LibFile.h"

#include "board/files.h"
#include "board/unique_fd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

namespace {
// Longest full path that a listing accepts, in bytes without the terminator.
constexpr size_t kFullPathMax = 255;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

bool vfs_info(const char* path, struct statfs* st) {
    if (path && board_statfs(path, st) == 0) return true;
    printf("<ERROR> Get VFS Info Failed\n");
    return false;
}

bool is_folder(const struct stat& st) { return S_ISDIR(st.st_mode); }

// Type 0 keeps what is not a folder, 1 keeps folders and 2 keeps both; another value keeps
// nothing, so the list comes back empty.
bool keeps(int type, bool folder) {
    switch (type) {
    case 0: return !folder;
    case 1: return folder;
    case 2: return true;
    default: return false;
    }
}
}  // namespace

int FolderCreate(const char* path) { return path && board_mkdir(path, 0777) == 0 ? 1 : 0; }

int FolderDelete(const char* path) { return path && board_rmdir(path) == 0 ? 0 : -1; }

int FileDelete(const char* path) { return path && board_unlink(path) == 0 ? 0 : -1; }

int64_t FolderSize(const char*) { return 0; }

int64_t DiskTotalSize(const char* path) {
    struct statfs st;
    if (!vfs_info(path, &st)) return -1;
    return static_cast<int64_t>(st.f_frsize) * static_cast<int64_t>(st.f_blocks);
}

int64_t DiskUseSize(const char* path) {
    struct statfs st;
    if (!vfs_info(path, &st)) return -1;
    // Blocks reserved for the superuser count as used, because f_bavail leaves them out. With 1000
    // blocks of 4096 bytes and 250 available, use is 3072000 and free 1024000, which add up to the
    // total of 4096000. The casts widen the values before the multiplication.
    return static_cast<int64_t>(st.f_frsize) * (static_cast<int64_t>(st.f_blocks) - static_cast<int64_t>(st.f_bavail));
}

int64_t DiskFreeSize(const char* path) {
    struct statfs st;
    if (!vfs_info(path, &st)) return -1;
    return static_cast<int64_t>(st.f_frsize) * static_cast<int64_t>(st.f_bavail);
}

int _Exist(const char* path) { return path && board_access(path, F_OK) == 0 ? 1 : 0; }
int FolderExist(const char* path) { return _Exist(path); }
int FileExist(const char* path) { return _Exist(path); }

int FileCreate(const char* path) {
    if (_Exist(path)) return 0;
    // O_EXCL makes the open fail if the file appeared after the check above, so 1 means that this
    // call created it. The descriptor closes on return and leaves an empty file.
    UniqueFd fd(path ? board_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1);
    return fd.valid() ? 1 : 0;
}

int FileSize(const char* path) {
    struct stat st;
    if (!path || board_stat(path, &st) != 0) return -1;
    return static_cast<int>(static_cast<int32_t>(st.st_size));
}

int _Rename(const char* oldpath, const char* newpath) {
    return oldpath && newpath && board_rename(oldpath, newpath) == 0 ? 1 : 0;
}

int FolderRename(const char* oldpath, const char* newpath) {
    // The target is checked first because a plain rename would replace an existing file. A missing
    // source or an existing target gives 0.
    return _Exist(oldpath) && !_Exist(newpath) ? _Rename(oldpath, newpath) : 0;
}

int FileRename(const char* oldpath, const char* newpath) { return FolderRename(oldpath, newpath); }

// Names compare byte by byte, so "clip10" comes before "clip9" and "Z" before "a".
bool _Compare_ASC(const StringNode_T& a, const StringNode_T& b) { return a.name < b.name; }
bool _Compare_DESC(const StringNode_T& a, const StringNode_T& b) { return b.name < a.name; }

// Null means that the path is missing, cannot be opened or memory ran out; a folder with nothing
// to keep gives an empty list instead.
std::unique_ptr<StringList> _List(const char* path, int orderby, int type) {
    if (!path) return nullptr;
    // The deleter closes the directory on each way out of the function.
    std::unique_ptr<DIR, DirCloser> dir(board_opendir(path));
    if (!dir) return nullptr;
    std::unique_ptr<StringList> list(new (std::nothrow) StringList());
    if (!list) return nullptr;
    const size_t plen = strlen(path);
    // Avoids a double slash: "/mnt" and "/mnt/" both give "/mnt/a" for the entry "a".
    const char* sep = plen > 0 && path[plen - 1] == '/' ? "" : "/";
    while (struct dirent* e = readdir(dir.get())) {
        if (e->d_ino == 0 || !strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string full = std::string(path) + sep + e->d_name;
        if (full.size() > kFullPathMax) continue;
        struct stat st;
        // An entry that cannot be examined, for example because it was deleted since it was read,
        // is left out and the listing goes on.
        if (board_stat(full.c_str(), &st) != 0) {
            printf("Error, GetFileInfo - %s\n", full.c_str());
            continue;
        }
        const bool folder = is_folder(st);
        if (!keeps(type, folder)) continue;
        // Folders are listed with size 0, not the size of their contents.
        list->push_back({folder ? OBT_FOLDER : OBT_FILE, e->d_name, full,
                         folder ? 0 : static_cast<int64_t>(st.st_size)});
    }
    // With another orderby value the entries stay in the order the directory gave them.
    if (orderby == ORDER_BY_ASC) std::stable_sort(list->begin(), list->end(), _Compare_ASC);
    else if (orderby == ORDER_BY_DESC) std::stable_sort(list->begin(), list->end(), _Compare_DESC);
    return list;
}

std::unique_ptr<StringList> FolderList(const char* path, int orderby) { return _List(path, orderby, 1); }
std::unique_ptr<StringList> FileList(const char* path, int orderby) { return _List(path, orderby, 0); }
std::unique_ptr<StringList> TreeList(const char* path, int orderby) { return _List(path, orderby, 2); }
