// What a start of the recorder leaves on an empty card and in NAND, and that a second
// start keeps it as it was.

#include "support/program.h"
#include "support/test_root.h"

#include <csignal>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <gtest/gtest.h>

namespace {
// Waits for the started line, then sends SIGTERM and requires exit status 0, so whatever a test
// reads afterwards is what a clean stop left. A failed ASSERT returns only from this helper; the
// calling test goes on.
void run_once(const TestRoot& root) {
    Program prog(root.dir(), {program_path()}, {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    kill(prog.pid(), SIGTERM);
    ASSERT_EQ(prog.wait_exit(30000), 0) << prog.output();
}
}  // namespace

TEST(Startup, FirstStartWritesTheStoresAndASecondKeepsThem) {
    TestRoot root;
    run_once(root);
    std::string cfg = root.read("/mnt/sdcard/Configs/sysenv.cfg");
    std::string ap = root.read("/mnt/sdcard/Configs/wifiAp.cfg");
    std::string nand = root.read("/dev/vendor_storage.d/item6.bin");
    // The four magic bytes and 744 bytes of parameters. The size is asserted first so that the
    // prefix can be cut out below.
    ASSERT_EQ(cfg.size(), 748u);
    EXPECT_EQ(cfg.substr(0, 12), std::string("\xDF\xE4\xA9\x3D" "ZOPHTELQ", 12));
    EXPECT_FALSE(ap.empty());
    EXPECT_EQ(nand.size(), 60u);
    std::string log = root.read("/mnt/sdcard/Configs/vexmora.log");
    EXPECT_NE(log.find("[BOOTUP      ] V:3.05.03 LOGGING START\n"), std::string::npos) << log;

    run_once(root);
    // Whole contents are compared, so a single byte rewritten by the second start would show.
    EXPECT_EQ(root.read("/mnt/sdcard/Configs/sysenv.cfg"), cfg);
    EXPECT_EQ(root.read("/mnt/sdcard/Configs/wifiAp.cfg"), ap);
    EXPECT_EQ(root.read("/dev/vendor_storage.d/item6.bin"), nand);
}

TEST(Startup, StaleTaskMessagesAreDroppedAndReportedWithTheirQueue) {
    TestRoot root;
    // System V queues outlive the processes that used them, so one made here under the program's
    // own key looks like a leftover of an earlier run.
    int id = msgget(test_key_base() + 10000, IPC_CREAT | 0660);
    ASSERT_GE(id, 0);
    struct {
        long mtype;
        char body[8];
    } stale = {1, "old"};
    // msgsnd counts the body alone, 8 bytes, without the leading type, which must be above zero.
    ASSERT_EQ(msgsnd(id, &stale, sizeof stale.body, 0), 0);
    Program prog(root.dir(), {program_path()}, {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    EXPECT_NE(prog.output().find("dropped 1 stale messages of queue 10000"), std::string::npos) << prog.output();
    kill(prog.pid(), SIGTERM);
    ASSERT_EQ(prog.wait_exit(30000), 0) << prog.output();
}
