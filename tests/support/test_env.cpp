// Set up once per test binary, before any test runs: a System V key base of its own, so
// that test binaries running in parallel never share a task queue, and a power recorder in
// place of the power cut, so that a test of a power-off never ends the binary.

#include "board/power.h"
#include "support/test_root.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

namespace {
std::mutex g_PowerMutex;
std::vector<std::string> g_PowerEvents;
int g_KeyBase = 0;

void record_power(const char* kind) {
    std::lock_guard<std::mutex> lock(g_PowerMutex);
    g_PowerEvents.push_back(kind);
}

// Queues a test opened at its base plus the task keys, removed when the binary ends.
void remove_test_queues() {
    for (int key = 10000; key <= 10100; ++key) {
        int id = msgget(g_KeyBase + key, 0);
        if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
}

struct TestEnvironment {
    TestEnvironment() {
        g_KeyBase = 1000000 + (getpid() % 4000000) * 128;
        if (g_KeyBase < 0) g_KeyBase = 1000000;
        setenv("VEXMORA_IPC_KEY_BASE", std::to_string(g_KeyBase).c_str(), 1);
        // Variables that tests set while threads of theirs may be reading the environment
        // (ALSA and the clock call getenv): defined here, before any thread, so that a later
        // setenv replaces a value instead of growing the environment, which moves it and
        // frees the old one under a concurrent getenv.
        if (!getenv("VEXMORA_TIME_SCALE")) setenv("VEXMORA_TIME_SCALE", "1", 1);
        setenv("VEXMORA_BUILD", VEXMORA_BINARY_DIR, 1);
        board_set_power_recorder(record_power);
        atexit(remove_test_queues);
    }
};
TestEnvironment g_TestEnvironment;
}  // namespace

std::vector<std::string> test_power_events() {
    std::lock_guard<std::mutex> lock(g_PowerMutex);
    std::vector<std::string> out;
    out.swap(g_PowerEvents);
    return out;
}

int test_key_base() { return g_KeyBase; }
