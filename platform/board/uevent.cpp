/*
 * Carries device events between processes as datagrams on a socket file under the root. A listener
 * creates its socket with board_uevent_socket and then binds it; senders need no setup, since each
 * send opens a socket of its own and closes it again. Both sides get the address from
 * uevent_address, so they meet only when they use the same root.
 */
#include "board/uevent.h"

#include "board/files.h"
#include "board/root.h"
#include "board/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {
constexpr const char kSocket[] = "/run/uevent";
constexpr size_t kEventMax = 2048;
std::atomic<unsigned> g_Seqnum{1};

void append_field(std::string& out, const std::string& field) {
    out += field;
    // Added by hand, because appending a C string stops short of its zero byte.
    out += '\0';
}

// The socket's address; false (errno set) when the mapped path does not fit one.
bool uevent_address(struct sockaddr_un* addr, bool quiet) {
    char path[PATH_MAX];
    if (board_map(kSocket, path, sizeof path) != 0) return false;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // Room is kept for the closing zero: the 108 bytes Linux gives sun_path hold 107 characters.
    if (strlen(path) >= sizeof addr->sun_path) {
        if (!quiet)
            fprintf(stderr, "vexmora: %s is too long for a socket address (%zu bytes at most)\n", path,
                    sizeof addr->sun_path - 1);
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(addr->sun_path, path, strlen(path) + 1);
    return true;
}
}  // namespace

int board_uevent_socket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

int board_uevent_bind(int fd) {
    struct sockaddr_un addr;
    if (!uevent_address(&addr, false)) return -1;
    board_mkdirs("/run", 0755);
    struct stat st;
    // Removes only a socket. Another kind of file is left alone, and bind then fails because the
    // name is taken.
    if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return -1;
    if (chmod(addr.sun_path, 0600) != 0) {
        // unlink may overwrite errno, and the caller is to see why chmod failed.
        const int err = errno;
        unlink(addr.sun_path);
        errno = err;
        return -1;
    }
    return 0;
}

int board_uevent_send(const void* data, size_t len) {
    struct sockaddr_un addr;
    if (!uevent_address(&addr, true)) return -1;
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    const ssize_t n = sendto(fd.get(), data, len, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr),
                             sizeof addr);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

int board_uevent_send(const char* action, const char* devpath, std::initializer_list<const char*> fields) {
    if (!action || !devpath) return -1;
    std::string event;
    // For "add" and "/d" with no extra fields and number 1, the four parts take 7, 11, 11 and 9
    // bytes with their zeros, 38 in all.
    append_field(event, std::string(action) + "@" + devpath);
    append_field(event, std::string("ACTION=") + action);
    append_field(event, std::string("DEVPATH=") + devpath);
    for (const char* f : fields)
        if (f) append_field(event, f);
    // The number is used up before the size check, so an event that is too long leaves a gap in
    // the sequence.
    append_field(event, "SEQNUM=" + std::to_string(g_Seqnum.fetch_add(1)));
    if (event.size() > kEventMax) return -1;
    return board_uevent_send(event.data(), event.size());
}
