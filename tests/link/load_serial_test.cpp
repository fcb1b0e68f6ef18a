// The server under load, bounded at 120 s: seven phones make 2,000 mixed round trips each
// (PING, GCFG, and one in ten a SCFG of a setting of their own) while two of them watch
// camera 3 at 30 fps and an eighth watches without ever reading; 50 more connections come
// meanwhile. Every reply is right and in order, every session ends, and the process is back
// to its threads and descriptors.

#include "link_fixture.h"

#include "framework/settings/SettingFields.h"

#include <random>

namespace {
constexpr int kRoundTrips = 2000;
// A setting of each phone's own: id and the values it cycles through.
struct OwnSetting {
    int id;
    int values;
};
constexpr OwnSetting kOwn[7] = {{5, 3}, {6, 2}, {7, 2}, {8, 4}, {9, 2}, {11, 2}, {13, 2}};

// One phone's round trips; "" when all were right, else the first fault.
std::string round_trips(int port, int index, bool watch) {
    PhoneClient c;
    if (!c.Connect("127.0.0.1", port, 5000)) return "no connection";
    if (watch) c.SendCam("SVSS", 3);
    std::mt19937 rng(static_cast<unsigned>(index));
    const OwnSetting own = kOwn[index];
    int value = 0;
    c.SendSetConfig(own.id, value);
    if (reply(c).kind != Msg::SCOK) return "first SCFG";
    for (int i = 0; i < kRoundTrips; ++i) {
        const int kind = static_cast<int>(rng() % 10);
        Msg r;
        if (kind == 0) {
            value = (value + 1) % own.values;
            c.SendSetConfig(own.id, value);
            r = reply(c);
            if (r.kind != Msg::SCOK) return "SCFG " + std::to_string(i) + ": " + PhoneClient::Describe(r);
        } else if (kind < 5) {
            c.SendGetConfig(own.id);
            r = reply(c);
            if (r.kind != Msg::SCFG || r.a != own.id || r.b != 4 || r.c != value)
                return "GCFG " + std::to_string(i) + ": " + PhoneClient::Describe(r);
        } else {
            c.SendTag("PING");
            r = reply(c);
            if (r.kind != Msg::PING) return "PING " + std::to_string(i) + ": " + PhoneClient::Describe(r);
        }
    }
    return "";
}
}  // namespace

TEST(LinkLoad, EightSessionsUnderLoad) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fds0 = open_descriptors(), threads0 = thread_count();
    {
        TestRoot root;
        resetSettingsRecords();
        root.write("/mnt/sdcard/Configs/.keep", "");
        PostRecorder posts;
        int port = 0;
        auto server = start_server(&port);
        {
            ScaleEncodeoKarnHandler front(3, preview_config(30));
            ASSERT_EQ(front.Init(source_config(1280, 720)), 0);
            FrameFeeder feeder(front, 1280, 720, 30);
            // The eighth: watches and sends, never reads.
            PhoneClient deaf;
            ASSERT_TRUE(deaf.Connect("127.0.0.1", port, 5000));
            deaf.SendCam("SVSS", 3);
            std::vector<std::string> faults(7);
            std::vector<std::thread> phones;
            for (int i = 0; i < 7; ++i)
                phones.emplace_back([&, i] { faults[i] = round_trips(port, i, i < 2); });
            ASSERT_TRUE(wait_until([&] { return server->Sessions() == 8; }));
            int closed_at_once = 0;
            for (int i = 0; i < 50; ++i) {
                PhoneClient extra;
                if (!extra.Connect("127.0.0.1", port, 5000)) continue;
                if (extra.Read(5000).kind == Msg::CLOSED) ++closed_at_once;
            }
            for (int i = 0; i < 200; ++i) deaf.SendTag("PING");
            for (std::thread& t : phones) t.join();
            for (int i = 0; i < 7; ++i) EXPECT_EQ(faults[i], "") << "phone " << i;
            EXPECT_EQ(closed_at_once, 50);
            EXPECT_GT(front.Encoded(), 0u);
        }
        ASSERT_TRUE(wait_until([&] { return server->Sessions() == 0; }));
        size_t n = 0;
        const SettingField* fields = settingFields(&n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(settingInRange(fields[i], getSysParam()->*fields[i].sys)) << fields[i].name;
            EXPECT_TRUE(settingInRange(fields[i], fields[i].nandGet(getNandConfig()))) << fields[i].name;
        }
    }
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads0; })) << thread_count() << " vs " << threads0;
    EXPECT_EQ(open_descriptors(), fds0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
}
