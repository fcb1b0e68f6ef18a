// The browser's folder list and the keep copy, printed as figures:
// - GetFiles of every folder with its sort over 10,000 recordings in the manager's lists
//   (median of 21), beside `ls -1` of the same folders through `sort -r` (median of 5);
// - a keep copy of a 60 s recording (90 MB, about two cameras' bit rate) until the copy has
//   ended, beside `cp` of the same file (median of 5 each).
// Runs in a sandbox root of its own, which it removes.

#include "board/files.h"
#include "board/root.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_manage.h"
#include "fsmanage/fs_storage.h"
#include "framework/settings/Environment.h"
#include "gui/Browser.h"
#include "gui/KeepCopies.h"
#include "media/storage/storage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The GUI library's desktop would start the main task; nothing here makes one.
int VexmoraMain() { return 0; }

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kNames = 10000;
constexpr size_t kRecordingBytes = 90u << 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double timed(F f) {
    const auto t0 = Clock::now();
    f();
    return ms(Clock::now() - t0);
}

// 10,000 recording names over four folders, as a card after some weeks of driving.
void fill_card() {
    const struct {
        const char* folder;
        const char* tag;
        int count;
    } folders[] = {{"Drive", "DRV_D2", 6000}, {"Event", "EVT_D2", 2000}, {"Motion", "MOT_P1", 1000},
                   {"Camcoder", "MAN_D2", 1000}};
    int n = 0;
    for (const auto& f : folders) {
        board_mkdirs((std::string("/mnt/sdcard/") + f.folder).c_str(), 0755);
        for (int i = 0; i < f.count; ++i, ++n) {
            char path[160];
            snprintf(path, sizeof path, "/mnt/sdcard/%s/2024%02d%02d-%02d%02d%02d_%s_%04d.mp4", f.folder, 1 + n % 12,
                     1 + n % 28, n % 24, (n / 24) % 60, n % 60, f.tag, i);
            board_write_file(path, "x", 1, false);
        }
    }
}
}  // namespace

int main() {
    char tmpl[] = "/tmp/vexmora-bench-browser-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = std::string(tmpl) + "/root";
    if (run({"bash", std::string(VEXMORA_SOURCE_DIR) + "/scripts/prepare-root.sh", root}) != 0 ||
        board_set_root(root.c_str()) != 0) {
        fprintf(stderr, "bench: could not prepare a root\n");
        return 1;
    }
    fill_card();
    board_write_file("/run/card", "size_mib=30436\n", 15, false);
    resetSysParam();
    resetNandDefaults();
    getNandConfig()->parkTimelapse = 0;
    vexmora_storage_init();
    // Shares as on a card of some size; only the names matter here.
    for (int i = 0; i < storage_path_num; ++i) fs_storage_tbl[i].storage_percent = 15;
    if (fs_manage_init(0, 0) != 0) {
        fprintf(stderr, "bench: the manager did not start\n");
        return 1;
    }

    std::vector<double> lists, shells;
    size_t listed = 0;
    for (int i = 0; i < 21; ++i) {
        lists.push_back(timed([] { CBrowser::GetFiles(true, FOLDER_ID_ALL); }));
        listed = Environment::m_mediaFiles.size();
    }
    const std::string card = root + "/mnt/sdcard";
    const std::string ls = "ls -1 " + card + "/Drive " + card + "/Event " + card + "/Motion " + card +
                           "/Camcoder | sort -r > /dev/null";
    for (int i = 0; i < 5; ++i) shells.push_back(timed([&] { run({"sh", "-c", ls}); }));

    // A recording of the drive folder, and the keep folder it is copied into.
    const std::string source = "/mnt/sdcard/Drive/20240105-101010_DRV_D2_9999.mp4";
    {
        std::vector<char> bytes(1 << 20);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (size_t done = 0; done < kRecordingBytes; done += bytes.size())
            board_write_file(source.c_str(), bytes.data(), bytes.size(), done != 0);
    }
    std::vector<double> keeps, cps;
    for (int i = 0; i < 5; ++i) {
        keeps.push_back(timed([&] {
            CKeepCopies::KeepNow(source, "20240105-101010_DRV_D2_9999.mp4");
            CKeepCopies::WaitIdle(60000);
        }));
        const std::string from = root + source, to = card + "/cp-copy.mp4";
        cps.push_back(timed([&] { run({"cp", from, to}); }));
    }
    fs_manage_deinit(0);

    printf("GetFiles(all) over %d names (%zu listed): median %.2f ms of 21\n", kNames, listed, median(lists));
    printf("ls -1 | sort -r of the same folders: median %.2f ms of 5\n", median(shells));
    printf("keep copy of a %zu MiB recording: median %.2f ms of 5\n", kRecordingBytes >> 20, median(keeps));
    printf("cp of the same file: median %.2f ms of 5\n", median(cps));
    run({"rm", "-rf", tmpl});
    return 0;
}
