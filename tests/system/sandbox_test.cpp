// The whole program stays inside its sandbox root: run under strace in a fresh root, it
// touches no path outside it but the system's own libraries and configuration, executes
// no program and opens no socket that is not local.

#include "support/program.h"
#include "support/test_root.h"

#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {
// Paths a process may read outside its root: the loader, libraries, locale and the few
// device files of the C library, and what the media libraries' start-up probes (TLS and
// crypto settings, SELinux, the memory nodes).
bool allowed_outside(const std::string& path) {
    static const char* prefixes[] = {"/usr/", "/lib/", "/lib64/", "/etc/ld.so.", "/proc/self/",
                                     "/dev/null", "/dev/urandom", "/sys/devices/system/cpu/",
                                     "/etc/localtime", "/etc/gnutls/", "/etc/gcrypt/",
                                     "/proc/sys/crypto/", "/etc/selinux/", "/sys/fs/selinux",
                                     "/selinux", "/proc/filesystems", "/sys/devices/system/node"};
    for (const char* p : prefixes)
        if (path.compare(0, strlen(p), p) == 0) return true;
    return false;
}

std::vector<std::string> violations(const std::string& trace, const std::string& root,
                                    const std::string& program) {
    std::vector<std::string> bad;
    std::istringstream in(trace);
    std::string line;
    static const std::regex path_arg(R"(^\d+\s+\w+\((?:AT_FDCWD, |\d+, )?\"([^\"]*)\")");
    static const std::regex exec_call(R"(^\d+\s+execve\(\"([^\"]*)\")");
    static const std::regex proc_call(R"(^\d+\s+(fork|vfork)\()");
    static const std::regex sock_call(R"(^\d+\s+socket\((AF_\w+))");
    static const std::regex inet_addr_re(R"(inet_addr\(\"([0-9.]+)\"\))");
    for (; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, exec_call)) {
            // Only the program itself, and the label probe's blkid on a card image.
            std::string exe = m[1];
            bool blkid = exe == "/usr/sbin/blkid" || exe == "/sbin/blkid";
            if (exe != program && !blkid) bad.push_back("exec: " + line);
            continue;
        }
        if (std::regex_search(line, m, proc_call)) {
            bad.push_back("process: " + line);
            continue;
        }
        if (std::regex_search(line, m, sock_call)) {
            std::string fam = m[1];
            if (fam != "AF_UNIX" && fam != "AF_LOCAL" && fam != "AF_INET" && fam != "AF_INET6")
                bad.push_back("socket: " + line);
            continue;
        }
        if (line.find("connect(") != std::string::npos || line.find("sendto(") != std::string::npos ||
            line.find(" bind(") != std::string::npos) {
            if (std::regex_search(line, m, inet_addr_re) && m[1].str().rfind("127.", 0) != 0)
                bad.push_back("network: " + line);
            continue;
        }
        if (std::regex_search(line, m, path_arg)) {
            std::string p = m[1];
            if (p.empty() || p[0] != '/') continue;   // relative to a descriptor inside the root
            if (p == program || p.compare(0, root.size() + 1, root + "/") == 0 || p == root) continue;
            // Resolving the root itself looks at the folders above it.
            if (root.compare(0, p.size() + 1, p + "/") == 0) continue;
            if (!allowed_outside(p)) bad.push_back("path: " + line);
        }
    }
    return bad;
}

// Runs the program under strace in root until it has started and while_running has
// returned, stops it as a user would, and reports what it touched outside the root.
void expect_inside_root(const TestRoot& root, const std::vector<std::string>& env,
                        const std::function<void()>& while_running) {
    std::string trace_file = root.dir() + "-strace.txt";
    std::vector<std::string> all_env = {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())};
    all_env.insert(all_env.end(), env.begin(), env.end());
    Program prog(root.dir(),
                 {"strace", "-f", "-qq", "-o", trace_file, "-e", "trace=%file,%process,%network",
                  program_path()},
                 all_env);
    ASSERT_TRUE(prog.started());
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    while_running();

    // strace's child is the program: stop it the way a user would.
    std::ifstream children("/proc/" + std::to_string(prog.pid()) + "/task/" +
                           std::to_string(prog.pid()) + "/children");
    pid_t child = 0;
    children >> child;
    ASSERT_GT(child, 0);
    kill(child, SIGTERM);
    EXPECT_EQ(prog.wait_exit(30000), 0) << prog.output();

    std::ifstream in(trace_file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string trace = ss.str();
    unlink(trace_file.c_str());
    ASSERT_FALSE(trace.empty());
    std::vector<std::string> bad = violations(trace, root.dir(), program_path());
    std::string report;
    for (size_t i = 0; i < bad.size() && i < 20; ++i) report += bad[i] + "\n";
    EXPECT_TRUE(bad.empty()) << report;
}
}  // namespace

TEST(Sandbox, ProgramTouchesNothingOutsideItsRoot) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    TestRoot root;
    expect_inside_root(root, {}, [] {});
}

// With Wi-Fi on the link listens, the access point comes up and a phone is served: still
// nothing outside the root, and no bind or connect off loopback.
TEST(Sandbox, ProgramWithWifiOnStaysOnLoopback) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    TestRoot root;
    {
        Program first(root.dir(), {program_path()}, {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
        ASSERT_TRUE(first.wait_for_output(": info: started", 30000)) << first.output();
        kill(first.pid(), SIGTERM);
        ASSERT_EQ(first.wait_exit(30000), 0);
    }
    std::string nand = root.read("/dev/vendor_storage.d/item6.bin");
    ASSERT_EQ(nand.size(), 60u);
    nand[40] = static_cast<char>(static_cast<unsigned char>(nand[40]) | 0x80);   // WifiOn
    root.write("/dev/vendor_storage.d/item6.bin", nand);
    root.plug_wifi_adapter();
    expect_inside_root(root, {"VEXMORA_LINK_PORT=0"}, [&] {
        for (int i = 0; i < 400 && root.read("/tmp/hostapd.conf").empty(); ++i) usleep(50000);
        std::string port = root.read("/run/link.port");
        ASSERT_FALSE(port.empty());
        port.pop_back();
        std::string cmd = std::string(PHONE_SIM) + " --port " + port + " conn gchl svss 3 frames 3 " +
                          root.path("/tmp/s.h264") + " 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        EXPECT_EQ(out.rfind("ACKS\nSCHL 3\nFRAMES 3 ", 0), 0u) << out;
    });
}

TEST(Sandbox, ProgramRefusesToStartWithoutARoot) {
    struct Case {
        const char* root;
    } cases[] = {{""}, {"relative"}, {"/"}, {"/nonexistent-vexmora"}};
    for (const Case& c : cases) {
        Program prog(c.root, {program_path()});
        ASSERT_TRUE(prog.started());
        EXPECT_EQ(prog.wait_exit(10000), 2) << c.root << ": " << prog.output();
    }
}

TEST(Sandbox, StopSignalsEndTheProgramCleanly) {
    for (int sig : {SIGINT, SIGTERM}) {
        TestRoot root;
        Program prog(root.dir(), {program_path()},
                     {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
        ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
        kill(prog.pid(), sig);
        EXPECT_EQ(prog.wait_exit(30000), 0) << prog.output();
    }
}
