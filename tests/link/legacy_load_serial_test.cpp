// Four phones at once against the older command layer's transport (served one at a time),
// each with 1,000 mixed requests and a list of 200 acknowledged files: every reply right,
// and the descriptors and threads back at their start values. Bounded: fails past 120 s.

#include "legacy_fixture.h"

#include <chrono>
#include <dirent.h>
#include <thread>

namespace {
constexpr int kPhones = 4;
constexpr int kRequests = 1000;
constexpr int kFiles = 200;
constexpr int kReadMs = 60000;

int entries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Reads until the replies joined (zero bytes left out) make want (or a read times out): the phone may get two
// replies in one read, or one in two.
bool read_exactly(LegacyPhone& phone, const std::string& want) {
    std::string got, part;
    while (got.size() < want.size() && phone.Read(&part, kReadMs)) got += part;
    return got == want;
}

bool list_of(LegacyPhone& phone, int files) {
    if (!phone.Send("CMD_GETFCAMFILETYPE:normal")) return false;
    std::string reply;
    for (int i = 0; i < files; ++i) {
        if (!phone.Read(&reply, kReadMs) || reply.rfind("CMD_GETCAMFILENAME:", 0) != 0 ||
            reply.find("COUNT:" + std::to_string(i) + "END") == std::string::npos)
            return false;
        if (!phone.Send("CMD_NEXTFILE")) return false;
    }
    return read_exactly(phone, "CMD_ACK_GETCAMFILE_FINISH");
}
}  // namespace

class LegacyLoad : public LegacyTest {};

TEST_F(LegacyLoad, FourPhonesEachWithAThousandMixedRequests) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/mnt/sdcard/Drive/20240305-%06d_DRV_D2R.mp4", 100000 + i);
        file(name);
    }
    StartCard();
    char pass[65] = {};
    parameter_default_wifi_pass(pass, sizeof pass);
    const std::string wifi = std::string("CMD_WIFI_INFOWIFINAME:TELQ_1A2BWIFIPASSWORD:") + pass + "MODE:APEND";
    const int fds = entries("/proc/self/fd"), threads = entries("/proc/self/task");

    // The layer's console lines would fill the test's log.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_NE(freopen("/dev/null", "w", stdout), nullptr);

    ASSERT_GT(transport.Start(0), 0);
    std::atomic<int> right{0}, lists{0};
    std::vector<std::thread> phones;
    for (int p = 0; p < kPhones; ++p) {
        phones.emplace_back([&, p] {
            LegacyPhone phone;
            if (!phone.Connect(transport.Port())) return;
            for (int i = 0; i < kRequests; ++i) {
                bool ok = false;
                switch ((i + p) % 5) {
                case 0: ok = phone.Send("CMD_HEART") && read_exactly(phone, "CMD_ALIVE"); break;
                case 1: ok = phone.Send("CMD_GET_MODE") && read_exactly(phone, "CMD_CB_GET_MODE:RECORDING&OFF"); break;
                case 2: ok = phone.Send("CMD_GETWIFI") && read_exactly(phone, wifi); break;
                case 3:
                    ok = phone.Send("CMD_HEARTCMD_ARGSETTINGQuality:HIGH") && read_exactly(phone, "CMD_ALIVE");
                    break;
                case 4:
                    ok = phone.Send("CMD_HEARTCMD_GET_Control_Recording") &&
                         read_exactly(phone, "CMD_ALIVECMD_ACK_GET_Control_Recording_IDLE");
                    break;
                }
                if (ok) ++right;
                if (i == kRequests / 2 && list_of(phone, kFiles)) ++lists;
            }
        });
    }
    for (std::thread& t : phones) t.join();
    transport.Stop();

    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    EXPECT_EQ(right.load(), kPhones * kRequests);
    EXPECT_EQ(lists.load(), kPhones);
    EXPECT_EQ(static_cast<int>(recorder.with("api_set_video_quaity(9)").size()), kPhones * kRequests / 5);
    EXPECT_EQ(entries("/proc/self/fd"), fds);
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}
