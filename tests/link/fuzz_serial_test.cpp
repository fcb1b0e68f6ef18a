// 2,000 random connections to the running server (task posts recorded, not sent) while a
// steady phone pings: none of its replies waits over 2 s, every stored setting stays in
// range, and nothing is written outside the sandbox root.

#include "link_fixture.h"

#include "framework/settings/SettingFields.h"

#include <climits>
#include <dirent.h>
#include <random>
#include <set>
#include <unistd.h>

namespace {
// Four threads open 500 connections each and send streams from random_bytes, while one steady
// connection sends "PING" and times the replies through shared atomics. The seeds 1000 to 1003 are
// fixed, so each thread builds the same streams on every run, though their interleaving differs.
// Once only the steady session is left it is stopped, and then the counters, both copies of the
// settings and the names in the working directory are checked.
const char* const kTags[] = {"CONN", "PING", "SVSS", "SVSP", "SCHN", "SCFM", "GCHL", "GSFR",
                             "GCFG", "SCFG", "SRON", "SROF", "GSID", "WTLO", "WTLN", "ABCD"};

// Appends the value in the host's byte order: 40 becomes the bytes 40, 0, 0, 0 on a little-endian
// machine.
void put32(std::vector<uint8_t>& s, int32_t v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    s.insert(s.end(), b, b + 4);
}

std::vector<uint8_t> random_bytes(std::mt19937& rng) {
    std::vector<uint8_t> s;
    const int requests = 1 + static_cast<int>(rng() % 8);
    for (int r = 0; r < requests; ++r) {
        if (rng() % 10 == 0) {
            for (int i = static_cast<int>(rng() % 16); i > 0; --i) s.push_back(static_cast<uint8_t>(rng()));
            continue;
        }
        const char* tag = kTags[rng() % (sizeof kTags / sizeof kTags[0])];
        s.insert(s.end(), tag, tag + 4);
        if (!strcmp(tag, "SVSS") || !strcmp(tag, "SCHN")) s.push_back(static_cast<uint8_t>(rng() % 8));
        if (!strcmp(tag, "GCFG")) put32(s, static_cast<int32_t>(rng() % 120));
        if (!strcmp(tag, "SCFG")) {
            put32(s, static_cast<int32_t>(rng() % 40));
            const int32_t lens[] = {INT_MIN, 0, 1, 3, 4, 4, 4, 65, INT_MAX};
            const int32_t len = lens[rng() % 9];
            put32(s, len);
            // Only lengths 1 to 65 are followed by that many bytes. After INT_MIN, 0 or INT_MAX
            // the next request starts at once, so a reader that waits for INT_MAX bytes would
            // swallow it as data.
            const int n = len > 0 && len <= 65 ? len : 0;
            for (int i = 0; i < n; ++i) s.push_back(static_cast<uint8_t>(rng() % 12));
        }
    }
    // One stream in four is cut to between 0 and size - 1 bytes, possibly inside a tag or a
    // number; the empty check avoids a modulo by zero.
    if (!s.empty() && rng() % 4 == 0) s.resize(rng() % s.size());
    return s;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) out.insert(e->d_name);
        closedir(d);
    }
    return out;
}
}  // namespace

TEST(LinkFuzz, RandomConnectionsLeaveTheServerServing) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::set<std::string> cwd_before = entries(cwd);
    TestRoot root;
    resetSettingsRecords();
    root.write("/mnt/sdcard/Configs/.keep", "");
    PostRecorder posts;
    int port = 0;
    auto server = start_server(&port);
    ScaleEncodeoKarnHandler front(3, preview_config(30));

    std::atomic<bool> done{false};
    std::atomic<long> worst_ms{0};
    std::atomic<int> wrong{0};
    std::thread steady([&] {
        PhoneClient c;
        if (!c.Connect("127.0.0.1", port, 5000)) {
            // Without a connection no "PING" is ever judged, so the count is set high to make the
            // final check fail.
            wrong = 1000;
            return;
        }
        c.SendTag("PING");
        if (reply(c).kind != Msg::PING) ++wrong;   // the server's first second
        while (!done) {
            auto t = std::chrono::steady_clock::now();
            c.SendTag("PING");
            // The 10 s limit lies well above the 2 s allowed, so a late reply is measured instead
            // of being lost as a timeout.
            Msg r = reply(c, 10000);
            long ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
            if (r.kind != Msg::PING) ++wrong;
            if (ms > worst_ms) worst_ms = ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    testing::internal::CaptureStdout();
    std::vector<std::thread> fuzzers;
    std::atomic<int> made{0};
    for (int f = 0; f < 4; ++f)
        fuzzers.emplace_back([&, f] {
            std::mt19937 rng(static_cast<unsigned>(1000 + f));
            for (int i = 0; i < 500; ++i) {
                PhoneClient c;
                if (!c.Connect("127.0.0.1", port, 5000)) continue;
                made.fetch_add(1);
                std::vector<uint8_t> b = random_bytes(rng);
                c.SendRaw(b.data(), b.size());
                if (rng() % 3 == 0) c.Read(static_cast<int>(rng() % 20));
            }
        });
    for (std::thread& t : fuzzers) t.join();
    // The one session still open is the steady phone's. This wait has to come before done is set,
    // because afterwards the count would drop to 0.
    ASSERT_TRUE(wait_until([&] { return server->Sessions() == 1; }, 30000));
    done = true;
    steady.join();
    testing::internal::GetCapturedStdout();

    EXPECT_GE(made.load(), 1900);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(worst_ms.load(), 2000);
    size_t n = 0;
    const SettingField* fields = settingFields(&n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(settingInRange(fields[i], getSysParam()->*fields[i].sys)) << fields[i].name;
        EXPECT_TRUE(settingInRange(fields[i], fields[i].nandGet(getNandConfig()))) << fields[i].name;
    }
    for (const Post& p : PostRecorder::take())
        EXPECT_TRUE(p.key == 10030 || p.key == 10010) << p.key;
    EXPECT_EQ(entries(cwd), cwd_before);
}
