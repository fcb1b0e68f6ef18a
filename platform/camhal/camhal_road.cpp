// The road scenario of the front camera: in-process rows keyed by frame index, and the
// board simulator's "lanes" rows of the scenario file, keyed by the time they were read.

#include "camhal/camhal_host.h"

#include "board/clock.h"
#include "board/scenario.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A move from one road to another, over a span of frames or of nanoseconds.
struct Move {
    SceneRoad from, to;
    // Both use the unit of the position given to along: frame indexes for in-process rows, board
    // clock nanoseconds for file rows.
    int64_t start, span;
};

SceneRoad road_of(const camhal_lane_row& r) { return {double(r.lb), double(r.lt), double(r.rb), double(r.rt)}; }

SceneRoad along(const Move& m, int64_t at) {
    double f = m.span <= 0 || at >= m.start + m.span ? 1.0 : (at <= m.start ? 0.0 : double(at - m.start) / m.span);
    auto mix = [f](double a, double b) { return a + (b - a) * f; };
    return {mix(m.from.lb, m.to.lb), mix(m.from.lt, m.to.lt), mix(m.from.rb, m.to.rb), mix(m.from.rt, m.to.rt)};
}

struct RoadState {
    std::vector<camhal_lane_row> rows;
    bool file_on = false;
    Move file{};
    ScenarioReader reader{"lanes"};
};

std::mutex g_Mutex;
RoadState g_Road;

// Replays the rows up to this frame, starting each move where the one before it stood, so an
// interrupted move does not jump. Say lb is 100 from frame 0, a row at 10 moves it to 140 over 20
// frames, and a row at 20 moves it back to 100 over 10. The last move then starts at 120, and
// frame 25 gives 110.
bool keyed_road_locked(uint32_t frame, SceneRoad* out) {
    bool on = false;
    Move m{};
    for (const camhal_lane_row& r : g_Road.rows) {
        if (r.from > frame) break;
        SceneRoad start = on ? along(m, r.from) : road_of(r);
        m = {start, road_of(r), r.from, r.frames};
        on = true;
    }
    if (on) *out = along(m, frame);
    return on;
}

// "LB LT RB RT [SECONDS]".
bool parse_lanes(const std::string& text, SceneRoad* road, double* seconds) {
    int lb, lt, rb, rt, used = 0;
    *seconds = 0;
    // %n is not counted in the result; it records where the optional SECONDS would begin.
    if (sscanf(text.c_str(), "%d %d %d %d %n", &lb, &lt, &rb, &rt, &used) != 4) return false;
    const char* rest = text.c_str() + used;
    if (*rest) {
        char tail;
        // The %c rejects text after the number, as in "2.5 s", and the negated comparison rejects
        // NaN as well as negative values.
        if (sscanf(rest, "%lf %c", seconds, &tail) != 1 || !(*seconds >= 0)) return false;
    }
    *road = {double(lb), double(lt), double(rb), double(rt)};
    return true;
}

void take_file_rows_locked(uint32_t frame) {
    std::vector<std::string> rows;
    if (!g_Road.reader.poll(&rows)) return;
    for (const std::string& text : rows) {
        SceneRoad target;
        double seconds;
        if (!parse_lanes(text, &target, &seconds)) {
            fprintf(stderr, "camhal: scenario row \"lanes %s\" ignored: want LB LT RB RT [SECONDS]\n", text.c_str());
            continue;
        }
        const int64_t now = board_mono_ns();
        SceneRoad current;
        // A new move starts from the road now in effect, be it a file move under way or the
        // in-process rows at this frame. With neither, it starts at its target, so the road
        // appears there without moving.
        const bool had = g_Road.file_on ? (current = along(g_Road.file, now), true) : keyed_road_locked(frame, &current);
        g_Road.file = {had ? current : target, target, now, static_cast<int64_t>(seconds * 1e9)};
        g_Road.file_on = true;
    }
}

}  // namespace

void camhal_host_set_lanes(const camhal_lane_row* rows, int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Road.rows.assign(rows, rows + (rows && count > 0 ? count : 0));
    // Installing rows leaves a file road in force; an empty call is what ends it.
    if (!rows || count <= 0) {
        g_Road.file_on = false;
        g_Road.reader.reset();
    }
}

bool camhal_host_road_at(uint32_t frame, SceneRoad* road) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Polled first, so that a row just added to the file already shapes this frame.
    take_file_rows_locked(frame);
    if (g_Road.file_on) {
        *road = along(g_Road.file, board_mono_ns());
        return true;
    }
    return keyed_road_locked(frame, road);
}
