/*
 * Holds the scenario and the log through which a host steers and observes the core. DppCore asks
 * here for detections, time-out and injected init failures, and reports each put to the packet
 * log. One mutex guards this state, since the worker, the putting threads and the host may all
 * call in. Detections come from the scenario file once a valid row was read, and before that from
 * the rows set by the host.
 */
#include "dpp/dpp_host.h"

#include "dpp/WrapBuffer.h"
#include "board/scenario.h"
#include "dpp/dpp_adas.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_Mutex;
std::vector<dpp_detection_row> g_Rows;
int g_TimeoutMs = 200;
int g_FailInit = 0;
std::deque<dpp_host_packet> g_Packets;
ScenarioReader g_ObjectRows("objects");
bool g_FileRowOn = false;
dpp_detection_row g_FileRow;

// "X,Y,W,H,DIST ..." into a row of at most 8 objects.
bool parse_objects(const std::string& text, dpp_detection_row* row) {
    memset(row, 0, sizeof *row);
    const char* p = text.c_str();
    int used = 0;
    odt_object o;
    // %n is not counted in the 5 and tells how far to advance. "10,20,30,40,5.5 50,60,70,80,9"
    // gives two objects; a ninth box is read but not stored, and an incomplete box ends the loop
    // with text left over, which makes the row invalid.
    while (sscanf(p, " %d,%d,%d,%d,%f%n", &o.x, &o.y, &o.width, &o.height, &o.distance, &used) == 5) {
        if (row->count < 8) row->objects[row->count++] = o;
        p += used;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0';
}

// The caller holds g_Mutex. If one poll brings several rows, the last valid one stays; an invalid
// row leaves the one before it in force.
void take_file_rows_locked(uint32_t packet) {
    std::vector<std::string> rows;
    if (!g_ObjectRows.poll(&rows)) return;
    for (const std::string& text : rows) {
        dpp_detection_row row;
        if (!parse_objects(text, &row)) {
            fprintf(stderr, "dpp: scenario row \"objects %s\" ignored: want X,Y,W,H,DIST per box\n", text.c_str());
            continue;
        }
        row.from = packet;
        g_FileRow = row;
        g_FileRowOn = true;
    }
}
}  // namespace

void dpp_host_log_packet(const DppPacket* packet, bool realtime, int result) {
    if (!packet) return;
    dpp_host_packet entry{};
    entry.packet = *packet;
    // The caller's packet still holds its own reference, so this reset cannot run the release
    // callback.
    entry.packet.input_buffer.reset();
    if (const rockchip::dpp::Buffer* in = packet->input_buffer.get()) {
        entry.input_size = in->GetSize();
        entry.input_address = in->GetAddress();
        entry.input_phys = in->GetPhyAddress();
        entry.input_fd = in->GetFd();
        if (auto* wrap = dynamic_cast<const rockchip::dpp::WrapBuffer*>(in))
            entry.input_private = wrap->GetPrivateData();
    } else {
        entry.input_fd = -1;
    }
    entry.realtime = realtime;
    entry.result = result;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_Packets.size() >= kDppHostPacketLog) g_Packets.pop_front();
    g_Packets.push_back(std::move(entry));
}

std::vector<dpp_host_packet> dpp_host_take_packets() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<dpp_host_packet> out(g_Packets.begin(), g_Packets.end());
    g_Packets.clear();
    return out;
}

void dpp_host_set_detections(const dpp_detection_row* rows, int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // A count of 0 or less clears the rows.
    g_Rows.assign(rows, rows + (count > 0 ? count : 0));
    for (dpp_detection_row& r : g_Rows) r.count = r.count < 0 ? 0 : (r.count > 8 ? 8 : r.count);
}

dpp_detection_row dpp_host_detections_at(uint32_t packet) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    take_file_rows_locked(packet);
    if (g_FileRowOn) return g_FileRow;
    dpp_detection_row row;
    memset(&row, 0, sizeof row);
    // The last match wins, so rows must be given in ascending order of from: with rows from 0 and
    // 10, packet 9 gets the first and packet 10 the second.
    for (const dpp_detection_row& r : g_Rows)
        if (r.from <= packet) row = r;
    return row;
}

void dpp_host_set_timeout_ms(int ms) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_TimeoutMs = ms > 0 ? ms : 1;
}

int dpp_host_timeout_ms() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_TimeoutMs;
}

void dpp_host_fail_init(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailInit = count;
}

bool dpp_host_take_init_fault() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // After dpp_host_fail_init(2) two calls return true and the third returns false.
    if (g_FailInit <= 0) return false;
    --g_FailInit;
    return true;
}

dpp_sharpness dpp_host_sharpness() { return {1, 2, 3, 4, 5, 8, 16, 1, 1}; }

void dpp_host_noise(uint32_t noise[4]) {
    noise[0] = 12;
    noise[1] = 9;
    noise[2] = 6;
    noise[3] = 3;
}

void dpp_host_reset() {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Rows.clear();
        g_TimeoutMs = 200;
        g_FailInit = 0;
        g_Packets.clear();
        g_FileRowOn = false;
        g_ObjectRows.reset();
    }
    // Called after g_Mutex is released, so this lock and the one of the settings are never nested.
    dpp_host_adas_reset();
}
