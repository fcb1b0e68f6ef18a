#pragma once
// tools/touch-panel holding the program's touch panel in a sandbox root, with the simulated
// panel's factory calibration stored first: a test's taps reach the program through tslib as
// a finger's would. The root must outlive the panel.

#include "support/program.h"
#include "support/test_root.h"

#include <memory>
#include <string>

class TouchPanel {
public:
    TouchPanel(const TestRoot& root, const std::string& tool);
    ~TouchPanel();
    TouchPanel(const TouchPanel&) = delete;
    TouchPanel& operator=(const TouchPanel&) = delete;

    // True once the tool takes lines.
    bool ready(int timeout_ms = 10000);
    // One touch and release at a screen point; false when the line could not be written.
    bool tap(int x, int y) const;

private:
    const TestRoot& m_Root;
    std::unique_ptr<Program> m_Tool;
};
