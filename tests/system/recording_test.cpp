// Without a mounted card the program says why it records nothing and runs on until it is
// stopped.

#include "support/program.h"
#include "support/test_root.h"

#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>

namespace {

int files_in(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(Recording, WithoutACardNothingIsRecordedAndTheProgramRunsOn) {
    TestRoot root;
    root.write("/run/card", "present=0\nmounted=0\n");
    Program prog(root.dir(), {program_path()}, {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
    ASSERT_TRUE(prog.wait_for_output("no card mounted: the cameras run, nothing is recorded", 30000)) << prog.output();
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    kill(prog.pid(), SIGTERM);
    ASSERT_EQ(prog.wait_exit(30000), 0) << prog.output();
    // The cameras ran all the same.
    EXPECT_NE(prog.output().find("video0 start"), std::string::npos);
    EXPECT_EQ(files_in(root.path("/mnt/sdcard/Drive")), 0);
}

}  // namespace
