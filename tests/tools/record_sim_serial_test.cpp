// record-sim runs in fresh sandbox roots, checked from outside as a user would: the files on
// the card, ffprobe and ffmpeg, and the frame indexes drawn into the pictures. Capture time
// runs on a time scale, so that minutes of recording take seconds.

#include "camhal/synthetic_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr int kFps = 30;
const char* const kSmall = "--size 320x180 --rear-size 256x144";

std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    if (status != 0) out += "\n[exit status " + std::to_string(status) + "]";
    return out;
}

int truncate_to(const std::string& path, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return -1;
    fclose(f);
    return truncate(path.c_str(), static_cast<off_t>(size));
}

// A fresh, empty root folder (record-sim prepares it), removed at the end.
class SimRoot {
public:
    SimRoot() {
        char tmpl[] = "/tmp/vexmora-record-sim-XXXXXX";
        m_Top = mkdtemp(tmpl);
        // The root itself starts missing, so that record-sim prepares it.
        m_Dir = m_Top + "/root";
    }
    ~SimRoot() { run("rm -rf '" + m_Top + "'"); }
    SimRoot(const SimRoot&) = delete;
    SimRoot& operator=(const SimRoot&) = delete;

    // Runs record-sim on this root; its exit status must be 0.
    std::string Record(const std::string& args) {
        std::string out = run(std::string(RECORD_SIM) + " --root " + m_Dir + " " + args + " > " + m_Top + "/sim.log");
        EXPECT_EQ(out, "") << run("tail -30 " + m_Top + "/sim.log");
        return out;
    }
    // File names of a card folder, sorted (the names begin with their time).
    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        std::string dir = m_Dir + "/mnt/sdcard/" + folder;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes a file of size bytes on the card (a recording of an earlier day).
    void Plant(const std::string& folder, const std::string& name, size_t size) const {
        run("mkdir -p '" + m_Dir + "/mnt/sdcard/" + folder + "'");
        // Sparse: the manager counts sizes, not blocks.
        ASSERT_EQ(truncate_to(Path(folder, name), size), 0);
    }
    void Write(const std::string& rel, const std::string& text) const {
        FILE* f = fopen((m_Dir + "/" + rel).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    bool Exists(const std::string& rel) const {
        struct stat st;
        return stat((m_Dir + "/" + rel).c_str(), &st) == 0;
    }
    std::string Path(const std::string& folder, const std::string& name) const {
        return m_Dir + "/mnt/sdcard/" + folder + "/" + name;
    }

private:
    std::string m_Top;
    std::string m_Dir;
};

struct Recording {
    bool ok = false;
    std::vector<std::string> codecs;
    double duration = 0;                 // of the main video track, seconds
    std::vector<int64_t> front, rear;    // frame indexes read from the decoded pictures
    int front_non_key = 0;               // main video samples that are not key frames
    bool front_starts_key = false;
    std::vector<int> dat_sizes;
};

int64_t index_of(const AVFrame* f) {
    std::vector<uint8_t> luma(static_cast<size_t>(f->width) * f->height);
    for (int y = 0; y < f->height; ++y)
        std::copy(f->data[0] + static_cast<size_t>(y) * f->linesize[0],
                  f->data[0] + static_cast<size_t>(y) * f->linesize[0] + f->width, luma.begin() + y * f->width);
    return synthetic_read_index(luma.data(), f->width, f->height);
}

Recording read_recording(const std::string& path) {
    Recording r;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return r;
    avformat_find_stream_info(ic, nullptr);
    r.ok = true;
    std::vector<AVCodecContext*> dec(ic->nb_streams, nullptr);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        r.codecs.push_back(avcodec_get_name(st->codecpar->codec_id));
        if (i == 0) r.duration = st->duration * av_q2d(st->time_base);
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const AVCodec* c = avcodec_find_decoder(st->codecpar->codec_id);
        dec[i] = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(dec[i], st->codecpar);
        dec[i]->thread_count = 1;
        avcodec_open2(dec[i], c, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](unsigned i) {
        while (avcodec_receive_frame(dec[i], frame) == 0) (i == 0 ? r.front : r.rear).push_back(index_of(frame));
    };
    while (av_read_frame(ic, pkt) >= 0) {
        unsigned i = static_cast<unsigned>(pkt->stream_index);
        if (r.codecs[i] == "mov_text") r.dat_sizes.push_back(pkt->size);
        if (i == 0 && !(pkt->flags & AV_PKT_FLAG_KEY)) ++r.front_non_key;
        if (i == 0 && r.front.empty() && r.front_non_key == 0 && (pkt->flags & AV_PKT_FLAG_KEY)) r.front_starts_key = true;
        if (dec[i] && avcodec_send_packet(dec[i], pkt) == 0) drain(i);
        av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < dec.size(); ++i) {
        if (!dec[i]) continue;
        avcodec_send_packet(dec[i], nullptr);
        drain(i);
        avcodec_free_context(&dec[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return r;
}

std::string decode_errors(const std::string& path) { return run("ffmpeg -nostdin -v error -i '" + path + "' -f null -"); }

// Each index once, in order, from the first file's first one on; the index after the last.
int64_t expect_continuous(const std::vector<Recording>& files) {
    int64_t next = -1;
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_FALSE(files[i].front.empty()) << "file " << i;
        for (int64_t v : files[i].front) {
            if (next < 0) next = v;
            EXPECT_EQ(v, next) << "file " << i;
            if (v != next) return -1;
            ++next;
        }
    }
    return next;
}

void expect_recording_file(const Recording& r, bool rear) {
    ASSERT_TRUE(r.ok);
    std::vector<std::string> want = {"h264", "h264", "aac", "mov_text"};
    if (!rear) want.erase(want.begin() + 1);
    EXPECT_EQ(r.codecs, want);
    // One 64-byte record per main frame, and at most one 2-byte end sample.
    int two = 0;
    for (int s : r.dat_sizes) {
        EXPECT_TRUE(s == 64 || s == 2) << s;
        two += s == 2;
    }
    EXPECT_LE(two, 1);
    EXPECT_NEAR(static_cast<double>(r.dat_sizes.size() - two), static_cast<double>(r.front.size()), 1.0);
}

TEST(RecordSim, DrivesFilesOfSixtySecondsWithoutGapOrRepeat) {
    SimRoot root;
    root.Record(std::string("--seconds 130 --rear --time-scale 20 ") + kSmall);
    std::vector<std::string> names = root.Files("Drive");
    ASSERT_EQ(names.size(), 3u);
    const std::regex name(R"(\d{8}-\d{6}_DRV_D2R\.mp4)");
    std::vector<Recording> files;
    for (const std::string& n : names) {
        EXPECT_TRUE(std::regex_match(n, name)) << n;
        files.push_back(read_recording(root.Path("Drive", n)));
        expect_recording_file(files.back(), true);
        EXPECT_EQ(decode_errors(root.Path("Drive", n)), "") << n;
    }
    EXPECT_NEAR(files[0].duration, 60.0, 1.0 / kFps + 1e-6);
    EXPECT_NEAR(files[1].duration, 60.0, 1.0 / kFps + 1e-6);
    // Recording starts within the first second (the start commands take a frame each).
    EXPECT_LT(files[0].front.front(), kFps);
    EXPECT_GT(expect_continuous(files), 129 * kFps);
    // The rear camera may miss the frames of a switch, never shows one twice or backwards.
    for (const Recording& r : files) {
        ASSERT_FALSE(r.rear.empty());
        EXPECT_TRUE(std::is_sorted(r.rear.begin(), r.rear.end()));
        EXPECT_EQ(std::adjacent_find(r.rear.begin(), r.rear.end()), r.rear.end());
    }
    // The rear encoder gets a key frame at each switch too: its track in the next file
    // starts once the file is open (its frames before that are dropped). How soon depends
    // on the machine's load, so the bound is loose.
    for (size_t i = 1; i < files.size(); ++i) {
        EXPECT_LT(files[i - 1].rear.back(), files[i].rear.front());
        EXPECT_LT(files[i].rear.front() - files[i - 1].rear.back(), 2 * kFps) << "file " << i;
    }
}

TEST(RecordSim, EventFilesBeginBeforeTheirCauseAndANormalFileFollows) {
    struct Case {
        int cause;
        const char* folder;
        const char* tag;
    };
    const Case cases[] = {{11, "Event", "EVT"}, {12, "Motion", "MOT"}, {13, "Camcoder", "CAM"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        SimRoot root;
        root.Record("--seconds 100 --event-at 30 --cause " + std::to_string(c.cause) + " --time-scale 20 " + kSmall);
        std::vector<std::string> events = root.Files(c.folder);
        std::vector<std::string> drive = root.Files("Drive");
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(drive.size(), 2u);
        EXPECT_TRUE(std::regex_match(events[0], std::regex(std::string(R"(\d{8}-\d{6}_)") + c.tag + R"(_D1F\.mp4)")))
            << events[0];
        std::vector<Recording> files = {read_recording(root.Path("Drive", drive[0])),
                                        read_recording(root.Path(c.folder, events[0])),
                                        read_recording(root.Path("Drive", drive[1]))};
        for (const Recording& r : files) expect_recording_file(r, false);
        EXPECT_EQ(decode_errors(root.Path(c.folder, events[0])), "");
        // The event file repeats the seconds before the event from a key frame: the oldest
        // of the last 5 s the writer had written when the event came, so 4 to 5 s before
        // it, and up to the writer's queue (2 s) more when the writer lags the cameras, as
        // it may at this time scale. 60 s long in all.
        const Recording& ev = files[1];
        ASSERT_FALSE(ev.front.empty());
        const int64_t request = files[0].front.back() + 1;
        EXPECT_GE(ev.front.front(), request - 7 * kFps) << "request at " << request;
        EXPECT_LE(ev.front.front(), request - 4 * kFps) << "request at " << request;
        EXPECT_TRUE(ev.front_starts_key);
        EXPECT_NEAR(ev.duration, 60.0, 1.0 / kFps + 1e-6);
        // The normal file after it runs on from the event file's last frame.
        ASSERT_FALSE(files[2].front.empty());
        EXPECT_EQ(files[2].front.front(), ev.front.back() + 1);
        std::vector<Recording> after = {files[1], files[2]};
        expect_continuous(after);
    }
}

TEST(RecordSim, ParkedFilesGoToTimelapseAndAreTimeLapseOnlyWhenSet) {
    struct Case {
        const char* options;
        bool key_frames_only;
    };
    const Case cases[] = {{"", false}, {"--park-timelapse", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SimRoot root;
        root.Record(std::string("--oper park --rear --seconds 20 --time-scale 20 ") + c.options + " " + kSmall);
        std::vector<std::string> names = root.Files("Timelapse");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(root.Files("Drive").empty());
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}-\d{6}_LAP_P2R\.mp4)"))) << names[0];
        Recording r = read_recording(root.Path("Timelapse", names[0]));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(decode_errors(root.Path("Timelapse", names[0])), "");
        ASSERT_FALSE(r.front.empty());
        if (c.key_frames_only) {
            // Key frames only: one a second, each shown for a tenth of a second.
            EXPECT_EQ(r.front_non_key, 0);
            EXPECT_GE(r.front.size(), 15u);
            for (size_t i = 1; i < r.front.size(); ++i) EXPECT_EQ(r.front[i] - r.front[i - 1], kFps) << i;
        } else {
            EXPECT_GT(r.front_non_key, 0);
            std::vector<Recording> one = {r};
            EXPECT_GE(expect_continuous(one), 19 * kFps);
        }
    }
}

TEST(RecordSim, FileKeepsItsRulesWhenParkingStartsWhileItIsWritten) {
    SimRoot root;
    root.Record(std::string("--seconds 75 --park-at 30 --park-timelapse --time-scale 30 ") + kSmall);
    std::vector<std::string> drive = root.Files("Drive");
    std::vector<std::string> lapse = root.Files("Timelapse");
    ASSERT_EQ(drive.size(), 1u);
    ASSERT_EQ(lapse.size(), 1u);
    // The drive file begun before parking is a normal file to its end: every frame, one
    // frame interval apart, 60 s.
    Recording d = read_recording(root.Path("Drive", drive[0]));
    ASSERT_TRUE(d.ok);
    std::vector<Recording> one = {d};
    expect_continuous(one);
    EXPECT_NEAR(d.duration, 60.0, 1.0 / kFps + 1e-6);
    EXPECT_NEAR(static_cast<double>(d.front.size()), 60.0 * kFps, 1.0);
    // The parked file after it is a time-lapse file.
    Recording t = read_recording(root.Path("Timelapse", lapse[0]));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.front_non_key, 0);
    ASSERT_FALSE(t.front.empty());
    EXPECT_EQ(t.front.front(), d.front.back() + 1);
}

TEST(RecordSim, TimeLapseIntervalEncodesOnlyFramesFiveSecondsApart) {
    SimRoot root;
    root.Record(std::string("--seconds 40 --timelapse-interval 5 --time-scale 20 ") + kSmall);
    std::vector<std::string> names = root.Files("Drive");
    ASSERT_EQ(names.size(), 1u);
    Recording r = read_recording(root.Path("Drive", names[0]));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(decode_errors(root.Path("Drive", names[0])), "");
    ASSERT_GE(r.front.size(), 7u);
    for (size_t i = 1; i < r.front.size(); ++i) EXPECT_GE(r.front[i] - r.front[i - 1], 5 * kFps) << i;
}

TEST(RecordSim, StopAndRestartLeaveEveryFilePlayable) {
    SimRoot root;
    root.Record(std::string("--seconds 45 --rear --restart-at 15 --restart-at 30 --mute --time-scale 20 ") + kSmall);
    std::vector<std::string> names = root.Files("Drive");
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        Recording r = read_recording(root.Path("Drive", n));
        expect_recording_file(r, true);
        EXPECT_EQ(decode_errors(root.Path("Drive", n)), "");
        EXPECT_GT(r.duration, 10.0);
    }
}

TEST(RecordSim, FullFolderLosesOnlyItsOwnOldestFiles) {
    SimRoot root;
    root.Record(std::string("--seconds 1 ") + kSmall);   // prepares the root
    run("rm -f '" + root.Path("Drive", "") + "'*.mp4");
    // A 16 GiB card: the drive share (40.2 %) holds 6,587 MiB. Five old drive files of
    // 1,300 MiB leave no room for the 160 MiB that a new file reserves until the oldest
    // goes; the motion files fit their own share (32.2 %).
    root.Write("run/card", "present=1\nmounted=1\nsize_mib=16384\n");
    const char* const old_drive[] = {"20200101-000000_DRV_D1F.mp4", "20200101-000100_DRV_D1F.mp4",
                                     "20200101-000200_DRV_D1F.mp4", "20200101-000300_DRV_D1F.mp4",
                                     "20200101-000400_DRV_D1F.mp4"};
    const char* const old_motion[] = {"20190101-000000_MOT_P1F.mp4", "20190101-000100_MOT_P1F.mp4"};
    for (const char* n : old_drive) root.Plant("Drive", n, size_t(1300) << 20);
    for (const char* n : old_motion) root.Plant("Motion", n, size_t(1300) << 20);
    root.Record(std::string("--seconds 70 --time-scale 30 ") + kSmall);
    std::vector<std::string> drive = root.Files("Drive");
    // The oldest drive file went, the newer ones stayed; the new recordings are there.
    std::vector<std::string> want(old_drive + 1, old_drive + 5);
    ASSERT_EQ(drive.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(drive.begin(), drive.begin() + 4), want);
    EXPECT_EQ(root.Files("Motion"), (std::vector<std::string>{old_motion[0], old_motion[1]}));
}

// A power cut ends the run without trailers and loses the card's cache: the file being
// written plays as of its last index flush, at most 2 s of capture before the newest frame
// its writer had (and a margin for the writer's lag); files closed before stay whole.
TEST(RecordSim, PowerCutLeavesTheFileBeingWrittenPlayable) {
    struct Case {
        const char* what;
        const char* options;
        int cut;              // seconds of capture
        const char* folder;   // of the file being written
        size_t files;         // in that folder
        bool key_frames_only;
        double seconds;       // at least, of the file being written
    };
    const Case cases[] = {
        {"drive file", "--rear --seconds 130", 100, "Drive", 2, false, 37.0},
        {"event file 20 s after its trigger", "--seconds 60 --event-at 30", 50, "Event", 1, false, 22.0},
        {"parked time-lapse file", "--oper park --park-timelapse --rear --seconds 40", 25, "Timelapse", 1, true, 0},
        // The second file begins just after 60 s: cut almost 2 s into it, it holds its first
        // second (at a lower time scale, so that its writer has surely flushed it).
        {"a file in its second second", "--seconds 70 --time-scale 10", 62, "Drive", 2, false, 1.0},
    };
    const int margin = kFps / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimRoot root;
        std::string scale = strstr(c.options, "--time-scale") ? "" : " --time-scale 20";
        root.Record(std::string(c.options) + scale + " --power-cut-at " + std::to_string(c.cut) + " " + kSmall);
        EXPECT_TRUE(root.Exists("run/poweroff"));
        std::vector<std::string> names = root.Files(c.folder);
        ASSERT_EQ(names.size(), c.files);
        std::string cut_file = root.Path(c.folder, names.back());
        Recording r = read_recording(cut_file);
        ASSERT_TRUE(r.ok) << "the file being written has no index";
        EXPECT_EQ(decode_errors(cut_file), "");
        std::vector<std::string> want = {"h264", "h264", "aac", "mov_text"};
        if (!strstr(c.options, "--rear")) want.erase(want.begin() + 1);
        if (c.key_frames_only) want.erase(want.begin() + 2);
        EXPECT_EQ(r.codecs, want);
        EXPECT_GE(r.duration, c.seconds);
        ASSERT_FALSE(r.front.empty());
        const int64_t at_cut = static_cast<int64_t>(c.cut) * kFps;
        if (c.key_frames_only) {
            EXPECT_EQ(r.front_non_key, 0);
            // Key frames once a second: the last before the cut lies within a second of it.
            EXPECT_GE(r.front.back(), at_cut - kFps - 2 * kFps - margin);
        } else {
            std::vector<Recording> one = {r};
            expect_continuous(one);
            EXPECT_GE(r.front.back(), at_cut - 2 * kFps - margin);
        }
        EXPECT_LT(r.front.back(), at_cut);
        // A closed file before it is whole.
        if (c.files == 2) {
            Recording first = read_recording(root.Path(c.folder, names[0]));
            expect_recording_file(first, strstr(c.options, "--rear") != nullptr);
            EXPECT_NEAR(first.duration, 60.0, 1.0 / kFps + 1e-6);
            EXPECT_EQ(decode_errors(root.Path(c.folder, names[0])), "");
        }
    }
}

TEST(RecordSim, PowerCutBeforeAFilesFirstSecondLeavesItWithoutIndex) {
    SimRoot root;
    root.Record(std::string("--seconds 70 --time-scale 20 --power-cut-at 61 ") + kSmall);
    std::vector<std::string> names = root.Files("Drive");
    ASSERT_EQ(names.size(), 2u);
    // The second file begins just after 60 s: cut before its first second, its area is still
    // zeros.
    EXPECT_FALSE(read_recording(root.Path("Drive", names[1])).ok);
    EXPECT_NE(decode_errors(root.Path("Drive", names[1])).find("moov atom not found"), std::string::npos);
    Recording first = read_recording(root.Path("Drive", names[0]));
    expect_recording_file(first, false);
    EXPECT_NEAR(first.duration, 60.0, 1.0 / kFps + 1e-6);
    EXPECT_EQ(decode_errors(root.Path("Drive", names[0])), "");
    std::vector<Recording> one = {first};
    EXPECT_GT(expect_continuous(one), 59 * kFps);
}

TEST(RecordSim, RefusesBadOptions) {
    const char* const bad[] = {"--seconds 0", "--size 319x180", "--size big", "--cause 14", "--oper fly",
                               "--time-scale -1", "--seconds", "--power-cut-at 1.5", "--power-cut-at -1",
                               "--seconds 10 --power-cut-at 10"};
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        std::string out = run(std::string(RECORD_SIM) + " --root " + "/tmp/unused-record-sim-root " + args);
        EXPECT_NE(out.find("exit status"), std::string::npos) << out;
        EXPECT_NE(out.find("usage: record-sim"), std::string::npos) << out;
    }
}

}  // namespace
