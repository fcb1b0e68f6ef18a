// uvc-sim in fresh sandbox roots, checked from outside as a USB host's user would: the exit
// status, its lines, ffprobe and ffmpeg on the frames it received; and as the host of the
// running program's gadget.

#include "camhal/synthetic_scene.h"
#include "support/program.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The status stays -1 when the command could not be started or did not end by a normal exit.
struct RunResult {
    std::string out;
    int status = -1;
};

RunResult run(const std::string& cmd) {
    RunResult r;
    // The shell sends stderr into the same pipe, so error messages land in out and an empty out
    // also means no complaints.
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    // The output is read to its end first, so the command cannot block on a full pipe while pclose
    // waits for it.
    int status = pclose(f);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A fresh folder that uvc-sim lays out as a root itself, removed at the end.
class SimDir {
public:
    SimDir() {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/vexmora-uvc-sim-XXXXXX";
        m_Top = mkdtemp(tmpl);
    }
    ~SimDir() { run("rm -rf '" + m_Top + "'"); }
    // This folder is only named here, not created, which leaves the layout to uvc-sim.
    std::string root() const { return m_Top + "/root"; }
    std::string file(const char* name) const { return m_Top + "/" + name; }

private:
    std::string m_Top;
};

std::string sim(const std::string& args) { return std::string(UVC_SIM) + " " + args; }

// A file that cannot be opened gives an empty vector, which the callers' size or count checks then
// catch.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The conversion a YUYV frame must equal: each chroma row of the NV12 picture serves two luma
// rows, Y0 U Y1 V per pair of pixels.
std::vector<uint8_t> yuyv_of(const std::vector<uint8_t>& nv12, int w, int h) {
    // Two bytes per pixel: 640x360 gives 460800. Width and height must be even, since the loop
    // takes pixels in pairs and NV12 shares chroma between two rows.
    std::vector<uint8_t> out(size_t(w) * h * 2);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; x += 2) {
            // The chroma plane follows w * h luma bytes, with U and V alternating, so an even x
            // lands on U. In 640x360, row 3 and x 2 read chroma at 230400 + 640 + 2 = 231042 and
            // luma at 1922, and write from byte 3844.
            const uint8_t* c = &nv12[size_t(w) * h + size_t(r / 2) * w + x];
            uint8_t* o = &out[(size_t(r) * w + x) * 2];
            o[0] = nv12[size_t(r) * w + x];
            o[1] = c[0];
            o[2] = nv12[size_t(r) * w + x + 1];
            o[3] = c[1];
        }
    return out;
}

}  // namespace

TEST(UvcSim, MjpegFramesDecode) {
    SimDir d;
    RunResult r = run(sim("--root " + d.root() + " --format mjpeg --size 1280x720 --frames 8 --time-scale 5 --out " +
                          d.file("a.mjpeg")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("UVC: Setting format to: MJPG 1280x720\n"), std::string::npos);
    EXPECT_NE(r.out.find("FRAMES 8 "), std::string::npos);
    RunResult probe = run("ffprobe -v error -f mjpeg -show_entries stream=codec_name,width,height -of csv=p=0 " +
                          d.file("a.mjpeg"));
    EXPECT_EQ(probe.out, "mjpeg,1280,720\n");
    // The probe reads the stream's properties; this decodes the pictures. With -v error ffmpeg
    // prints errors alone, so a clean decode has status 0 and no output.
    RunResult decode = run("ffmpeg -v error -f mjpeg -i " + d.file("a.mjpeg") + " -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out, "");
}

TEST(UvcSim, H264FramesAreIntraWithTheParameterSetsInFront) {
    SimDir d;
    // The camera picture is larger than the stream here, so the size asked of the host must win
    // over the camera's own.
    RunResult r = run(sim("--root " + d.root() + " --format h264 --size 1920x1080 --camera-size 2560x1440 --frames 5 "
                          "--time-scale 5 --out " + d.file("b.h264")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("UVC: Setting format to: H264 1920x1080\n"), std::string::npos);
    RunResult probe = run("ffprobe -v error -f h264 -show_entries stream=codec_name,width,height -of csv=p=0 " +
                          d.file("b.h264"));
    EXPECT_EQ(probe.out, "h264,1920,1080\n");
    RunResult frames = run("ffprobe -v error -f h264 -show_frames -show_entries frame=pict_type -of csv=p=0 " +
                           d.file("b.h264"));
    EXPECT_EQ(frames.out, "I\nI\nI\nI\nI\n");
    // Every frame starts with the sequence parameter set: as many as frames.
    const std::vector<uint8_t> s = read_file(d.file("b.h264"));
    int sps = 0;
    // A unit begins with 00 00 01, and the low five bits of the next byte are its type; 7 is a
    // sequence parameter set, as in 0x67 & 0x1f. A four-byte start code holds the same three bytes
    // and is counted once.
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1f) == 7) ++sps;
    EXPECT_EQ(sps, 5);
}

TEST(UvcSim, YuyvFramesAreTheConversionOfTheCameraPictures) {
    SimDir d;
    RunResult r = run(sim("--root " + d.root() + " --format yuyv --size 640x360 --camera-size 640x360 --frames 3 "
                          "--time-scale 5 --out " + d.file("c.yuv")));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint8_t> all = read_file(d.file("c.yuv"));
    const size_t frame = 640 * 360 * 2;
    // Raw YUYV has no headers, so the length alone proves the frame count: 3 * 460800 = 1382400
    // bytes.
    ASSERT_EQ(all.size(), 3 * frame);
    for (size_t f = 0; f < 3; ++f) {
        std::vector<uint8_t> got(all.begin() + f * frame, all.begin() + (f + 1) * frame), luma(640 * 360);
        // Luma is each even byte of YUYV. The scene's number is read back from it, so the test
        // need not know which camera pictures the host received.
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = got[i * 2];
        const int64_t n = synthetic_read_index(luma.data(), 640, 360);
        ASSERT_GE(n, 0) << f;
        std::vector<uint8_t> nv12(640 * 360 * 3 / 2);
        synthetic_render_nv12(nv12.data(), 640, 360, uint32_t(n), 0);
        // The same scene is rendered again and converted. Comparing inside EXPECT_TRUE keeps a
        // failure from printing two whole frames.
        EXPECT_TRUE(got == yuyv_of(nv12, 640, 360)) << "frame " << f << " (scene " << n << ")";
    }
}

TEST(UvcSim, RefusesBadOptions) {
    // In turn: no root, an unknown format, a size not offered, a size refused for yuyv though h264
    // takes it, and a zero frame rate. Bad usage has its own status, 2.
    for (const char* args : {"", "--root /tmp/x --format rgb", "--root /tmp/x --size 800x600",
                             "--root /tmp/x --format yuyv --size 1920x1080", "--root /tmp/x --fps 0"}) {
        EXPECT_EQ(run(sim(args)).status, 2) << args;
    }
}

TEST(UvcSim, AttachesToTheRunningProgramsGadget) {
    TestRoot root;
    Program program(root.dir(), {program_path()}, {"VEXMORA_UVC_GADGET=5"});
    ASSERT_TRUE(program.started());
    // The gadget must be open before the host attaches, so the test waits for the program's line
    // first.
    ASSERT_TRUE(program.wait_for_output("uvc open succeeded", 20000)) << program.output();
    RunResult r = run(sim("--attach --root " + root.dir() + " --format mjpeg --size 1280x720 --fps 10 --frames 4"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("FRAMES 4 "), std::string::npos);
    EXPECT_TRUE(program.wait_for_output("UVC: Setting format to: MJPG 1280x720", 5000));
    // The program's own line may come a moment after the host's run has ended.
    EXPECT_TRUE(program.wait_for_output("UVC: Starting video stream.", 5000)) << program.output();
}
