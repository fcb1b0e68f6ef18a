#pragma once
// File helpers of the phone link's library: folders, files, the sizes of the file system
// holding a path, and listings of one folder, sorted by name on request. Paths are the
// device's own, opened under the sandbox root. Results 1 mean yes or success unless said.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum ObjectType { OBT_FILE = 0, OBT_DIRECTORY = 1, OBT_FOLDER = OBT_DIRECTORY, OBT_TREE = 2 };
enum OrderByType { ORDER_BY_NONE = 0, ORDER_BY_ASC = 1, ORDER_BY_DESC = 2 };

// One entry of a listing: its kind, its name, the full path and its size (0 for folders).
struct StringNode_T {
    int type;
    std::string name;
    std::string fullpath;
    int64_t filesize;
};
using StringList = std::vector<StringNode_T>;

// Creates the folder with mode rwxrwxrwx less the process's mask. 1, or 0 on failure (also
// when it exists already).
int FolderCreate(const char* path);
// Remove an (empty) folder or a file: 0, or -1 on failure.
int FolderDelete(const char* path);
int FileDelete(const char* path);
int64_t FolderSize(const char* path);   // always 0

// Of the file system holding path: fragment size times total blocks, times the blocks in
// use (total less those available to users), times the blocks available to users. -1 (with
// "<ERROR> Get VFS Info Failed") when it cannot be asked.
int64_t DiskTotalSize(const char* path);
int64_t DiskUseSize(const char* path);
int64_t DiskFreeSize(const char* path);

// 1 when the path exists, of any kind, else 0.
int _Exist(const char* path);
int FolderExist(const char* path);
int FileExist(const char* path);

// 0 when it exists; else creates it empty: 1, or 0 on failure.
int FileCreate(const char* path);
// The size in bytes (as a 32-bit number), -1 when missing.
int FileSize(const char* path);

// Renames: 1, or 0 on failure.
int _Rename(const char* oldpath, const char* newpath);
// _Rename when oldpath exists and newpath does not, else 0.
int FolderRename(const char* oldpath, const char* newpath);
int FileRename(const char* oldpath, const char* newpath);

// The entries of one folder (not of its sub-folders): type 1 folders only, 0 everything that
// is not a folder, 2 both; sorted by name for ORDER_BY_ASC and ORDER_BY_DESC (equal names in
// directory order), else in directory order. Entries that cannot be examined ("Error,
// GetFileInfo - %s") and full paths over 255 characters are left out. Null when the folder
// does not exist or cannot be opened.
std::unique_ptr<StringList> _List(const char* path, int orderby, int type);
std::unique_ptr<StringList> FolderList(const char* path, int orderby);
std::unique_ptr<StringList> FileList(const char* path, int orderby);
std::unique_ptr<StringList> TreeList(const char* path, int orderby);

// a's name before b's (bytes first, then length: a name that begins another comes first),
// or after it.
bool _Compare_ASC(const StringNode_T& a, const StringNode_T& b);
bool _Compare_DESC(const StringNode_T& a, const StringNode_T& b);
