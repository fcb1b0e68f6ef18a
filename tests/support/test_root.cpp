/*
 * Builds a sandbox folder for a test, points the board layer at it and deletes it afterwards. The
 * constructor makes the folder, runs the preparation script on it and only then installs it as the
 * root; a failed step is reported as a test failure instead of an exception. Device paths are
 * mapped by putting the folder in front, so they must begin with a slash.
 */
#include "support/test_root.h"

#include "board/root.h"

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace {
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A death test's child ends by _exit, abort or a signal, past every destructor. A watcher
// reads a pipe whose only writer is this process and removes the root when it closes.
void remove_when_this_process_ends(const std::string& dir) {
    int p[2];
    // The watcher must not inherit the write end, or it would keep its own pipe open and wait
    // forever; close-on-exec also keeps it from other programs started here.
    if (pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    // The folder reaches the shell as $0, an argument, so its characters are not parsed as part of
    // the script.
    const char* argv[] = {"sh", "-c", "cat >/dev/null; rm -rf -- \"$0\"", dir.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) close(p[1]);
    posix_spawn_file_actions_destroy(&fa);
    close(p[0]);
    // p[1] stays open until the process ends.
}

bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }
}  // namespace

TestRoot::TestRoot() {
    char tmpl[] = "/tmp/vexmora-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_Dir = dir;
    // The watcher starts before the preparation, so a child that dies during it still has its
    // folder removed.
    if (in_death_test_child() && !getenv("VEXMORA_KEEP_TEST_ROOT")) remove_when_this_process_ends(m_Dir);
    setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
    if (run({"bash", VEXMORA_SOURCE_DIR "/scripts/prepare-root.sh", m_Dir}) != 0)
        ADD_FAILURE() << "prepare-root.sh failed for " << m_Dir;
    if (board_set_root(m_Dir.c_str()) != 0) ADD_FAILURE() << "board_set_root failed";
}

TestRoot::~TestRoot() {
    // m_Dir is empty when mkdtemp failed, and there is nothing to remove.
    if (!m_Dir.empty() && !getenv("VEXMORA_KEEP_TEST_ROOT")) run({"rm", "-rf", m_Dir});
}

void TestRoot::plug_wifi_adapter() const {
    if (run({"bash", VEXMORA_SOURCE_DIR "/scripts/plug-wifi-adapter.sh", m_Dir}) != 0)
        ADD_FAILURE() << "plug-wifi-adapter.sh failed for " << m_Dir;
}

std::string TestRoot::path(const char* devpath) const { return m_Dir + devpath; }

std::string TestRoot::read(const char* devpath) const {
    std::ifstream in(path(devpath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TestRoot::write(const char* devpath, const std::string& content) const {
    std::string p = path(devpath);
    // The parent is everything before the last slash: "/run/snapshot" needs "/run" under the root.
    run({"mkdir", "-p", p.substr(0, p.rfind('/'))});
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

bool TestRoot::exists(const char* devpath) const {
    struct stat st;
    return ::stat(path(devpath).c_str(), &st) == 0;
}
