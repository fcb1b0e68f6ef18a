#pragma once
// Stands in for the file-system manager's typed storage folders (folders on the card stand-in):
// the table the program installs before fs_manage_init, one file list per folder (oldest first),
// and the share rule that deletes a folder's own oldest closed files when a recording needs room.

#include <cstddef>
#include <ctime>

enum FILETYPE {
    VIDEOFILE_TYPE = 0,
    PICFILE_TYPE = 1,
    LOCKFILE_TYPE = 2,
    THUMBFILE_TYPE = 3,
    GPS_TYPE = 4,
    UNKNOW = 5,
};

enum FS_PATH_ATTRI {
    FS_PATH_NORMAL = 0,
    FS_PATH_HIDE = 1,
};

// File events reported through the callback of fs_msg_file_reg_callback.
enum _FILE_NOTIFY {
    FILE_NEW = 0,
    FILE_END = 1,
    FILE_DEL = 2,
    FILE_COLLI = 3,
    FILE_FULL = 4,
    FILE_OVERLONG = 5,
    CARD_COM = 6,
    CARD_BAD = 7,
    CARD_SLOW = 8,
    FS_BAD = 9,
    FS_NOSPC = 10,
    SPEED_ADJ = 11,
    FAKE_LAPNEW = 12,
    FAKE_LAPEND = 13,
    FREE_SPACE = 14,
};

struct file_list;

// One file of a folder.
struct file_node {
    char name[256];               // file name without the folder
    time_t time;                  // recording time (from the name), else the file's mtime
    long long filesize;           // bytes; a file being written counts its reservation
    struct file_list* file_list;  // the list it belongs to
    file_node* pre;
    file_node* next;
};

// The files of one folder, oldest first.
struct file_list {
    char path[128];               // the folder's device path
    file_node* file_head;
    file_node* file_tail;
    int filenum;
    int filesize;                 // bytes reserved for each new file
    int video_type;
    int filetype;
    long long usedsize;           // bytes of all files of the list
};

// One folder of the table (the library's record).
struct FS_STORAGE_PATH {
    char storage_path[128];
    char colli_path[128];
    char thumb_path[128];
    char storage_format[10];
    char file_sfx[10];
    float storage_percent;
    int filesize;
    int filesize_align;
    int filenum;
    int video_type;
    FILETYPE filetype;
    FS_PATH_ATTRI path_attri;
    file_list* filelist;
};
static_assert(sizeof(FILETYPE) == 4 && sizeof(FS_PATH_ATTRI) == 4, "enums are 4-byte fields");
static_assert(offsetof(FS_STORAGE_PATH, storage_format) == 384, "layout");
static_assert(offsetof(FS_STORAGE_PATH, storage_percent) == 404, "layout");
static_assert(offsetof(FS_STORAGE_PATH, filesize) == 408, "layout");
static_assert(offsetof(FS_STORAGE_PATH, video_type) == 420, "layout");
static_assert(offsetof(FS_STORAGE_PATH, path_attri) == 428, "layout");
static_assert(offsetof(FS_STORAGE_PATH, filelist) == 432, "layout");

constexpr int FS_STORAGE_TBL_MAX = 16;

extern FS_STORAGE_PATH fs_storage_tbl[FS_STORAGE_TBL_MAX];
extern int STORAGE_PATH_NUM;
extern int storage_path_num;
extern int fs_current_filetype_tbl[FS_STORAGE_TBL_MAX];

// Folder of a folder type for a kind of file: the folder for VIDEOFILE_TYPE, the row's
// protected-copy folder for LOCKFILE_TYPE, its thumbnail folder for THUMBFILE_TYPE, or
// the folder of a row of that kind. Null when the table has none.
char* fs_storage_folder_get_bytype(int video_type, int filetype);

// File kind and folder type of a path in one of the folders (or of the folder itself). 0,
// or -1 when the path is in none of them.
int fs_storage_fileinfo_get_bypath(const char* path, int* filetype, int* videotype);

// Size granularity of a folder (a power of two); 1 for an unknown folder.
int fs_storage_sizealign_get_bytype(int video_type, int filetype);

// Newest file of a list, null for an empty or null list.
file_node* fs_get_tail_filenode(file_list* list);

// Thumbnail path of a recording: the row's thumbnail folder, "/", the name with its
// extension replaced by "jpg". 0, or -1 (out empty) when the folder has no thumbnails or
// the path does not fit size bytes.
int fs_storage_thumbname_get(const char* videopath, char* out, size_t size = 128);

// The table of folder types and its number of entries.
int* fs_storage_filetypetbl_get(int* num);

// The manager's list of a folder type and kind (owned by the manager), null when none.
file_list* fs_storage_get_medialist_bytype(int video_type, int filetype);

// Deletes a file on the card and drops it from its folder's list. 0, or -1 with errno
// (EACCES for a path off the card or climbing out of it, EBUSY for a file being written).
int fs_storage_remove(const char* path);

// Serialises readers that walk the lists with the manager's updates. Without it a walk is
// still safe: removed nodes keep their links and stay allocated until the next start.
void fs_storage_lock();
void fs_storage_unlock();

// ---- Used by the rest of the manager.

// Builds the lists from the folders (created when missing) and applies the shares. 0, or
// -1 when the card is not mounted.
int fs_storage_init();
// Drops the lists and clears the rows' filelist.
void fs_storage_release();
// True once fs_storage_init ran and fs_storage_release did not follow.
bool fs_storage_ready();
// A file was created for writing: when it is in a folder of the table, makes room for it
// within the folder's share, adds it to the list and returns true (a new recording).
bool fs_storage_file_created(const char* path);
// The file created above was closed with the given size.
void fs_storage_file_closed(const char* path, long long size);
