/*
 * Serves one gadget node at a time. An install makes the node file and the host socket, builds the
 * UvcNode and the UvcHostLink over it, and publishes the node in g_Node last. Device requests and
 * the host controls look the node up under g_NodeMutex, then work on their own shared_ptr with
 * that mutex released. Install and uninstall are serialised by g_InstallMutex, which also covers
 * g_Link and g_Registered.
 */
#include "uvcgadget/uvcgadget_host.h"

#include "board/devreq.h"
#include "board/devwait.h"
#include "board/files.h"
#include "board/root.h"
#include "uvcgadget/uvc_host_link.h"
#include "uvcgadget/uvc_host_wire.h"
#include "uvcgadget/uvc_node.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kFirstId = 2;
constexpr int kLastId = 29;

// Install and uninstall take g_InstallMutex; the node's handlers only g_NodeMutex, so that a
// request an install makes (the camera check) never waits for the install itself.
std::mutex g_InstallMutex;
std::mutex g_NodeMutex;
std::shared_ptr<UvcNode> g_Node;
std::unique_ptr<UvcHostLink> g_Link;
// Paths whose handlers are already registered. Entries outlive an uninstall, so a later install of
// the same number reuses the handlers, which look up the current node at each call.
std::set<std::string> g_Registered;

// The returned reference keeps the node alive for the whole request, even if an uninstall empties
// g_Node meanwhile. A path other than the installed one gets null: with video7 installed, a
// request on /dev/video5 ends in ENODEV.
std::shared_ptr<UvcNode> node_for(const char* devpath) {
    std::lock_guard<std::mutex> lock(g_NodeMutex);
    if (!g_Node || g_Node->devpath() != devpath) return nullptr;
    return g_Node;
}

int node_ioctl(int, const char* devpath, unsigned long request, void* arg) {
    std::shared_ptr<UvcNode> node = node_for(devpath);
    if (!node) {
        errno = ENODEV;
        return -1;
    }
    return node->Ioctl(request, arg);
}

int node_wait(int, const char* devpath) {
    std::shared_ptr<UvcNode> node = node_for(devpath);
    return node ? node->WaitConditions() : 0;
}

// A node that already answers the capability query belongs to the camera stand-in.
bool is_camera_node(const char* devpath) {
    if (board_access(devpath, F_OK) != 0) return false;
    UniqueFd fd(board_open(devpath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct v4l2_capability cap;
    return board_ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) == 0;
}

// A listening socket, or -1.
int listen_for_hosts() {
    std::string path = board_path(uvc_wire::kSocketPath);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below also needs room for the
    // terminating zero.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        printf("uvcgadget: no room for the host socket %s\n", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd sock(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    board_mkdirs("/run", 0755);
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    // Only the owner may play the USB host: the mode is set before anyone can connect.
    if (!sock.valid() || bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(sock.get(), 4) != 0) {
        printf("uvcgadget: host socket %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    return sock.release();
}

// The link goes first because it works on the node by reference. The node is swapped out under
// g_NodeMutex but released after it, when the last request holding it is done. Needs
// g_InstallMutex.
void uninstall_locked() {
    g_Link.reset();
    std::shared_ptr<UvcNode> node;
    {
        std::lock_guard<std::mutex> lock(g_NodeMutex);
        node.swap(g_Node);
    }
    if (!node) return;
    board_unlink(uvc_wire::kSocketPath);
    board_unlink(node->devpath().c_str());
}

}  // namespace

int uvcgadget_host_install(int id) {
    if (id < kFirstId || id > kLastId) {
        printf("uvcgadget: video%d refused: the gadget's node is 2 to 29\n", id);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_InstallMutex);
    uninstall_locked();
    if (!*board_root() && board_root_init() != 0) return -1;
    const std::string devpath = "/dev/video" + std::to_string(id);
    // The previous node is already gone here, so a path with our own handlers answers ENODEV and
    // is not mistaken for a camera.
    if (is_camera_node(devpath.c_str())) {
        printf("uvcgadget: %s refused: it is a camera's node\n", devpath.c_str());
        return -1;
    }
    board_mkdirs("/dev", 0755);
    UniqueFd file(board_open(devpath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) {
        printf("uvcgadget: %s: %s\n", devpath.c_str(), strerror(errno));
        return -1;
    }
    auto node = std::make_shared<UvcNode>(id, file.release());
    const int listener = listen_for_hosts();
    if (!node->valid() || listener < 0) {
        // No link has been given the listener yet, so it is closed here.
        if (listener >= 0) close(listener);
        board_unlink(devpath.c_str());
        return -1;
    }
    auto link = std::make_unique<UvcHostLink>(*node, listener);
    if (link->Start() != 0) {
        board_unlink(devpath.c_str());
        board_unlink(uvc_wire::kSocketPath);
        return -1;
    }
    if (g_Registered.insert(devpath).second) {
        board_register_device(devpath.c_str(), node_ioctl);
        board_register_device_wait(devpath.c_str(), node_wait);
    }
    {
        std::lock_guard<std::mutex> node_lock(g_NodeMutex);
        // Published only once the link has started; until then the registered handlers find no
        // node and answer ENODEV.
        g_Node = node;
    }
    g_Link = std::move(link);
    return 0;
}

void uvcgadget_host_uninstall() {
    std::lock_guard<std::mutex> lock(g_InstallMutex);
    uninstall_locked();
}

namespace {
std::shared_ptr<UvcNode> current() {
    std::lock_guard<std::mutex> lock(g_NodeMutex);
    return g_Node;
}
}  // namespace

void uvcgadget_host_fail_next(uvcgadget_fault fault, int count, int err) {
    // The kind indexes the node's fault arrays; UVCGADGET_FAULTS is their size and not a kind.
    if (fault < 0 || fault >= UVCGADGET_FAULTS) return;
    if (auto node = current()) node->FailNext(fault, count, err);
}

void uvcgadget_host_grant_buffers(unsigned max) {
    if (auto node = current()) node->GrantBuffers(max);
}

void uvcgadget_host_set_output(bool output) {
    if (auto node = current()) node->SetOutput(output);
}

void uvcgadget_host_get_state(uvcgadget_host_state* out) {
    *out = uvcgadget_host_state{};
    if (auto node = current()) node->GetState(out);
}
