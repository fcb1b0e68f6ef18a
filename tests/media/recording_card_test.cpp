// Recording onto a card that fills up or is taken out: write errors, the manager's report
// of the card's state, no hang, and the files closed before stay playable.

#include "recording_driver.h"

#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"

#include <filesystem>
#include <future>
#include <mutex>

namespace {
using namespace rec;

constexpr int64_t kSecond = 1000000;

std::mutex g_EventMutex;
std::vector<int> g_Events;

void on_event(int code, void*, void*) {
    std::lock_guard<std::mutex> lock(g_EventMutex);
    g_Events.push_back(code);
}

class RecordingCard : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        make_folders();
        fs_msg_file_reg_callback(on_event);
        std::lock_guard<std::mutex> lock(g_EventMutex);
        g_Events.clear();
    }
    void TearDown() override {
        fs_msg_file_reg_callback(nullptr);
        SettingsTest::TearDown();
    }
    bool Reported(int code) {
        EXPECT_TRUE(fs_event_wait_idle(5000));
        std::lock_guard<std::mutex> lock(g_EventMutex);
        return std::find(g_Events.begin(), g_Events.end(), code) != g_Events.end();
    }
    // Runs the recorder to until_us and stops it, within a bound: a hang fails the test.
    void RunAndStop(Recorder& r, int64_t until_us, const std::function<void()>& at_70s) {
        auto run = std::async(std::launch::async, [&] {
            r.RunUntil(kStartUs + 70 * kSecond);
            for (const std::string& f : r.files())
                if (f != r.muxer()->current_file()) m_Closed.push_back(f);
            at_70s();
            r.RunUntil(until_us);
            m_Switches = r.switches();
            r.Stop();
        });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    }
    std::vector<std::string> m_Closed;
    int m_Switches = 0;
};

TEST_F(RecordingCard, CardTakenOutWhileRecording) {
    Recorder r;
    ASSERT_EQ(r.Start(kStartUs), 0);
    RunAndStop(r, kStartUs + 130 * kSecond, [&] {
        fs_card_state st;
        fs_card_get_state(&st);
        st.present = 0;
        fs_card_set_state(&st);
    });
    EXPECT_TRUE(Reported(CARD_BAD));
    // The file being written ran to its split; after it a new file was tried once a second.
    EXPECT_GE(m_Switches, 5);
    ASSERT_EQ(m_Closed.size(), 1u);
    EXPECT_EQ(ffmpeg_decode_errors(root.path(m_Closed[0].c_str())), "");
}

// Bytes of the files under a host folder.
long long used_bytes(const std::string& dir) {
    long long used = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) used += static_cast<long long>(e.file_size());
    return used;
}

TEST_F(RecordingCard, CardFillsUp) {
    Recorder r;
    ASSERT_EQ(r.Start(kStartUs), 0);
    RunAndStop(r, kStartUs + 130 * kSecond, [&] {
        // From here the card has room for about 300 KB more: the second file runs out of
        // space in the middle of its data.
        const long long mib = 1024 * 1024;
        long long used = used_bytes(root.path("/mnt/sdcard"));
        long long size = used / mib + 2;
        root.write("/mnt/sdcard/filler.bin", std::string(static_cast<size_t>(size * mib - used - 300000), 'f'));
        root.write("/run/card", "size_mib=" + std::to_string(size) + "\n");
    });
    EXPECT_TRUE(Reported(FS_NOSPC));
    EXPECT_GE(m_Switches, 5);
    ASSERT_EQ(m_Closed.size(), 1u);
    std::string host = root.path(m_Closed[0].c_str());
    EXPECT_EQ(ffmpeg_decode_errors(host), "");
    EXPECT_EQ(ffprobe_streams(host), "h264,avc1\nh264,avc1\naac,mp4a\nmov_text,tx3g\n");
}
}  // namespace
