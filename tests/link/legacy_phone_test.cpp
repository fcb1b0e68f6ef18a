// legacy-phone run as a user would, on a fresh sandbox root of its own: requests and their
// replies, list acknowledgements, escapes, and Wi-Fi changes that end the run in a reboot
// and are what the next run on the same root answers.

#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each case starts the legacy-phone binary as a child process and judges it by its exit status,
// its standard output and the files it leaves under a private root directory. SetUp makes that
// root, Tool runs the binary against it as often as a case needs, and TearDown deletes it. Because
// the root outlives a single run, settings written by one run are read back by the next, which the
// Wi-Fi case relies on. StoredField reads the saved parameter file directly.
extern char** environ;

namespace {
struct ToolRun {
    // Stays -1 when the child could not be started or did not exit normally, so it cannot be
    // confused with an exit code.
    int status = -1;
    std::string out;
};

class LegacyPhoneTool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/legacy-phone-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_Root = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(m_Root); }

    ToolRun Tool(const std::vector<std::string>& texts, bool ack = false) {
        std::vector<std::string> args = {LEGACY_PHONE, "--root", m_Root, "--timeout", "0.5"};
        if (ack) args.push_back("--ack");
        args.insert(args.end(), texts.begin(), texts.end());
        // posix_spawn takes a null-terminated array of mutable pointers. They point into args, so
        // args must stay unchanged until the spawn has returned.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // Beside the root rather than inside it, so TearDown does not reach it and the unlink
        // below has to.
        const std::string out_path = m_Root + ".out";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ToolRun r;
        pid_t pid;
        if (posix_spawn(&pid, LEGACY_PHONE, &fa, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        if (FILE* f = fopen(out_path.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
            fclose(f);
        }
        unlink(out_path.c_str());
        return r;
    }
    bool Exists(const char* rel) {
        struct stat st;
        return stat((m_Root + rel).c_str(), &st) == 0;
    }
    std::string StoredField(size_t offset, size_t size) {
        std::string file;
        if (FILE* f = fopen((m_Root + "/mnt/sdcard/Configs/sysenv.cfg").c_str(), "rb")) {
            char buf[1024];
            file.assign(buf, fread(buf, 1, sizeof buf, f));
            fclose(f);
        }
        const size_t at = 4 + offsetof(SysParam, parameter) + offset;
        // At most 1,024 bytes were read, so a field ending past them gives an empty string, as a
        // missing or short file does.
        if (file.size() < at + size) return "";
        return std::string(file.c_str() + at, strnlen(file.c_str() + at, size));
    }

    std::string m_Root;
};

// The access point's name from a CMD_GETWIFI reply.
std::string ap_name(const std::string& reply) {
    const size_t from = reply.find("WIFINAME:"), to = reply.find("WIFIPASSWORD:");
    if (from == std::string::npos || to == std::string::npos) return "";
    return reply.substr(from + 9, to - from - 9);
}
}  // namespace

TEST_F(LegacyPhoneTool, RepliesListsAndEscapes) {
    // The requests are a command behind two stray characters, one whose first letter C is written
    // as the escape for 0x43, and a list with no files to show.
    ToolRun r = Tool({"xxCMD_HEART", "\\x43MD_GET_VIDEO_LIST", "CMD_GETFCAMFILETYPE:lock"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CMD_ALIVE\nCMD_ACK_GET_VIDEO_LIST:\nCMD_ACK_GETCAMFILE_FINISH\n");
    EXPECT_TRUE(Exists("/run/legacy-phone.log"));

    std::filesystem::create_directories(m_Root + "/mnt/sdcard/Drive");
    FILE* f = fopen((m_Root + "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("abc", f);
    fclose(f);
    r = Tool({"CMD_GETFCAMFILETYPE:normal"}, true);
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 tests for a prefix. SIZE:3 is the length of the "abc" written above.
    EXPECT_EQ(r.out.rfind("CMD_GETCAMFILENAME:20240305-140709_DRV_D2R.mp4TYPE:normalPATH:Drive&NULL&NULLFORM:0SIZE:3", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("COUNT:0END\nCMD_ACK_GETCAMFILE_FINISH\n"), std::string::npos) << r.out;
}

TEST_F(LegacyPhoneTool, AcceptedWifiChangesRebootAndAreWhatTheNextRunAnswers) {
    ToolRun r = Tool({"CMD_GETWIFI"});
    ASSERT_EQ(r.status, 0);
    const std::string name = ap_name(r.out);
    ASSERT_FALSE(name.empty()) << r.out;

    // Five characters are below the eight that a WPA passphrase needs.
    r = Tool({"CMD_SETWIFIWIFINAME:" + name + "PASSWD:short"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Exists("/run/reboot")) << "a refused passphrase changes nothing";

    r = Tool({"CMD_SETWIFIWIFINAME:" + name + "PASSWD:brand-new-pass", "CMD_HEART"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "the run ends in the reboot";
    EXPECT_TRUE(Exists("/run/reboot"));

    r = Tool({"CMD_GETWIFI"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CMD_WIFI_INFOWIFINAME:" + name + "WIFIPASSWORD:brand-new-passMODE:APEND\n");

    // A station change leaves the access point's name and passphrase alone: only MODE in the next
    // reply turns from AP to STA.
    r = Tool({"CMD_APPEARSSID:homePASSWD:station-pass"});
    EXPECT_EQ(r.status, 0);
    r = Tool({"CMD_GETWIFI"});
    EXPECT_EQ(r.out, "CMD_WIFI_INFOWIFINAME:" + name + "WIFIPASSWORD:brand-new-passMODE:STAEND\n");
    EXPECT_EQ(StoredField(offsetof(sys_param, STA_WIFI_SSID), 33), "home");
    EXPECT_EQ(StoredField(offsetof(sys_param, STA_WIFI_PASS), 65), "station-pass");
}
