/*
 * Interprets a small part of shell syntax inside the process. Both board_system and board_popen
 * log the line and pass it to run_line, which strips the background mark and outer brackets;
 * run_sequence then cuts it at ";" and "&&", and run_simple splits each piece into words and picks
 * the built-in by program name. Each built-in returns a Result holding a status and its printed
 * text, which goes to a redirection's file or back up to the caller. File arguments stay device
 * paths and are mapped only when used.
 */
#include "board/shell.h"

#include "board/clock.h"
#include "board/files.h"
#include "board/power.h"
#include "board/root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<board_blkid_fn> g_Blkid{nullptr};
std::mutex g_LogMutex;
std::mutex g_FailMutex;
std::vector<std::string> g_Failing;

// Exit statuses as system() reports them.
constexpr int kOk = 0;
// The exit code sits in the second byte, as in a wait status: exit 1 is 256, and WEXITSTATUS turns
// it back into 1.
constexpr int kFailed = 1 << 8;

void log_command(const char* cmd) {
    std::lock_guard<std::mutex> lock(g_LogMutex);
    std::string line = cmd;
    line += '\n';
    board_write_file("/run/shell.log", line.data(), line.size(), true);
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Words of a simple command, with quotes removed and redirections split off.
struct Words {
    std::vector<std::string> args;
    std::string redirect;   // target of > or >>
    bool append = false;
    bool bad = false;
};

// Walks the text once, building a word in cur. Quoted and bare pieces that touch join up, so a"b
// c"d is the single word ab cd. An unclosed quote, or a > with no word after it, marks the whole
// command bad, and run_simple then fails it without running anything.
Words split_words(const std::string& cmd) {
    Words w;
    std::string cur;
    bool in_word = false, want_target = false;
    auto flush = [&] {
        // Tests in_word rather than cur, so that a quoted empty string still counts as a word.
        if (!in_word) return;
        if (want_target) {
            w.redirect = cur;
            want_target = false;
        } else {
            w.args.push_back(cur);
        }
        cur.clear();
        in_word = false;
    };
    for (size_t i = 0; i < cmd.size(); ++i) {
        char c = cmd[i];
        if (c == '"' || c == '\'') {
            size_t end = cmd.find(c, i + 1);
            if (end == std::string::npos) {
                w.bad = true;
                return w;
            }
            cur.append(cmd, i + 1, end - i - 1);
            in_word = true;
            i = end;
        } else if (c == ' ' || c == '\t') {
            flush();
        } else if (c == '>') {
            // Ends the word in progress before the target begins, so that "echo X>/f" needs no
            // blank: X stays an argument and /f becomes the target.
            flush();
            if (i + 1 < cmd.size() && cmd[i + 1] == '>') {
                w.append = true;
                ++i;
            }
            want_target = true;
        } else {
            cur += c;
            in_word = true;
        }
    }
    flush();
    if (want_target) w.bad = true;
    return w;
}

std::string basename_of(const std::string& s) {
    size_t p = s.rfind('/');
    return p == std::string::npos ? s : s.substr(p + 1);
}

// Device paths matching a pattern, expanded under the root. A plain path that does not
// exist is returned as it is, so that the command reports the missing file itself.
std::vector<std::string> expand(const std::string& pattern) {
    std::vector<std::string> out;
    char mapped[PATH_MAX];
    // A path that cannot be mapped gives an empty list, just as a pattern without matches does. A
    // caller that must tell the two apart asks path_ok first.
    if (board_map(pattern.c_str(), mapped, sizeof mapped) != 0) return out;
    if (pattern.find_first_of("*?[") == std::string::npos) {
        out.push_back(pattern);
        return out;
    }
    glob_t g;
    if (glob(mapped, 0, nullptr, &g) == 0) {
        size_t root_len = strlen(board_root());
        // glob returns host paths, so the root is cut off again: with the root "/tmp/r", six
        // characters long, "/tmp/r/sys/a" becomes "/sys/a". Left whole, it would get the root a
        // second time at the next mapping.
        for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i] + root_len);
    }
    globfree(&g);
    return out;
}

// A path that maps under the root (absolute, not climbing).
bool path_ok(const std::string& devpath) {
    char mapped[PATH_MAX];
    return board_map(devpath.c_str(), mapped, sizeof mapped) == 0;
}

bool is_dir(const std::string& devpath) {
    struct stat st;
    return board_stat(devpath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int copy_file(const std::string& from, const std::string& to) { return board_copy_file(from.c_str(), to.c_str()); }

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = board_opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order; sorting makes listings and tree walks come out the same on each
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

int copy_tree(const std::string& from, const std::string& to) {
    if (!is_dir(from)) return copy_file(from, to);
    // A target folder that is already there is merged into, not refused.
    if (board_mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    int rc = 0;
    // One failed entry does not stop the rest; the failure is kept and returned at the end.
    for (const std::string& n : list_dir(from))
        if (copy_tree(from + "/" + n, to + "/" + n) != 0) rc = -1;
    return rc;
}

int remove_tree(const std::string& path) {
    struct stat st;
    // lstat keeps a link to a folder from being followed: the link itself is unlinked and the
    // folder it points to keeps its contents.
    if (board_lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return board_unlink(path.c_str());
    int rc = 0;
    for (const std::string& n : list_dir(path))
        if (remove_tree(path + "/" + n) != 0) rc = -1;
    // The folder goes last, since rmdir takes only an empty one; a child that could not be removed
    // makes this fail too.
    if (board_rmdir(path.c_str()) != 0) rc = -1;
    return rc;
}

// What a built-in hands back. The text is gathered whole before anything is written, so one
// built-in serves a redirection and board_popen alike.
struct Result {
    int status = kOk;
    std::string out;   // what the command printed
};

Result run_echo(const Words& w) {
    Result r;
    size_t i = 1;
    bool newline = true;
    if (i < w.args.size() && w.args[i] == "-n") {
        newline = false;
        ++i;
    }
    for (; i < w.args.size(); ++i) {
        if (!r.out.empty()) r.out += ' ';
        r.out += w.args[i];
    }
    if (newline) r.out += '\n';
    return r;
}

Result run_cp(const Words& w) {
    Result r;
    std::vector<std::string> paths;
    bool recursive = false;
    for (size_t i = 1; i < w.args.size(); ++i) {
        const std::string& a = w.args[i];
        // An empty word is harmless here: index 0 of an empty string reads its closing zero, which
        // is not a dash.
        if (a[0] == '-') {
            recursive = recursive || a.find_first_of("arR") != std::string::npos;
            continue;
        }
        if (i + 1 == w.args.size()) {
            paths.push_back(a);   // the destination is never a pattern
        } else {
            for (const std::string& p : expand(a)) paths.push_back(p);
        }
    }
    if (paths.size() < 2) return Result{kFailed, ""};
    std::string dst = paths.back();
    paths.pop_back();
    // Settled once, before the first copy. With /b a folder, "cp /a/f /b" writes /b/f; otherwise
    // /b is itself the file's new name.
    bool into_dir = is_dir(dst);
    for (const std::string& src : paths) {
        std::string target = into_dir ? dst + "/" + basename_of(src) : dst;
        int rc = recursive ? copy_tree(src, target) : copy_file(src, target);
        if (rc != 0) r.status = kFailed;
    }
    return r;
}

Result run_rm(const Words& w) {
    Result r;
    bool recursive = false, force = false;
    for (size_t i = 1; i < w.args.size(); ++i) {
        const std::string& a = w.args[i];
        if (a[0] == '-') {
            recursive = recursive || a.find_first_of("rR") != std::string::npos;
            force = force || a.find('f') != std::string::npos;
            continue;
        }
        // Asked separately because expand returns nothing both for a refused path and for a
        // pattern without matches, and only the refused path counts as a failure here.
        if (!path_ok(a)) {
            r.status = kFailed;
            continue;
        }
        for (const std::string& p : expand(a)) {
            int rc = recursive ? remove_tree(p) : board_unlink(p.c_str());
            // Reads errno straight from the removal, so no other call may come between them. With
            // -f a missing path is forgiven, but other errors still fail.
            if (rc != 0 && !(force && errno == ENOENT)) r.status = kFailed;
        }
    }
    return r;
}

Result run_cat(const Words& w) {
    Result r;
    for (size_t i = 1; i < w.args.size(); ++i) {
        for (const std::string& p : expand(w.args[i])) {
            int fd = board_open(p.c_str(), O_RDONLY);
            if (fd < 0) {
                r.status = kFailed;
                continue;
            }
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) != 0) {
                // A read broken off by a signal is tried again; it is neither the file's end nor
                // an error.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {   // a folder, or a failing read: cat fails as well
                    r.status = kFailed;
                    break;
                }
                r.out.append(buf, static_cast<size_t>(n));
            }
            close(fd);
        }
    }
    return r;
}

Result run_ls(const Words& w) {
    Result r;
    bool any = false;
    for (size_t i = 1; i < w.args.size(); ++i) {
        const std::string& a = w.args[i];
        if (a[0] == '-') continue;
        any = true;
        std::vector<std::string> matches = expand(a);
        if (matches.empty()) r.status = kFailed;
        for (const std::string& p : matches) {
            if (is_dir(p)) {
                for (const std::string& n : list_dir(p)) r.out += n + "\n";
            } else if (board_access(p.c_str(), F_OK) == 0) {
                r.out += p + "\n";
            } else {
                r.status = kFailed;
            }
        }
    }
    // There is no current folder to fall back on, so a call without a path fails.
    if (!any) r.status = kFailed;
    return r;
}

Result run_blkid(const Words& w) {
    Result r;
    board_blkid_fn fn = g_Blkid.load();
    // The device is the third word, after the program and its option; a shorter command leaves it
    // empty and fails below.
    std::string device = w.args.size() > 2 ? w.args[2] : std::string();
    char line[512];
    if (!fn || device.empty() || fn(device.c_str(), line, sizeof line) != 0) return Result{kFailed, ""};
    r.out = line;
    // Readers take the output by lines, so the answer is given a line end when it has none.
    if (r.out.empty() || r.out.back() != '\n') r.out += '\n';
    return r;
}

Result run_hwclock(const Words& w) {
    bool utc = false, write_rtc = false;
    for (size_t i = 1; i < w.args.size(); ++i) {
        const std::string& a = w.args[i];
        if (a == "-w" || a == "--systohc") write_rtc = true;
        if (a == "-wu" || a == "-uw") write_rtc = utc = true;
        if (a == "-u" || a == "--utc") utc = true;
    }
    // Without a request to write the clock, the command succeeds and does nothing.
    if (!write_rtc) return Result{};
    time_t now = board_time(nullptr);
    struct tm tm;
    // The written text is in UTC only when -u was given in some form; otherwise it is the host's
    // local time.
    if (utc) gmtime_r(&now, &tm);
    else localtime_r(&now, &tm);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S\n", &tm);
    return board_write_file("/dev/rtc0", text, strlen(text), false) < 0 ? Result{kFailed, ""} : Result{};
}

Result run_sync() {
    // Opened directly, since board_root already is a host path and mapping it would add the root
    // twice. syncfs then flushes just the file system that holds the root, not every disk of the
    // host. If the open fails, the command still succeeds.
    int fd = ::open(board_root(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
    return Result{};
}

bool is_reboot(const Words& w) {
    if (w.args.empty()) return false;
    std::string prog = basename_of(w.args[0]);
    // Looks one word further for busybox, so "/bin/busybox reboot" counts as well as
    // "/sbin/reboot".
    if (prog == "busybox" && w.args.size() > 1) prog = w.args[1];
    return prog == "reboot";
}

// Carries out one simple command (no sequencing, no background).
Result run_simple(const std::string& cmd) {
    Words w = split_words(cmd);
    if (w.bad || w.args.empty()) return Result{kFailed, ""};
    // "/bin/cp" is cp: the program is known by its base name, wherever it lives.
    std::string prog = basename_of(w.args[0]);
    Result r;
    bool carried_out = true;
    if (prog == "echo") r = run_echo(w);
    else if (prog == "cp") r = run_cp(w);
    else if (prog == "rm") r = run_rm(w);
    else if (prog == "cat") r = run_cat(w);
    else if (prog == "ls") r = run_ls(w);
    else if (prog == "blkid") r = run_blkid(w);
    else if (prog == "hwclock") r = run_hwclock(w);
    else if (prog == "sync") r = run_sync();
    else carried_out = false;

    if (!carried_out) {
        // Comes back only when a recorder is installed; the reboot then reports success like other
        // commands that are only recorded.
        if (is_reboot(w)) board_power_lost("reboot");
        return Result{};   // recorded only; its redirections are not carried out either
    }
    // Done even after the command failed, so the target gets whatever was printed before the
    // failure. The text is then dropped, so that it does not reach the caller as well.
    if (!w.redirect.empty()) {
        if (board_write_file(w.redirect.c_str(), r.out.data(), r.out.size(), w.append) < 0)
            r.status = kFailed;
        r.out.clear();
    }
    return r;
}

// Splits "a; b && c" into its commands; each runs in turn ("&&" stops at a failure).
Result run_sequence(const std::string& body) {
    Result all;
    size_t start = 0;
    bool skip_next = false;
    // The end itself is allowed as a start: after "a;" the last round finds an empty part, runs
    // nothing and leaves.
    while (start <= body.size()) {
        size_t semi = body.find(';', start), andand = body.find("&&", start);
        // npos is the largest size_t, so the minimum is the nearer separator, or npos when neither
        // is left.
        size_t end = std::min(semi, andand);
        std::string part = trim(body.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!part.empty() && !skip_next) {
            Result r = run_simple(part);
            all.out += r.out;
            all.status = r.status;
        }
        // In "a && b; c" with a failing, b is skipped but c runs, as ";" clears the mark. In "a &&
        // b && c" the status of a stays in place, so c is skipped too.
        skip_next = (end == andand && end != std::string::npos && all.status != kOk);
        if (end == std::string::npos) break;
        start = end + (end == andand ? 2 : 1);
    }
    return all;
}

bool failing(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_FailMutex);
    return std::find(g_Failing.begin(), g_Failing.end(), line) != g_Failing.end();
}

Result run_line(const char* cmd) {
    std::string line = trim(cmd);
    // Compared before the background mark and brackets come off, so a line given to
    // board_shell_fail must carry its "&" as the caller writes it.
    if (failing(line)) return Result{kFailed, ""};
    // A background command runs here to its end, and the caller gets its real status. The size
    // test and the look at the character before keep a closing "&&" from being taken for the mark.
    // This goes first because in "(a; b) &" the bracket is last only once the "&" is gone.
    if (!line.empty() && line.back() == '&' && (line.size() < 2 || line[line.size() - 2] != '&'))
        line = trim(line.substr(0, line.size() - 1));
    if (line.size() >= 2 && line.front() == '(' && line.back() == ')')
        line = line.substr(1, line.size() - 2);
    return run_sequence(line);
}
}  // namespace

int board_system(const char* cmd) {
    if (!cmd) return -1;
    // Logged before it runs, so that a reboot that ends the process is still on record.
    log_command(cmd);
    return run_line(cmd).status;
}

int board_system_fmt(size_t bufsize, const char* fmt, ...) {
    std::vector<char> buf(bufsize ? bufsize : 1);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    // The count leaves out the closing zero, so an 8-byte buffer takes 7 characters. A refused
    // command never reaches board_system and is therefore not in the log.
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
        fprintf(stderr, "shell: command longer than its %zu-byte buffer refused\n", bufsize);
        return -1;
    }
    return board_system(buf.data());
}

FILE* board_popen(const char* cmd, const char* mode) {
    if (!cmd || !mode || strcmp(mode, "r") != 0) return nullptr;
    log_command(cmd);
    Result r = run_line(cmd);
    // The command has already finished, and nobody reads until this returns. A memory file takes
    // output of any length, where a pipe would block once full.
    int fd = memfd_create("popen", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!r.out.empty() && write(fd, r.out.data(), r.out.size()) != static_cast<ssize_t>(r.out.size())) {
        close(fd);
        return nullptr;
    }
    // Writing left the offset at the end; without this the reader would see an empty stream.
    lseek(fd, 0, SEEK_SET);
    FILE* f = fdopen(fd, "r");
    // fdopen takes over the descriptor only when it succeeds.
    if (!f) close(fd);
    return f;
}

// Tells only whether the stream closed; the command's own status was dropped in board_popen.
int board_pclose(FILE* stream) { return stream ? (fclose(stream) == 0 ? 0 : -1) : -1; }

void board_shell_fail(const char* cmd) {
    std::lock_guard<std::mutex> lock(g_FailMutex);
    if (!cmd) g_Failing.clear();
    else g_Failing.push_back(trim(cmd));
}

void board_set_blkid(board_blkid_fn fn) { g_Blkid.store(fn); }
