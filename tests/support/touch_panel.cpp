/*
 * Runs the touch tool as a child process and sends it taps as text lines through run/touch under
 * the root.
 */
#include "support/touch_panel.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

TouchPanel::TouchPanel(const TestRoot& root, const std::string& tool) : m_Root(root) {
    m_Tool = std::make_unique<Program>(root.dir(), std::vector<std::string>{tool, "--root", root.dir(), "--factory"});
}

TouchPanel::~TouchPanel() {
    if (m_Tool->started()) kill(m_Tool->pid(), SIGTERM);
    // The tool gets ten seconds to end on SIGTERM; after that Program's destructor kills its
    // group.
    m_Tool->wait_exit(10000);
}

bool TouchPanel::ready(int timeout_ms) { return m_Tool->wait_for_output("write lines to", timeout_ms); }

bool TouchPanel::tap(int x, int y) const {
    const std::string line = "tap " + std::to_string(x) + " " + std::to_string(y) + "\n";
    // Without O_CREAT, a missing run/touch makes the tap fail instead of creating a plain file.
    int fd = open(m_Root.path("/run/touch").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written;
}
