// Sensor threads that meet a missing or hung-up device wait out their period instead of
// spinning: the CPU time each thread spends over half a second of host time, read from the
// kernel's accounting of that thread, stays a small part of it.

#include "recorder/device/Gps.h"
#include "recorder/device/Gsensor.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Nanoseconds the named thread of this process has run, -1 when it is not found.
long long thread_cpu_ns(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    long long ns = -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream(task + "/schedstat") >> ns;
        break;
    }
    closedir(dir);
    return ns;
}

// True when a descriptor of this process is open on path.
bool process_holds(const std::string& path) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
    }
    closedir(dir);
    return found;
}

long long cpu_over_half_a_second(const std::string& name) {
    long long before = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((before = thread_cpu_ns(name)) < 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return thread_cpu_ns(name) - before;
}

constexpr long long kSpinNs = 100 * 1000 * 1000;   // a spinning thread takes nearly all 500 ms

TEST(SensorThreads, GpsWaitsOutItsPassAfterTheModuleHangsUp) {
    TestRoot root;
    reset_task_state();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(symlink(ptsname(master), root.path("/dev/ttyS1").c_str()), 0);
    CGps gps;
    ASSERT_EQ(gps.Start(0, 0), 0);
    const std::string slave = ptsname(master);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!process_holds(slave) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(process_holds(slave)) << "the receiver opened its port";
    close(master);   // the other side goes: the port hangs up for good
    const long long ns = cpu_over_half_a_second("CGps");
    EXPECT_GE(ns, 0);
    EXPECT_LT(ns, kSpinNs);
}

TEST(SensorThreads, GsensorWaitsBetweenReadsWithoutADevice) {
    TestRoot root;
    reset_task_state();
    unlink(root.path("/dev/bma250").c_str());
    CGsensor gsensor;
    ASSERT_EQ(gsensor.Start(0, 0), 0);
    const long long ns = cpu_over_half_a_second("Gsensor");
    EXPECT_GE(ns, 0);
    EXPECT_LT(ns, kSpinNs);
}

}  // namespace
