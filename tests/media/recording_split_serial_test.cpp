// Continuous recording split into files: lengths, continuity of every camera across the
// files, key frames at every file start, and event files with their pre-event part.

#include "recording_driver.h"

#include "framework/settings_fixture.h"

namespace {
using namespace rec;

class RecordingSplit : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        make_folders();
    }

    std::vector<FileInfo> ReadAll(const std::vector<std::string>& files) {
        std::vector<FileInfo> infos;
        for (const std::string& f : files) {
            infos.push_back(read_recording(f));
            EXPECT_TRUE(infos.back().ok) << f;
            EXPECT_EQ(infos.back().decode_errors, 0) << f;
            EXPECT_EQ(ffmpeg_decode_errors(root.path(f.c_str())), "") << f;
        }
        return infos;
    }

    // The frame indexes of one camera across the files in order: each exactly once, from
    // the first file's first one on. Returns the index after the last.
    static uint32_t ExpectContinuous(const std::vector<FileInfo>& infos, bool rear) {
        uint32_t next = 0;
        for (size_t i = 0; i < infos.size(); ++i) {
            const std::vector<uint32_t>& idx = rear ? infos[i].rear : infos[i].front;
            EXPECT_FALSE(idx.empty()) << "file " << i;
            for (uint32_t v : idx) {
                if (i == 0 && next == 0) next = v;
                EXPECT_EQ(v, next) << (rear ? "rear" : "front") << " file " << i;
                if (v != next) return next;
                ++next;
            }
        }
        return next;
    }

    // The rear camera runs on within each file; at a switch it may miss the frames until its
    // next key frame reaches the new file (how many depends on how busy the machine is), but
    // never shows one twice or goes back. Returns the rear frames written.
    static size_t ExpectRearOnward(const std::vector<FileInfo>& infos, uint32_t max_gap) {
        size_t total = 0;
        for (size_t i = 0; i < infos.size(); ++i) {
            const std::vector<uint32_t>& idx = infos[i].rear;
            EXPECT_FALSE(idx.empty()) << "file " << i;
            if (idx.empty()) continue;
            for (size_t k = 1; k < idx.size(); ++k) EXPECT_EQ(idx[k], idx[k - 1] + 1) << "rear file " << i;
            if (i > 0 && !infos[i - 1].rear.empty()) {
                EXPECT_GT(idx.front(), infos[i - 1].rear.back()) << "rear file " << i;
                EXPECT_LE(idx.front() - infos[i - 1].rear.back(), max_gap) << "rear file " << i;
            }
            total += idx.size();
        }
        return total;
    }
};

TEST_F(RecordingSplit, OneHundredThirtySecondsMakeThreeFilesWithoutGapOrRepeat) {
    Recorder r;
    ASSERT_EQ(r.Start(kStartUs), 0);
    r.RunUntil(kStartUs + 130 * 1000000LL);
    std::vector<std::string> files = r.files();
    r.Stop();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], file_name(10, kStartUs));
    EXPECT_EQ(files[1], file_name(10, kStartUs + 60 * 1000000LL));

    std::vector<FileInfo> infos = ReadAll(files);
    ASSERT_EQ(infos.size(), 3u);
    // A file ends at the first frame 60,000 ms after its first one.
    EXPECT_NEAR(infos[0].duration, 60.0, 0.07);
    EXPECT_NEAR(infos[1].duration, 60.0, 0.07);
    // The final stop drops what the writer has not taken yet (here at most half a second).
    EXPECT_GT(infos[2].duration, 9.4);
    EXPECT_LT(infos[2].duration, 10.1);
    // The final stop drops what is still queued (at most the few frames the writer is
    // behind); the rear camera waits for the first file's writer, then for a key frame.
    EXPECT_EQ(infos[0].front.front(), 0u);
    EXPECT_GE(ExpectContinuous(infos, false), 130u * 30 - 20);
    EXPECT_LE(infos[0].rear.front(), 25u);
    EXPECT_GE(ExpectRearOnward(infos, 2 * 25), 130u * 25 - 3 * 2 * 25);
    for (const FileInfo& f : infos) {
        ASSERT_EQ(f.tracks.size(), 4u);
        // Both cameras begin every file with a key frame, and the records follow the main
        // camera frame by frame.
        EXPECT_TRUE(f.tracks[0].keys.front());
        EXPECT_TRUE(f.tracks[1].keys.front());
        EXPECT_LE(f.records.size(), f.front.size());
        EXPECT_GE(f.records.size() + 1, f.front.size());
        for (size_t i = 0; i < f.records.size(); ++i) ASSERT_EQ(f.records[i], static_cast<float>(f.front[i]));
        const std::vector<int>& sizes = f.tracks[3].sizes;
        for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], 64) << i;
    }
}

TEST_F(RecordingSplit, EventFileBeginsBeforeItsTriggerAndLastsSixtySeconds) {
    Recorder r;
    ASSERT_EQ(r.Start(kStartUs), 0);
    r.RunUntil(kStartUs + 30 * 1000000LL);
    r.Event(11);
    r.RunUntil(kStartUs + 100 * 1000000LL);
    std::vector<std::string> files = r.files();
    r.Stop();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(files[1].find("/mnt/sdcard/Event/"), std::string::npos) << files[1];
    EXPECT_NE(files[2].find("/mnt/sdcard/Drive/"), std::string::npos) << files[2];
    ASSERT_EQ(r.event_starts().size(), 1u);
    int64_t trigger = r.event_starts()[0];

    std::vector<FileInfo> infos = ReadAll(files);
    ASSERT_EQ(infos.size(), 3u);
    const FileInfo& ev = infos[1];
    ASSERT_FALSE(ev.front.empty());
    int64_t first = r.frame_time(ev.front.front());
    EXPECT_GE(trigger - first, 4000000) << "pre-event part";
    EXPECT_LE(trigger - first, 5000000) << "pre-event part";
    EXPECT_TRUE(ev.tracks[0].keys.front());
    EXPECT_NEAR(ev.duration, 60.0, 0.07);
    // The event file repeats the pre-event part of the drive file before it, and goes on
    // without a gap; the next drive file takes over where it ends.
    for (size_t i = 0; i < ev.front.size(); ++i) ASSERT_EQ(ev.front[i], ev.front[0] + i);
    EXPECT_EQ(ev.front.front() + (trigger - first) * 30 / 1000000, infos[0].front.back() + 1);
    EXPECT_EQ(infos[2].front.front(), ev.front.back() + 1);
    EXPECT_EQ(ev.records.size(), ev.front.size());
    const std::vector<int>& sizes = ev.tracks[3].sizes;
    for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], 64) << i;
}
}  // namespace
