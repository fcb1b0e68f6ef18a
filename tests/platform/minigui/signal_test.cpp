// The kit's signal handling, in child processes: SIGINT and SIGTERM end the InitGUI thread's
// loop so that the program returns 0, SIGSEGV ends it with a non-zero status, SIGPIPE is
// ignored.

#include "kit_fixture.h"

#include <csignal>
#include <cstdlib>

using namespace kit_test;

namespace {

// What a program's main does: start the kit, loop until it reports quit, end the kit.
[[noreturn]] void RunLoopAfter(int sig) {
    TestRoot root;
    UseKitDefaults(root);
    if (InitGUI(0, nullptr) != 0) _exit(2);
    HWND win = MakeMain(0, 0, 480, 320, nullptr);
    raise(sig);
    MSG msg;
    while (GetMessage(&msg, win)) DispatchMessage(&msg);
    TerminateGUI(0);
    _exit(msg.message == MSG_QUIT ? 0 : 3);
}

[[noreturn]] void SurvivePipe() {
    TestRoot root;
    UseKitDefaults(root);
    if (InitGUI(0, nullptr) != 0) _exit(2);
    raise(SIGPIPE);
    _exit(7);
}

[[noreturn]] void Crash() {
    TestRoot root;
    UseKitDefaults(root);
    if (InitGUI(0, nullptr) != 0) _exit(2);
    raise(SIGSEGV);
    _exit(0);
}

class KitSignals : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KitSignals, InterruptAndTerminateEndTheLoopWithStatusZero) {
    EXPECT_EXIT(RunLoopAfter(SIGTERM), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(RunLoopAfter(SIGINT), ::testing::ExitedWithCode(0), "");
}

TEST_F(KitSignals, BrokenPipeIsIgnored) {
    EXPECT_EXIT(SurvivePipe(), ::testing::ExitedWithCode(7), "");
}

TEST_F(KitSignals, SegmentationFaultEndsWithAFailureStatus) {
    EXPECT_EXIT(Crash(), ::testing::ExitedWithCode(128 + SIGSEGV), "segmentation fault");
}

TEST_F(KitSignals, TerminateRestoresTheHandlersItFound) {
    TestRoot root;
    UseKitDefaults(root);
    struct sigaction before;
    sigaction(SIGTERM, nullptr, &before);
    ASSERT_EQ(0, InitGUI(0, nullptr));
    struct sigaction during;
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(before.sa_handler, during.sa_handler);
    TerminateGUI(0);
    struct sigaction after;
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

}  // namespace
