// The process helpers in forked children: the stop signals, the panic record with and
// without a reboot, and the zeroed allocation.

#include "link/okarn/lib/LibProcess.h"

#include "board/power.h"
#include "support/test_root.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs f in a child whose standard output goes to a pipe; its exit status and output.
std::pair<int, std::string> in_child(const std::function<void()>& f) {
    int p[2];
    if (pipe(p) != 0) return {-1, ""};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        close(p[0]);
        f();
        _exit(99);
    }
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

std::string only_file(const std::string& dir) {
    std::string name;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') name = e->d_name;
        closedir(d);
    }
    return name;
}
}  // namespace

// Each stop signal is reported with the handler's own count and clears the flag; the sixth
// ends the process with status 0.
TEST(LibProcess, StopSignalsCountToSix) {
    auto [status, out] = in_child([] {
        static int flag = 1;
        InitSignal(&flag);
        raise(SIGPIPE);
        raise(SIGTERM);
        if (flag != 0) _exit(98);
        for (int i = 0; i < 6; ++i) raise(SIGINT);
    });
    EXPECT_EQ(status, 0);
    std::string want = "Get SIGTERM - 15, CNT=0\n";
    for (int i = 0; i < 6; ++i) want += "\nGet SIGINT - 2, CNT=" + std::to_string(i) + "\n";
    EXPECT_EQ(out, want);
}

TEST(LibProcess, PanicWritesItsRecordAndEnds) {
    TestRoot root;
    auto [status, out] = in_child([] { Panic("okarn/Server.cpp", 42, "ClientRecv", "bad state", 0); });
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("PANIC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t- Line : 42ls\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t- Mesg : bad state\n"), std::string::npos) << out;
    const std::string name = only_file(root.path("/PANIC"));
    ASSERT_EQ(name.rfind("PANIC_", 0), 0u) << name;
    EXPECT_EQ(name.size(), 6u + 25u);
    std::string line = root.read(("/PANIC/" + name).c_str());
    EXPECT_NE(line.find("] <okarn/Server.cpp:42:ClientRecv> bad state\n"), std::string::npos) << line;
    EXPECT_FALSE(root.exists("/run/reboot"));
}

// With reboot 1 the board's power cut sees a reboot (here: its marker under the root).
TEST(LibProcess, PanicWithRebootReboots) {
    TestRoot root;
    auto [status, out] = in_child([] {
        board_set_power_recorder(nullptr);
        Panic("f", 1, "g", "m", 1);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(root.exists("/run/reboot"));
    const std::string log = root.read("/run/shell.log");
    EXPECT_LT(log.find("killall WatchDogTimer\n"), log.find("reboot\n"));
}

TEST(LibProcess, MallocZeroes) {
    auto* p = static_cast<unsigned char*>(MALLOC(4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0);
    free(p);
}
