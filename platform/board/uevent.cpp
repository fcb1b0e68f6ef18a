#include "board/uevent.h"

#include "board/root.h"
#include "board/unique_fd.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace {
constexpr size_t kEventMax = 2048;
std::atomic<unsigned> g_Seqnum{1};

void append_field(std::string& out, const std::string& field) {
    out += field;
    out += '\0';
}
}  // namespace

int board_uevent_send(const char* action, const char* devpath, std::initializer_list<const char*> fields) {
    if (!action || !devpath) return -1;
    std::string event;
    append_field(event, std::string(action) + "@" + devpath);
    append_field(event, std::string("ACTION=") + action);
    append_field(event, std::string("DEVPATH=") + devpath);
    for (const char* f : fields)
        if (f) append_field(event, f);
    append_field(event, "SEQNUM=" + std::to_string(g_Seqnum.fetch_add(1)));
    if (event.size() > kEventMax) return -1;

    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = board_path("/run/uevent");
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return -1;
    ssize_t n = sendto(sock.get(), event.data(), event.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                       sizeof addr);
    return n == static_cast<ssize_t>(event.size()) ? 0 : -1;
}
