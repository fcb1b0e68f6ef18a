// Without a card the program records nothing: the cameras are never started, and after its
// prompts it switches itself off.

#include "support/program.h"
#include "support/test_root.h"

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

TEST(Recording, WithoutACardNothingIsRecordedAndTheProgramSwitchesOff) {
    TestRoot root;
    root.write("/run/card", "present=0\nmounted=0\n");
    Program prog(root.dir(), {program_path()}, {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
    ASSERT_EQ(prog.wait_exit(60000), 0) << prog.output();
    EXPECT_TRUE(root.exists("/run/poweroff"));
    EXPECT_EQ(prog.output().find("video0 start"), std::string::npos) << "no camera was opened";
    EXPECT_EQ(files_in(root.path("/mnt/sdcard/Drive")), 0);
}

}  // namespace
