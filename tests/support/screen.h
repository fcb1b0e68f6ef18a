#pragma once
// The program's screen as a system test sees it, through the one way the program shows it:
// the snapshot request (run/snapshot gives run/ui.png, the kit's screen alone, and
// run/screen.png, composed through the colour key), compared at RGB565 with the generated
// bitmaps. The test's TestRoot must be alive: it maps the device paths.

#include "support/program.h"
#include "support/test_root.h"

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int w = 0, h = 0;
    std::vector<uint16_t> px;
    uint16_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A part of a picture: columns [x0, x1), rows [y0, y1); x1 or y1 of 0 reaches the edge.
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A generated bitmap of the language folder ("menu/live.bmp"); empty when it cannot be read.
Picture load_resource(const std::string& name);

// Asks the running program for a snapshot and reads it; false when none came within
// timeout_ms. The program's console is read meanwhile: a program whose console is not read
// stalls once its pipe is full.
bool snapshot(const TestRoot& root, Program& prog, Picture* shown, Picture* ui = nullptr, int timeout_ms = 5000);

// Whether screen holds the area of picture with the picture's corner at (x, y); false where
// the area leaves the screen.
bool shows(const Picture& screen, const Picture& picture, int x, int y, Area part = {});
// The same for a generated bitmap by its name.
bool shows(const Picture& screen, const char* name, int x, int y, Area part = {});
