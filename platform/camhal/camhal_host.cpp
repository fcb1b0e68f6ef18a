/*
 * Keeps the state that stands in for camera hardware in one g_Host record under g_Mutex. Tests and
 * tools write scenarios, formats, flips and faults through the setters, and the HAL's classes read
 * them back through the matching getters, so a change shows at the next read. Video nodes are laid
 * out as empty files under the board root, and node_ioctl answers the capability query for them
 * from the same table. The mutex is not recursive, so code that already holds it must call
 * lay_out_locked rather than a public function.
 */
#include "camhal/camhal_host.h"

#include "board/devreq.h"
#include "board/files.h"
#include "board/root.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <linux/videodev2.h>
#include <mutex>

namespace {

constexpr int kMaxNodes = 30;

struct Node {
    bool present = false;
    std::string bus_info;
    std::string card;
};

struct HostState {
    std::vector<camhal_scene_row> scenario;
    Node nodes[kMaxNodes];
    // Set once a table was laid out, even an empty one; it keeps the default table from replacing
    // it.
    bool nodes_set = false;
    bool handler_registered = false;
    bool isp = true;
    bool cif = true;
    bool fast = false;
    bool cif_signal = true;
    int sensor_flip = 0;
    unsigned int cif_w = 0, cif_h = 0, cif_fps = 0;
    RK_FRMAE_FORMAT usb_fmt = HAL_FRMAE_FMT_MJPEG;
    // Calls still to fail, and below it the calls to let through first, both indexed by
    // camhal_fault.
    int faults[CAMHAL_FAULTS] = {};
    int fault_skips[CAMHAL_FAULTS] = {};
    std::vector<std::string> calls;
    camhal_ioctl_fn ioctl = nullptr;
};

std::mutex g_Mutex;
HostState g_Host;

// Serves an empty scenario and also the frames that lie before the first row's from.
const camhal_scene_row kDefaultRow = {0, 1.5f, 0.02f, 32.0f, 96.0f};

// The extra %c detects trailing text: "/dev/video3" converts one item and gives 3, while
// "/dev/video3x" converts two and gives -1. An id of 30 or more gives -1 too.
int node_id(const char* devpath) {
    int id = -1;
    char tail = 0;
    if (sscanf(devpath, "/dev/video%d%c", &id, &tail) != 1) return -1;
    return id >= 0 && id < kMaxNodes ? id : -1;
}

// Copies at most size - 1 bytes, so the zero fill leaves a terminating NUL: a 32-byte field holds
// 31 characters.
void copy_text(__u8* dst, size_t size, const std::string& src) {
    memset(dst, 0, size);
    memcpy(dst, src.data(), src.size() < size - 1 ? src.size() : size - 1);
}

int node_ioctl(int, const char* devpath, unsigned long request, void* arg) {
    if (request != VIDIOC_QUERYCAP) {
        errno = ENOTTY;
        return -1;
    }
    // Looks the node up on each call, so a new table takes effect without registering the handler
    // again.
    int id = node_id(devpath);
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (id < 0 || !g_Host.nodes[id].present || !arg) {
        errno = ENODEV;
        return -1;
    }
    auto* cap = static_cast<struct v4l2_capability*>(arg);
    memset(cap, 0, sizeof *cap);
    copy_text(cap->driver, sizeof cap->driver, "camhal");
    copy_text(cap->card, sizeof cap->card, g_Host.nodes[id].card);
    copy_text(cap->bus_info, sizeof cap->bus_info, g_Host.nodes[id].bus_info);
    cap->version = 0x040400;
    // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps below is filled in.
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return 0;
}

// Called with g_Mutex held.
int lay_out_locked(const camhal_node* nodes, int count) {
    if (!*board_root() && board_root_init() != 0) return -1;
    // All ids are checked before anything is removed, so a bad id leaves the previous table as it
    // was.
    for (int i = 0; i < count; ++i)
        if (nodes[i].id < 0 || nodes[i].id >= kMaxNodes) return -1;
    char path[32];
    // Files of the old table go first; otherwise a node missing from the new table would still be
    // found under /dev.
    for (int id = 0; id < kMaxNodes; ++id) {
        if (!g_Host.nodes[id].present) continue;
        snprintf(path, sizeof path, "/dev/video%d", id);
        board_unlink(path);
        g_Host.nodes[id] = Node();
    }
    for (int i = 0; i < count; ++i) {
        Node& n = g_Host.nodes[nodes[i].id];
        n.present = true;
        n.bus_info = nodes[i].bus_info ? nodes[i].bus_info : "";
        n.card = nodes[i].card ? nodes[i].card : "";
        snprintf(path, sizeof path, "/dev/video%d", nodes[i].id);
        if (board_write_file(path, "", 0, false) < 0) return -1;
    }
    // One registration covers the whole pattern, so later layouts skip it.
    if (!g_Host.handler_registered) {
        board_register_device("/dev/video*", node_ioctl);
        g_Host.handler_registered = true;
    }
    g_Host.nodes_set = true;
    return 0;
}

}  // namespace

void camhal_host_set_scenario(const camhal_scene_row* rows, int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.scenario.assign(rows, rows + (count > 0 ? count : 0));
}

// Later matches overwrite earlier ones, which is why rows must come in increasing from. With rows
// at 50 and 100, frame 10 gets the default, frame 70 the first row and frame 150 the second.
camhal_scene_row camhal_host_scene_at(uint32_t frame) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    camhal_scene_row row = kDefaultRow;
    for (const camhal_scene_row& r : g_Host.scenario)
        if (r.from <= frame) row = r;
    return row;
}

// A count of 0 or less removes the nodes and still counts as a table that was set, so the defaults
// stay away afterwards.
int camhal_host_set_nodes(const camhal_node* nodes, int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return lay_out_locked(nodes, count > 0 ? count : 0);
}

int camhal_host_install_default_nodes() {
    static const camhal_node kDefault[] = {{0, "platform:rkisp", "rkisp"},
                                           {1, "platform:rkcif", "rkcif"}};
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_Host.nodes_set) return 0;
    return lay_out_locked(kDefault, 2);
}

void camhal_host_set_cif_signal(bool signal) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.cif_signal = signal;
}

bool camhal_host_cif_signal() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Host.cif_signal;
}

void camhal_host_set_inventory(bool isp, bool cif) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.isp = isp;
    g_Host.cif = cif;
}

bool camhal_host_inventory_isp() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Host.isp;
}

bool camhal_host_inventory_cif() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Host.cif;
}

void camhal_host_set_fast(bool fast) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.fast = fast;
}

bool camhal_host_fast() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Host.fast;
}

void camhal_host_set_sensor_flip(int flip) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.sensor_flip = flip;
}

int camhal_host_sensor_flip() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Host.sensor_flip;
}

void camhal_host_set_cif_format(unsigned int w, unsigned int h, unsigned int fps) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.cif_w = w;
    g_Host.cif_h = h;
    g_Host.cif_fps = fps;
}

void camhal_host_cif_format(unsigned int* w, unsigned int* h, unsigned int* fps) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    *w = g_Host.cif_w;
    *h = g_Host.cif_h;
    *fps = g_Host.cif_fps;
}

void camhal_host_set_usb_format(RK_FRMAE_FORMAT fmt) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.usb_fmt = fmt;
}

RK_FRMAE_FORMAT camhal_host_usb_format() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Host.usb_fmt;
}

// Replaces what was pending for this kind instead of adding to it.
void camhal_host_fail_next(camhal_fault fault, int count, int skip) {
    if (fault < 0 || fault >= CAMHAL_FAULTS) return;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.faults[fault] = count;
    g_Host.fault_skips[fault] = skip;
}

// Uses up one pending skip or one pending failure per call. With count 2 and skip 1, four calls
// return false, true, true, false. Skips are not consumed while no failure is pending.
bool camhal_host_take_fault(camhal_fault fault) {
    if (fault < 0 || fault >= CAMHAL_FAULTS) return false;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_Host.faults[fault] <= 0) return false;
    if (g_Host.fault_skips[fault] > 0) {
        --g_Host.fault_skips[fault];
        return false;
    }
    --g_Host.faults[fault];
    return true;
}

std::vector<std::string> camhal_host_take_calls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<std::string> out;
    out.swap(g_Host.calls);
    return out;
}

// Formats into a local buffer before taking the lock; text beyond 127 characters is cut.
void camhal_host_record_call(const char* fmt, ...) {
    char line[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.calls.emplace_back(line);
}

void camhal_host_reset() {
    // Runs before the lock is taken, since the lanes have their own mutex and need none of g_Host.
    camhal_host_set_lanes(nullptr, 0);
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Must precede the assignment below, because the old table tells which files to unlink.
    // Without a root the layout would first initialise one, so it is skipped.
    if (g_Host.nodes_set && *board_root()) lay_out_locked(nullptr, 0);
    // The reset does not unregister node_ioctl, so the flag is carried over to keep the next
    // layout from registering it twice.
    bool registered = g_Host.handler_registered;
    g_Host = HostState();
    g_Host.handler_registered = registered;
}

void camhal_host_set_ioctl_handler(camhal_ioctl_fn fn) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Host.ioctl = fn;
}

camhal_ioctl_fn camhal_host_ioctl_handler() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Host.ioctl;
}
