// board-sim's scenario steps, run as a script: the rows they append for the camera and
// post-processing stand-ins, and the steps it refuses.

#include "board/scenario.h"
#include "support/program.h"
#include "support/test_root.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

namespace {

int run_script(const TestRoot& root, const std::string& script) {
    root.write("/run/steps", script);
    Program sim(root.dir(), {BOARD_SIM, "--root", root.dir(), "--bare", "--time-scale", "20", "--script", root.path("/run/steps")});
    const int status = sim.wait_exit(60000);
    EXPECT_GE(status, 0) << sim.output();
    return status;
}

TEST(BoardSimScenario, LanesAndObjectsAppendTheirRowsInTurn) {
    TestRoot root;
    EXPECT_EQ(run_script(root, "0 lanes 110 190 290 210\n"
                               "0 objects 288,200,64,48,12.5 10,10,20,20,3\n"
                               "0.5 lanes 145 225 325 245 4\n"
                               "0.5 objects\n"
                               "1 end\n"),
              0);
    EXPECT_EQ(root.read(kScenarioPath), "lanes 110 190 290 210\n"
                                        "objects 288,200,64,48,12.5 10,10,20,20,3\n"
                                        "lanes 145 225 325 245 4\n"
                                        "objects\n");
}

TEST(BoardSimScenario, StepsItCannotCarryOutEndTheScriptWithStatusTwo) {
    const char* bad[] = {
        "0 lanes 110 190 290\n",                       // a line's x missing
        "0 lanes 110 190 290 210 soon\n",
        "0 lanes 110 190 290 210 -1\n",
        "0 objects 600,300,64,80,1\n",                 // past the 640x360 frame
        "0 objects 288,200,64,48\n",                   // no distance
        "0 objects 1,1,2,2,1 1,1,2,2,1 1,1,2,2,1 1,1,2,2,1 1,1,2,2,1 1,1,2,2,1 1,1,2,2,1 1,1,2,2,1 1,1,2,2,1\n",
    };
    for (const char* step : bad) {
        TestRoot root;
        EXPECT_EQ(run_script(root, std::string(step) + "1 end\n"), 2) << step;
        EXPECT_EQ(root.read(kScenarioPath), "") << step;
    }
}

// A run the test gives up on: the program under board-sim goes with board-sim, and is not
// left running on its own.
TEST(BoardSimScenario, AProgramLeftBehindGoesWithItsBoard) {
    TestRoot root;
    root.write("/run/steps", "");
    pid_t program = 0;
    {
        Program sim(root.dir(), {BOARD_SIM, "--root", root.dir(), "--bare", "--script", root.path("/run/steps"),
                                 "--", "sh", "-c", "echo program $$ started; exec sleep 300"});
        ASSERT_TRUE(sim.wait_for_output(" started", 10000)) << sim.output();
        const std::string& out = sim.output();
        program = static_cast<pid_t>(std::stol(out.substr(out.find("program ") + 8)));
        ASSERT_GT(program, 0);
        ASSERT_EQ(kill(program, 0), 0);
    }
    // Killed, it may stay a moment as a zombie until its new parent reaps it.
    auto running = [program] {
        std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    EXPECT_TRUE(wait_until([&] { return !running(); }, 2000));
}

}  // namespace
