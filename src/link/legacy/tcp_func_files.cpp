// The older command layer's recording list, delete and GPS track list, over the card
// manager's folders. Every path is built from a folder the manager has and one file name:
// a line or a path that would not fit its buffer is left out, never cut.

#include "framework/card/storage_table.h"
#include "fsmanage/fs_storage.h"
#include "link/legacy/legacy_calls.h"
#include "link/legacy/tcp_func.h"
#include "link/legacy/tcp_send.h"

#include "board/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Longest path join_path accepts, without the terminator: 127 characters pass and 128 are refused.
constexpr size_t kPathMax = 127;
constexpr size_t kLineMax = 1023;
constexpr size_t kAnswerSize = 256;
constexpr size_t kNameMax = 127;
constexpr size_t kNameMin = 4;   // the thumbnail's name replaces the last three characters
// Shortest track name whose minutes can be read at offset 16: "20240102_030405_1.txt" is 16
// characters of time and separators, one digit and ".txt", 21 in all.
constexpr size_t kGpsNameMin = 21;
// Must stay equal to the %.255s in traversal_fit_handle. Its prefix takes 21 characters, so a full
// name needs 277 bytes of the 287 in the item buffer.
constexpr size_t kGpsItemNameMax = 255;
constexpr int kGpsVideoType = 3;
constexpr const char* kListMarker = "CMD_GETFCAMFILETYPE:";
constexpr const char* kNormal = "normal";

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The folder type at index form of the manager's table, -1 outside it.
int folder_type_at(int form) {
    int num = 0;
    int* table = fs_storage_filetypetbl_get(&num);
    // The index can come straight from a phone's request, so both the reported count and the
    // table's fixed limit bound it. An unparsed FORM is -1 and is refused here too.
    if (!table || form < 0 || form >= num || form >= FS_STORAGE_TBL_MAX) return -1;
    return table[form];
}

// Null for an index outside the table; the two removal helpers test for it before they build a
// path.
const char* folder_of(int form, int kind) {
    const int type = folder_type_at(form);
    return type < 0 ? nullptr : fs_storage_folder_get_bytype(type, kind);
}

// folder + "/" + name when it fits kPathMax characters.
bool join_path(const char* folder, const std::string& name, std::string* out) {
    *out = std::string(folder) + "/" + name;
    // The joined text is stored even when the result is false, so a caller must drop it then.
    return out->size() <= kPathMax;
}

void print_error(const char* what) { printf("%s: %s\n", what, strerror(errno)); }

// One line of the recording list, or false when it would not fit.
bool file_line(const char* name, const struct stat& st, int form, int count, std::string* out) {
    struct tm tm;
    localtime_r(&st.st_mtime, &tm);
    char line[kLineMax + 2];
    // PATH holds the video, thumbnail and GPS folders of the same index, joined by "&". COUNT is
    // the number of lines sent earlier for this folder, so it starts at 0 in each folder.
    const int n = snprintf(line, sizeof line,
                           "CMD_GETCAMFILENAME:%sTYPE:%sPATH:%s&%s&%sFORM:%dSIZE:%ldDAY:%04d-%02d-%02dTIME:%02d:%02d:%02d"
                           "COUNT:%dEND",
                           name, kNormal, tcp_shown_folder(folder_of(form, VIDEOFILE_TYPE)),
                           tcp_shown_folder(folder_of(form, THUMBFILE_TYPE)), tcp_shown_folder(folder_of(form, GPS_TYPE)),
                           form, static_cast<long>(static_cast<int32_t>(st.st_size)), tm.tm_year + 1900, tm.tm_mon + 1,
                           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, count);
    // snprintf returns the length the whole text would have had, so a larger value shows a cut
    // line; a negative one is a formatting error.
    if (n < 0 || static_cast<size_t>(n) > kLineMax) return false;
    out->assign(line, static_cast<size_t>(n));
    return true;
}

// The delete request's three fields, each up to the next marker.
struct DeleteRequest {
    std::string name;
    std::string type;
    int form = -1;
};

// Each marker is searched from the start of the text and its first occurrence counts.
// "NAME:a.mp4TYPE:normalFORM:0" gives the name "a.mp4", the type "normal" and the form 0. False
// means a marker is absent, and the delete handler then sends no reply.
bool parse_delete(const char* text, DeleteRequest* out) {
    const char* form = strstr(text, "FORM:");
    if (!form) {
        printf("strstr FORM fault\n");
        return false;
    }
    const char* type = strstr(text, "TYPE:");
    if (!type) {
        printf("strstr TYPE fault\n");
        return false;
    }
    const char* name = strstr(text, "NAME:");
    if (!name) {
        printf("strstr NAME fault\n");
        return false;
    }
    // The lengths below are pointer differences, which in another order would turn negative and
    // become huge as size_t. Fields left empty here are refused later with CMD_DELFAULT. The 5 is
    // the length of each marker.
    if (name < type && type < form) {
        out->name.assign(name + 5, static_cast<size_t>(type - name - 5));
        out->type.assign(type + 5, static_cast<size_t>(form - type - 5));
    }
    if (!tcp_parse_number(form + 5, &out->form)) out->form = -1;
    return true;
}

// Without "/" and ".." the joined path stays directly inside the chosen folder. The minimum length
// also keeps the size() - 3 in remove_thumbnail from wrapping below zero.
bool name_acceptable(const std::string& name) {
    return name.size() >= kNameMin && name.size() <= kNameMax && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The words must match exactly; -1 makes the delete handler refuse the request before it removes
// anything.
int recording_kind(const std::string& type) {
    if (type == "normal") return VIDEOFILE_TYPE;
    if (type == "lock") return LOCKFILE_TYPE;
    if (type == "picture") return PICFILE_TYPE;
    return -1;
}

// Swaps the last three characters for "jpg", so "a1.mp4" becomes "a1.jpg"; this relies on a
// three-letter extension. A failure is only printed and does not change the reply, which depends
// on the recording alone.
void remove_thumbnail(int form, const std::string& name) {
    const char* folder = folder_of(form, THUMBFILE_TYPE);
    std::string path;
    if (!folder || !join_path(folder, name.substr(0, name.size() - 3) + "jpg", &path)) return;
    printf("delete preview:%s\n", path.c_str());
    if (legacy().fs_storage_remove(path.c_str()) != 0) print_error("remove");
    else printf("delete %s success\n", path.c_str());
}

// A missing folder, a path that is too long and a failed removal all give false, and the phone
// gets the same CMD_DELFAULT for each.
bool remove_recording(int form, int kind, const std::string& name) {
    const char* folder = folder_of(form, kind);
    std::string path;
    if (!folder || !join_path(folder, name, &path)) return false;
    printf("path:%s\n", path.c_str());
    if (legacy().fs_storage_remove(path.c_str()) != 0) {
        print_error("remove");
        return false;
    }
    printf("delete %s success\n", path.c_str());
    return true;
}

// The requested time "YYYYMMDD_hhmmss_word" as local time; false when it is not one.
bool gps_request_time(const char* text, time_t* out) {
    struct tm tm = {};
    char word[64] = {};
    // Six conversions are enough, so the word at the end may be absent. The width 63 leaves room
    // for the terminator in word.
    if (sscanf(text, "%04d%02d%02d_%02d%02d%02d_%63s", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec, word) < 6)
        return false;
    // struct tm counts years from 1900 and months from 0: "20240102_030405" becomes tm_year 124
    // and tm_mon 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Lets mktime decide whether daylight saving time applied at that date; 0 would shift summer
    // times by the saving.
    tm.tm_isdst = -1;
    *out = mktime(&tm);
    return true;
}

// A copy of the manager's GPS list, linked as the list is, so that the phone's slow answers
// never hold the manager's lock.
struct GpsList {
    // The nodes' links point into this same vector, so it must not grow, and the struct must not
    // be copied, once they are set.
    std::vector<file_node> nodes;
    // Tells a missing list, which fails the request, from an empty one, which is answered with the
    // NULL closing line.
    bool found = false;
};

void copy_gps_list(GpsList* out) {
    fs_storage_lock();
    file_list* list = fs_storage_get_medialist_bytype(kGpsVideoType, GPS_TYPE);
    if (list) {
        out->found = true;
        for (file_node* n = list->file_head; n; n = n->next) {
            file_node copy = *n;
            // Later code reads the name as a C string, so the copy is terminated even if the field
            // was full.
            copy.name[sizeof copy.name - 1] = '\0';
            out->nodes.push_back(copy);
        }
    }
    fs_storage_unlock();
    // Linking waits until every node is in the vector, because push_back may move the elements and
    // leave earlier pointers dangling. It needs no lock, as only the copies are touched.
    for (size_t i = 0; i < out->nodes.size(); ++i) {
        out->nodes[i].pre = i > 0 ? &out->nodes[i - 1] : nullptr;
        out->nodes[i].next = i + 1 < out->nodes.size() ? &out->nodes[i + 1] : nullptr;
        // The copies do not belong to the manager's list, so no pointer back to it is kept.
        out->nodes[i].file_list = nullptr;
    }
}

// Distance in seconds, the same in either order, so callers need not know which time is later.
long long time_apart(time_t a, time_t b) {
    const long long d = static_cast<long long>(a) - static_cast<long long>(b);
    return d < 0 ? -d : d;
}
}  // namespace

int tcp_send_file_name(int fd, const char* text) {
    printf("send = %s\n", text);
    if (!tcp_reply(fd, text, strlen(text))) {
        printf("write fail!\r\n");
        return -1;
    }
    char answer[kAnswerSize];
    if (tcp_read_answer(fd, answer, sizeof answer) < 0) {
        printf("ack fail!\r\n");
        return -1;
    }
    if (tcp_answer_accepts(answer)) return 0;
    printf("CMD_NEXTFILE fault : %s\n", answer);
    return -1;
}

// A refused answer ends only this folder: the result is still 0 and the list handler goes on with
// the next one. A result of -1 ends the whole list without its closing line.
int tcp_pack_file_list(int fd, const char* folder, int form) {
    printf("read dirent = %s\n", folder ? folder : "NULL");
    std::unique_ptr<DIR, DirCloser> dir(folder ? board_opendir(folder) : nullptr);
    if (!dir) {
        print_error("opendir");
        return -1;
    }
    int count = 0;
    while (struct dirent* e = readdir(dir.get())) {
        // Some file systems report DT_UNKNOWN for every entry, so those pass here and the S_ISREG
        // test after stat decides. The leading dot drops ".", ".." and hidden files.
        if ((e->d_type != DT_REG && e->d_type != DT_UNKNOWN) || e->d_name[0] == '.') continue;
        std::string path;
        if (!join_path(folder, e->d_name, &path)) continue;
        struct stat st;
        if (board_stat(path.c_str(), &st) != 0) {
            printf("stat(%s);\n", path.c_str());
            print_error("stat");
            return -1;
        }
        if (!S_ISREG(st.st_mode)) continue;
        std::string line;
        // A file left out here does not use up a COUNT number, since count grows only after a line
        // is sent.
        if (!file_line(e->d_name, st, form, count, &line)) continue;
        tcp_reply_text(fd, line.c_str());
        ++count;
        char answer[kAnswerSize];
        if (tcp_read_answer(fd, answer, sizeof answer) < 0) printf("write fail!\r\n");
        if (!tcp_answer_accepts(answer)) {
            printf("CMD_NEXTFILE fault : %s\n", answer);
            return 0;
        }
    }
    return 0;
}

int tcp_func_get_file_list(int fd, const char* cmdstr) {
    if (strncmp(cmdstr, kListMarker, strlen(kListMarker)) != 0) {
        printf("ResolveGetFileList cmd error %s\n", cmdstr);
        return -1;
    }
    // Any other type lists nothing and goes straight to the closing line.
    if (strcmp(tcp_arg_after(cmdstr, strlen(kListMarker)), kNormal) == 0) {
        // The table's size is in bytes: 12 bytes of 4-byte int make 3 entries. The index i, not
        // the folder type, is sent as FORM, and folder_type_at turns such an index back into a
        // type.
        const int count = vexmora_fs_current_filetype_tbl_size / static_cast<int>(sizeof(int));
        for (int i = 0; i < count; ++i) {
            const char* folder = fs_storage_folder_get_bytype(vexmora_fs_current_filetype_tbl[i], VIDEOFILE_TYPE);
            if (tcp_pack_file_list(fd, folder, i) != 0) return -1;
        }
    }
    tcp_reply_text(fd, "CMD_ACK_GETCAMFILE_FINISH");
    return 0;
}

int tcp_func_delete_file(int fd, const char* cmdstr) {
    DeleteRequest r;
    if (!parse_delete(cmdstr, &r)) return -1;
    printf("Name = %s , TYPE = %s , FORM = %d\n", r.name.c_str(), r.type.c_str(), r.form);
    const int kind = recording_kind(r.type);
    // Name, type and folder are all checked before the first removal, so a refused request leaves
    // the card unchanged.
    if (!name_acceptable(r.name) || kind < 0 || folder_type_at(r.form) < 0) {
        tcp_reply_text(fd, "CMD_DELFAULT");
        return -1;
    }
    remove_thumbnail(r.form, r.name);
    const bool removed = remove_recording(r.form, kind, r.name);
    tcp_reply_text(fd, removed ? "CMD_DELSUCCESS" : "CMD_DELFAULT");
    return removed ? 0 : -1;
}

int tcp_pack_file_for_path(const char* type, const char* path, int form, int filetype, char* buff, int size) {
    if (!type || !path || !buff || size <= 0) return -1;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    printf("d_name = %s\n", name);
    struct stat st;
    if (board_stat(path, &st) != 0) {
        printf("stat(%s);\n", path);
        print_error("stat");
        return -1;
    }
    struct tm tm;
    localtime_r(&st.st_mtime, &tm);
    // A picture has its own folder repeated in the place where other files show the thumbnail
    // folder.
    const int second = filetype == PICFILE_TYPE ? PICFILE_TYPE : THUMBFILE_TYPE;
    // The buffer must already hold a terminated text, an empty one at first, because the new text
    // starts at its terminator. With no terminator within size the call fails and writes nothing.
    const size_t used = strnlen(buff, static_cast<size_t>(size));
    if (used >= static_cast<size_t>(size)) return -1;
    const size_t room = static_cast<size_t>(size) - used;
    // FORM here is the folder type taken from the table, while the lines of file_line carry the
    // index itself.
    const int n = snprintf(buff + used, room,
                           "CMD_CB_GETCAMFILENAME:%sTYPE:%sPATH:%s&%s&%sFORM:%dSIZE:%ldDAY:%04d-%02d-%02d"
                           "TIME:%02d:%02d:%02dCOUNT:0END",
                           name, type, tcp_shown_folder(folder_of(form, filetype)),
                           tcp_shown_folder(folder_of(form, second)), tcp_shown_folder(folder_of(form, GPS_TYPE)),
                           folder_type_at(form), static_cast<long>(static_cast<int32_t>(st.st_size)), tm.tm_year + 1900,
                           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The terminator needs a byte too, so a text of exactly room characters is refused. Putting
    // the terminator back at used removes the partial text and keeps the earlier descriptions.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        buff[used] = '\0';
        return -1;
    }
    return 0;
}

int traversal_fit_handle(int fd, file_node* node, int window) {
    if (!node) return 0;
    // Going back compares neighbours, going forward compares with the last file sent. With a
    // window of 120 and times 0, 100, 200 and 400, starting at 200 goes back to 0, sends 0, 100
    // and 200, and passes over 400.
    file_node* first = node;
    while (first->pre && time_apart(first->pre->time, first->time) <= window) first = first->pre;
    file_node* last_sent = nullptr;
    for (file_node* n = first; n; n = n->next) {
        // The first file has no predecessor to compare with and is always sent. A file outside the
        // window is skipped without ending the loop, so later ones are still tested.
        if (last_sent && time_apart(n->time, last_sent->time) > window) continue;
        char item[32 + kGpsItemNameMax];
        snprintf(item, sizeof item, "CMD_ACK_GET_GPS_LIST:%.255s", n->name);
        if (tcp_send_file_name(fd, item) != 0) return -1;
        last_sent = n;
    }
    return 0;
}

int tcp_func_get_gps_list(int fd, const char* cmdstr) {
    time_t wanted;
    if (!gps_request_time(tcp_arg_after(cmdstr, 17), &wanted)) {
        printf("gps list: no time in %s\n", cmdstr);
        return -1;
    }
    GpsList list;
    copy_gps_list(&list);
    if (!list.found) {
        printf("creat video file list err\n");
        return -1;
    }
    // The first file closer to the requested time than its own length in minutes is the match.
    // "20240102_030405_5.txt" matches within 300 seconds, and its run is then gathered with a
    // window of 600.
    for (file_node& node : list.nodes) {
        if (strnlen(node.name, kGpsNameMin) < kGpsNameMin) return -1;
        int minutes = 0;
        // With 0 minutes the window is 0, which no distance is below, so a name without a readable
        // number never matches.
        if (sscanf(node.name + 16, "%d.txt", &minutes) != 1) minutes = 0;
        const long long window = 60LL * minutes;
        if (time_apart(node.time, wanted) >= window) continue;
        const long long run = 120LL * minutes;
        // The product is made in long long and capped because the window parameter is an int:
        // 17895698 minutes would already give 2147483760. A refused item ends the request without
        // a closing line.
        if (traversal_fit_handle(fd, &node, static_cast<int>(run > 0x7fffffff ? 0x7fffffff : run)) != 0) return -1;
        // The closing line follows the run also when the match lies at the very time asked:
        // the phone waits for it either way.
        std::string end = std::string("CMD_ACK_GET_GPS_LIST_END:") + node.name;
        tcp_reply_text(fd, end.c_str());
        return 0;
    }
    // Reached both for an empty list and when no file is close enough.
    tcp_reply_text(fd, "CMD_ACK_GET_GPS_LIST_END:NULL");
    return 0;
}
