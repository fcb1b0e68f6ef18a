// phone-sim as a user runs it against the server: one line per message, CLOSED when the
// recorder ends the connection, a frames file that ffprobe reads.

#include "link_fixture.h"

#include <cstdio>

namespace {
// Collects standard output, then adds the exit status as a last line, or "exit -1" if the command
// did not end normally. Error output is included just where the command itself redirects it. If
// popen fails the result is empty and matches no expectation.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        out += "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
    }
    return out;
}
}  // namespace

TEST(PhoneSim, PrintsALinePerMessage) {
    TestRoot root;
    resetSettingsRecords();
    root.write("/mnt/sdcard/Configs/.keep", "");
    PostRecorder posts;
    int port = 0;
    auto server = start_server(&port);
    const std::string sim = std::string(PHONE_SIM) + " --port " + std::to_string(port) + " --timeout 5 ";
    // Eleven commands give eight lines, so not each one draws a message. The last ping comes after
    // the connection has ended and prints no PING, and a close by the recorder still counts as
    // exit 0.
    EXPECT_EQ(run(sim + "conn ping gchl gcfg 200 scfg 12 0 gcfg 12 sron scfm svsp raw 41424344 ping 2>&1"),
              "ACKS\nPING\nSCHL 0\nSCFG -1 4 0\nSCOK\nSCFG 12 4 0\nNACK\nCLOSED\nexit 0\n");
    EXPECT_EQ(run(std::string(PHONE_SIM) + " --port 1 conn 2>/dev/null"), "exit 1\n");
    EXPECT_EQ(run(std::string(PHONE_SIM) + " --host 10.0.0.1 --port " + std::to_string(port) + " conn 2>/dev/null"),
              "exit 1\n");
}

TEST(PhoneSim, FramesFileIsAPlayableStream) {
    TestRoot root;
    resetSettingsRecords();
    getSysStatus()->systemVoltage = 12.5;
    PostRecorder posts;
    int port = 0;
    auto server = start_server(&port);
    ScaleEncodeoKarnHandler front(3, preview_config(30));
    ASSERT_EQ(front.Init(source_config(1280, 720)), 0);
    FrameFeeder feeder(front, 1280, 720, 30);
    const std::string file = root.path("/tmp/phone.h264");
    std::string out = run(std::string(PHONE_SIM) + " --port " + std::to_string(port) + " gchl svss 3 frames 20 " +
                          file + " 2>&1");
    // A prefix test: rfind from position 0 can match only there. The rest of the line is left
    // unchecked.
    EXPECT_EQ(out.rfind("SCHL 1\nFRAMES 20 ", 0), 0u) << out;
    // The stream has the preview size of 800x450, not the 1280x720 of the source.
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + file + " 2>&1"),
              "h264,800,450\nexit 0\n");
}
