// A finished recording as it lies on the card: tracks, box layout, data-track samples,
// playback, and the file's bytes while it is being written (with its flushed index).

#include "recording_driver.h"

#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"
#include "media/storage/storage.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {
using namespace rec;

std::mutex g_EventMutex;
std::vector<std::pair<int, std::string>> g_Events;

// The path is copied into the entry, so it stays readable after the caller's buffer is gone; it
// has to be a non-null, terminated string.
void on_event(int code, void* path, void*) {
    std::lock_guard<std::mutex> lock(g_EventMutex);
    g_Events.emplace_back(code, static_cast<const char*>(path));
}

// The card as the device task prepares it: the recording folders installed in the
// file-system manager, file events registered.
class RecordingLayout : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        Environment::SetSysOper(SS_OPER_DRIVE);
        getNandConfig()->sdcardRatio = 2;
        root.write("/run/card", "size_mib=30436\n");
        vexmora_storage_init();
        ASSERT_EQ(fs_manage_init(0, 0), 0);
        fs_msg_file_reg_callback(on_event);
        make_folders();
    }
    void TearDown() override {
        // Cleared first, while the manager is still up, so that its shutdown has no test callback
        // to call.
        fs_msg_file_reg_callback(nullptr);
        fs_manage_deinit(0);
        storage_path_num = STORAGE_PATH_NUM = 0;
        SettingsTest::TearDown();
    }
    // MP4 sizes are big-endian. Each char goes through uint8_t first, because a signed char of
    // 0x90 would otherwise widen to 0xFFFFFF90 and overwrite the higher bytes. The caller must
    // make sure that at + 3 lies inside the string.
    static uint32_t be32(const std::string& b, size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
    }
    // A file that cannot be opened gives an empty string, not an error, so callers check the size
    // before they index into it.
    std::string Bytes(const std::string& devpath) {
        std::ifstream in(root.path(devpath.c_str()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(RecordingLayout, TwoCamerasAudioAndRecords) {
    Recorder r;
    fs_manage_trace(true);
    ASSERT_EQ(r.Start(kStartUs), 0);
    r.RunUntil(kStartUs + 20 * 1000000LL);
    std::vector<std::string> files = r.files();
    ASSERT_EQ(files.size(), 1u);

    // While it is recorded: the reserved area holds the last flush's index, a movie box and a
    // free box to the area's end, and the media data size is that flush's; the file plays.
    std::string live = Bytes(files[0]);
    // Covers the fixed-offset reads below: with an ftyp box of up to 32 bytes, the 8-byte free box
    // and the 8-byte mdat header end at most 48 bytes past the reserved size.
    ASSERT_GT(live.size(), size_t(kReservedMoovSize + 48));
    EXPECT_EQ(live.substr(4, 4), "ftyp");
    // Only the lowest byte of the ftyp size is read, which is enough while that box is under 256
    // bytes. Its end is where the reserved area starts.
    size_t area = static_cast<unsigned char>(live[3]);
    EXPECT_EQ(live.substr(area + 4, 4), "moov");
    uint32_t moov = be32(live, area);
    ASSERT_LT(moov + 8, uint32_t(kReservedMoovSize));
    EXPECT_EQ(live.substr(area + moov + 4, 4), "free");
    EXPECT_EQ(be32(live, area + moov), uint32_t(kReservedMoovSize) - moov);
    // The length 8 keeps the leading zero bytes, which would otherwise end the string at once. The
    // literal is split because an f directly after \x08 would be read as another hex digit.
    EXPECT_EQ(live.substr(area + kReservedMoovSize, 8), std::string("\0\0\0\x08" "free", 8));
    EXPECT_EQ(live.substr(area + kReservedMoovSize + 12, 4), "mdat");
    uint32_t mdat = be32(live, area + kReservedMoovSize + 8);
    EXPECT_GT(mdat, 8u);
    // Not an equality: media written after the last flush lies in the file but is not counted in
    // the size yet.
    EXPECT_LE(area + kReservedMoovSize + 8 + mdat, live.size());
    std::string copy = root.path("/mnt/sdcard/live-copy.mp4");
    {
        std::ofstream out(copy, std::ios::binary);
        out << live;
    }
    EXPECT_EQ(ffprobe_streams(copy), "h264,avc1\nh264,avc1\naac,mp4a\nmov_text,tx3g\n");
    EXPECT_EQ(ffmpeg_decode_errors(copy), "");
    // The recording is opened exclusively and its area written as zero blocks, one after
    // the other, before any media.
    std::vector<std::string> calls = fs_manage_trace_take();
    fs_manage_trace(false);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "open 0xc1 " + files[0]);
    auto zeros = std::find(calls.begin(), calls.end(), "write 4096");
    // If no such write is found the distance is 0 and the test stops here, which keeps the range
    // in the next line inside the vector. A full count over that range then proves the zero blocks
    // follow each other without another traced call between them.
    ASSERT_GE(calls.end() - zeros, kReservedMoovSize / 4096);
    EXPECT_EQ(std::count(zeros, zeros + kReservedMoovSize / 4096, "write 4096"), kReservedMoovSize / 4096);

    r.Stop();
    std::string host = root.path(files[0].c_str());
    EXPECT_EQ(root.read("/sys/bus/platform/drivers/vexmora/vexmora.21/ready"), "false\n");
    ASSERT_TRUE(fs_event_wait_idle(5000));
    {
        std::lock_guard<std::mutex> lock(g_EventMutex);
        EXPECT_EQ(g_Events, (std::vector<std::pair<int, std::string>>{{FILE_NEW, files[0]}, {FILE_END, files[0]}}));
    }

    EXPECT_EQ(ffprobe_streams(host), "h264,avc1\nh264,avc1\naac,mp4a\nmov_text,tx3g\n");
    EXPECT_EQ(ffmpeg_decode_errors(host), "");

    std::vector<Box> boxes = top_boxes(host);
    ASSERT_GE(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].type, "ftyp");
    EXPECT_EQ(boxes[0].offset, 0u);
    uint64_t area_end = boxes[0].size + kReservedMoovSize;
    EXPECT_EQ(boxes[1].type, "moov");
    EXPECT_EQ(boxes[1].offset, boxes[0].size);
    EXPECT_EQ(boxes[2].type, "free");
    EXPECT_EQ(boxes[2].offset + boxes[2].size, area_end);
    EXPECT_EQ(boxes[3].type, "free");
    EXPECT_EQ(boxes[3].offset, area_end);
    EXPECT_EQ(boxes[3].size, 8u);
    EXPECT_EQ(boxes[4].type, "mdat");
    EXPECT_EQ(boxes[4].offset, area_end + 8);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // After the stop the media box has to reach exactly the end of the file, where the live file
    // only had to stay within it.
    EXPECT_EQ(boxes[4].offset + boxes[4].size, static_cast<uint64_t>(st.st_size));

    FileInfo info = read_recording(files[0]);
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.tracks.size(), 4u);
    EXPECT_EQ(info.decode_errors, 0);
    const std::vector<int>& sizes = info.tracks[3].sizes;
    ASSERT_FALSE(sizes.empty());
    size_t records = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // One 64-byte sample per main camera frame; a 2-byte sample is accepted as the very last
        // one only.
        if (sizes[i] == 64) ++records;
        else EXPECT_TRUE(i + 1 == sizes.size() && sizes[i] == 2) << "sample " << i << " of " << sizes[i] << " bytes";
    }
    EXPECT_EQ(records, info.front.size());
    ASSERT_FALSE(info.front.empty());
    for (size_t i = 0; i < info.front.size(); ++i) {
        EXPECT_EQ(info.front[i], info.front[0] + i);
        if (i < info.records.size()) {
            EXPECT_EQ(info.records[i], static_cast<float>(info.front[i]));
        }
    }
    EXPECT_EQ(info.front[0], 0u);
    EXPECT_NEAR(info.duration, 20.0, 0.6);
    // Audio times count AAC frames of 1,024 samples.
    const std::vector<int64_t>& apts = info.tracks[2].pts;
    ASSERT_GT(apts.size(), 100u);
    EXPECT_EQ(apts[0] % 1024, 0);
    for (size_t i = 1; i < apts.size(); ++i) ASSERT_EQ(apts[i] - apts[i - 1], 1024) << i;
}

TEST_F(RecordingLayout, FramesOfSeveralSlicesPlay) {
    Options o;
    o.slices = 5;
    Recorder r(o);
    ASSERT_EQ(r.Start(kStartUs), 0);
    r.RunUntil(kStartUs + 5 * 1000000LL);
    std::vector<std::string> files = r.files();
    r.Stop();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ffmpeg_decode_errors(root.path(files[0].c_str())), "");
    FileInfo info = read_recording(files[0]);
    EXPECT_EQ(info.decode_errors, 0);
    // Five seconds at 30 frames a second give about 150 frames; the lower bound leaves room for
    // frames dropped by the stop.
    ASSERT_GT(info.front.size(), 100u);
    for (size_t i = 0; i < info.front.size(); ++i) ASSERT_EQ(info.front[i], i);
}
}  // namespace
