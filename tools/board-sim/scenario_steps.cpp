/*
 * Recognises, checks and stores the scenario steps. scenario_step has to accept the command first,
 * since scenario_check treats every word but "lanes" as "objects". scenario_run joins the words
 * into one row and checks nothing, not even that there is a first word, so scenario_check must
 * have returned "" before it.
 */
#include "scenario_steps.h"

#include "board/files.h"
#include "board/scenario.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kMaxBoxes = 8;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 360;

// The number must use up the string, so "12x" fails; the empty string needs its own test because
// strtol leaves end at the terminator there.
bool whole(const std::string& s, long lo, long hi) {
    char* end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == '\0' && v >= lo && v <= hi;
}

// X,Y,W,H,DIST inside the analysed frame.
bool box(const std::string& s) {
    int x, y, w, h, used = 0;
    float dist;
    // %n stores the characters read and is not counted in the 5, so text after the distance shows
    // as used falling short of the size.
    if (sscanf(s.c_str(), "%d,%d,%d,%d,%f%n", &x, &y, &w, &h, &dist, &used) != 5 || used != static_cast<int>(s.size()))
        return false;
    // A box may touch the far edge: x 600 with w 40 passes, w 41 does not.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= kFrameWidth && y + h <= kFrameHeight && std::isfinite(dist) &&
           dist >= 0;
}
}  // namespace

bool scenario_step(const std::string& command) { return command == "lanes" || command == "objects"; }

std::string scenario_check(const std::vector<std::string>& w) {
    if (w.empty()) return "lanes or objects";
    if (w[0] == "lanes") {
        bool ok = w.size() == 5 || w.size() == 6;
        for (size_t i = 1; ok && i < 5; ++i) ok = whole(w[i], -1000, 1400);
        if (ok && w.size() == 6) {
            char* end = nullptr;
            const double seconds = strtod(w[5].c_str(), &end);
            ok = !w[5].empty() && *end == '\0' && seconds >= 0 && seconds <= 3600;
        }
        return ok ? "" : "lanes LB LT RB RT [SECONDS]";
    }
    bool ok = w.size() <= 1 + kMaxBoxes;
    for (size_t i = 1; ok && i < w.size(); ++i) ok = box(w[i]);
    return ok ? "" : "objects [X,Y,W,H,DIST]... (at most 8 boxes of the 640x360 frame)";
}

bool scenario_run(const std::vector<std::string>& w) {
    std::string row = w[0];
    for (size_t i = 1; i < w.size(); ++i) row += " " + w[i];
    row += "\n";
    return board_write_file(kScenarioPath, row.data(), row.size(), true) >= 0;
}
