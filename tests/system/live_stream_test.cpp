// The live stream in the running program: both muxer kinds are in it (their registrations
// run before main), and a start and stop leaves no FIFO behind, since nothing in the
// program starts a stream.

#include "support/program.h"
#include "support/run_text.h"
#include "support/test_root.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>

TEST(LiveStream, ProgramHoldsBothKindsAndMakesNoFifo) {
    const std::string symbols = run_text("nm -C " + program_path());
    for (const char* reg : {"Register_CameraPipeTSAlloc::Register_CameraPipeTSAlloc()",
                            "Register_CameraFFTSAlloc::Register_CameraFFTSAlloc()"})
        EXPECT_NE(symbols.find(reg), std::string::npos) << reg;

    TestRoot root;
    Program prog(root.dir(), {program_path()}, {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    kill(prog.pid(), SIGTERM);
    ASSERT_EQ(prog.wait_exit(30000), 0) << prog.output();
    EXPECT_EQ(run_text("find " + root.path("/tmp") + " -type p"), "");
}
