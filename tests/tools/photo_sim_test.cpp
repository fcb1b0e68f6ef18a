// photo-sim runs in fresh sandbox roots, checked from outside as a user would: the exit
// status, the pictures on the card, ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Output and exit status of a command.
struct RunResult {
    std::string out;
    int status = -1;
};

RunResult run(const std::string& cmd) {
    // If popen fails, the status stays at -1. No exiting program can give that value, so the
    // caller's check fails instead of passing by chance.
    RunResult r;
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    int status = pclose(f);
    // A command ended by a signal has no exit status of its own and is reported as -1 too.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A fresh root that photo-sim prepares itself, removed at the end.
class SimRoot {
public:
    SimRoot() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vexmora-photo-sim-XXXXXX";
        m_Top = mkdtemp(tmpl);
        m_Dir = m_Top + "/root";
    }
    ~SimRoot() { run("rm -rf '" + m_Top + "'"); }
    // A copy would remove the same folder a second time, while the other object may still be using
    // it.
    SimRoot(const SimRoot&) = delete;
    SimRoot& operator=(const SimRoot&) = delete;

    const std::string& dir() const { return m_Dir; }
    std::string photos() const { return m_Dir + "/mnt/sdcard/Photo"; }
    std::vector<std::string> pictures() const {
        std::vector<std::string> names;
        // A folder that is missing gives an empty list, which the caller's count of files then
        // reports.
        if (DIR* d = opendir(photos().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        // readdir promises no order. Sorting lets the test pair the i-th file with the i-th
        // expected ending.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_Top, m_Dir;
};

std::string probe(const std::string& path) {
    // p=0 leaves out the section name, so a single picture gives just "mjpeg,1920,1080" and a
    // newline. Errors from ffprobe land in the same string and break the comparison.
    return run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + path).out;
}
}  // namespace

TEST(PhotoSim, ShotsOfEachModeAndSizeLeaveTheirPictures) {
    struct Case {
        const char* args;
        std::vector<std::string> types;   // the file names' endings, in order
        const char* stream;
    };
    // Three shots must leave three numbered files in photo mode but a single one in record mode.
    const Case cases[] = {
        {"--mode photo --shots 3", {".0.jpg", ".1.jpg", ".2.jpg"}, "mjpeg,1920,1080\n"},
        {"--photo-size 1280x720", {"_D0F.jpg"}, "mjpeg,1280,720\n"},
        {"--mode record --shots 3", {"_D0F.jpg"}, "mjpeg,1920,1080\n"},
    };
    for (const Case& c : cases) {
        SimRoot root;
        RunResult r = run(std::string(PHOTO_SIM) + " --root " + root.dir() + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
        std::vector<std::string> files = root.pictures();
        // This has to be an ASSERT: the loop below indexes c.types by the file's position.
        ASSERT_EQ(files.size(), c.types.size()) << c.args << "\n" << r.out;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string& f = files[i];
            const std::string& type = c.types[i];
            // With a name shorter than the ending, the unsigned subtraction below would wrap and
            // substr would throw.
            ASSERT_GE(f.size(), type.size());
            EXPECT_EQ(f.substr(f.size() - type.size()), type) << c.args;
            const std::string path = root.photos() + "/" + f;
            EXPECT_EQ(probe(path), c.stream) << c.args << " " << f;
            // The null muxer makes ffmpeg decode the whole picture and write nothing, so empty
            // output means that it decoded without an error message.
            EXPECT_EQ(run("ffmpeg -v error -i " + path + " -f null -").out, "") << c.args << " " << f;
            // The tool prints the path as seen inside its root, without the sandbox folder in
            // front.
            EXPECT_NE(r.out.find("photo-sim: file /mnt/sdcard/Photo/" + f), std::string::npos) << c.args;
        }
    }
}

TEST(PhotoSim, RefusesWhatItCannotRun) {
    SimRoot root;
    // Each entry comes after a valid --root, so the last one gives that option a second time, with
    // a relative path.
    for (const char* args : {"--mode video", "--shots x", "--size 1919x1080", "--root relative"}) {
        RunResult r = run(std::string(PHOTO_SIM) + " --root " + root.dir() + " " + args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("usage: photo-sim"), std::string::npos) << args;
    }
}
