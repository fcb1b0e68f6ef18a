// photo-sim: takes one shot as the camera pipeline would, in a sandbox root. A synthetic
// front (ISP) camera's main path feeds the photo unit; the photo path scales, stamps and
// encodes the frames and its save thread writes the pictures into the card's picture
// folder, which the program's own folder table does not have, so one is added here for the
// front camera's type at /mnt/sdcard/Photo.
//
//   photo-sim --root DIR [--mode record|photo] [--shots N] [--size WxH] [--photo-size WxH]
//
// --size is the camera's main path (1920x1080); --photo-size is stored as the photo setting
// first (the setting's own is 1920x1080, 5 pictures). An empty or missing DIR is prepared
// with scripts/prepare-root.sh first. Exits 0 when the shot ended with its files.

#include "board/clock.h"
#include "board/root.h"
#include "camera/hal_pu.h"
#include "camera/units/nv12_mjpg.h"
#include "camera/video_photo.h"
#include "camera/video_record.h"
#include "camhal/CamHwItf.h"
#include "camhal/IonCameraBufferAllocator.h"
#include "framework/parameter/parameter.h"
#include "fsmanage/fs_manage.h"
#include "fsmanage/fs_storage.h"
#include "media/storage/storage.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark.h"
#include "media/watermark/watermark_text.h"
#include "sandbox_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

constexpr const char* kPictureFolder = "/mnt/sdcard/Photo";
constexpr unsigned int kPathBuffers = 5;
constexpr int kShotSeconds = 60;

struct Options {
    std::string root;
    bool record = true;
    unsigned int shots = 1;
    int w = 1920, h = 1080;
    int photo_w = 0, photo_h = 0;   // 0: the setting as it is
};

void usage() {
    fprintf(stderr,
            "usage: photo-sim --root DIR [--mode record|photo] [--shots N] [--size WxH] [--photo-size WxH]\n");
}

bool parse_size(const char* s, int* w, int* h) {
    int a = 0, b = 0;
    char x = 0, extra = 0;
    if (sscanf(s, "%d%c%d%c", &a, &x, &b, &extra) != 3 || x != 'x') return false;
    // Even sizes (NV12 chroma) within what the synthetic scene and the coder take.
    if (a < 64 || b < 64 || a > 4096 || b > 4096 || a % 2 || b % 2) return false;
    *w = a;
    *h = b;
    return true;
}

bool parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[++i] : nullptr;
        if (!v) {
            fprintf(stderr, "photo-sim: %s needs a value\n", a.c_str());
            return false;
        }
        char* end = nullptr;
        if (a == "--root") {
            o->root = v;
        } else if (a == "--mode" && (!strcmp(v, "record") || !strcmp(v, "photo"))) {
            o->record = !strcmp(v, "record");
        } else if (a == "--shots" && (o->shots = unsigned(strtoul(v, &end, 10)), *v && !*end && o->shots <= 255)) {
        } else if (a == "--size" && parse_size(v, &o->w, &o->h)) {
        } else if (a == "--photo-size" && parse_size(v, &o->photo_w, &o->photo_h)) {
        } else {
            fprintf(stderr, "photo-sim: bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    if (o->root.empty() || o->root[0] != '/') {
        fprintf(stderr, "photo-sim: --root needs an absolute folder\n");
        return false;
    }
    return true;
}

// The manager's table row that gives the front camera's type a picture folder.
void add_picture_folder() {
    FS_STORAGE_PATH row{};
    snprintf(row.storage_path, sizeof row.storage_path, "%s", kPictureFolder);
    row.storage_percent = 10;
    row.filesize_align = 1;
    row.video_type = VIDEO_TYPE_ISP;
    row.filetype = PICFILE_TYPE;
    fs_storage_tbl[storage_path_num] = row;
    storage_path_num = STORAGE_PATH_NUM = storage_path_num + 1;
}

std::vector<std::string> pictures() {
    std::vector<std::string> names;
    if (DIR* d = opendir(board_path(kPictureFolder).c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The photo watermark at the photo size, as the camera thread sets it up.
void set_up_watermark(Video* video) {
    const photo_param* p = parameter_get_photo_param();
    printf("photo watermark\n");
    if (watermark_config(p->width, p->height, &video->photo.watermark) == 0) watermark_init(&video->photo.watermark);
}

// The synthetic front camera: its main path at the given size with the photo unit below.
class SimCamera {
public:
    SimCamera(int w, int h) : m_Video(new Video()) {
        m_Video->hal = new hal();
        m_Video->type = VIDEO_TYPE_ISP;
        m_Video->deviceid = 0;
        m_Video->width = w;
        m_Video->height = h;
        m_Video->save_en = 1;
        m_Video->front = true;
        m_Video->pthread_run = 1;
        m_Video->frmFmt = {{unsigned(w), unsigned(h)}, HAL_FRMAE_FMT_NV12, color_space, 30};
    }
    ~SimCamera() {
        Stop();
        delete m_Video->hal;
        delete m_Video;
    }
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    Video* video() const { return m_Video; }

    bool Open() {
        hal& h = *m_Video->hal;
        h.dev = getCamHwItf(nullptr);
        if (!h.dev->initHw(0)) return false;
        h.mpath = h.dev->getPath(0);
        h.bufAlloc = std::make_shared<IonCameraBufferAllocator>();
        if (!h.mpath || !h.mpath->prepare(m_Video->frmFmt, kPathBuffers, h.bufAlloc, false, 0)) return false;
        h.nv12_mjpg = std::make_shared<NV12_MJPG>(m_Video);
        return hal_add_pu(h.mpath, h.nv12_mjpg, m_Video->frmFmt, 0, nullptr) == 0 && h.mpath->start();
    }
    // No frame reaches the photo path after this.
    void Stop() {
        hal& h = *m_Video->hal;
        hal_remove_pu(h.mpath, h.nv12_mjpg);
        if (h.mpath) {
            h.mpath->stop();
            h.mpath->releaseBuffers();
        }
        if (h.dev) h.dev->deInitHw();
    }

private:
    Video* m_Video;
};

// Arms one shot as the photo command does, and waits for its end.
bool take_shot(Video* video, unsigned int shots) {
    video_set_photo_user_num(video, shots);
    video->photo.state = PHOTO_ENABLE;
    auto due = std::chrono::steady_clock::now() + std::chrono::seconds(kShotSeconds);
    while (video->photo.state != PHOTO_END) {
        if (std::chrono::steady_clock::now() > due) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int run(const Options& o) {
    parameter_recover();
    if (o.photo_w) {
        photo_param p = *parameter_get_photo_param();
        p.width = o.photo_w;
        p.height = o.photo_h;
        parameter_save_photo_param(&p);
    }
    vexmora_storage_init();
    add_picture_folder();
    if (fs_manage_init(0, 0) != 0) {
        fprintf(stderr, "photo-sim: the card is not mounted\n");
        return 1;
    }
    video_record_set_record_mode(o.record ? 1 : 0);
    if (load_resources() != 0) fprintf(stderr, "photo-sim: watermark logos missing, photos get the text only\n");
    initWatermarkCharCode();

    int rc = 1;
    const std::vector<std::string> before = pictures();
    {
        SimCamera cam(o.w, o.h);
        Video* v = cam.video();
        set_up_watermark(v);
        if (video_photo_init(v) != 0) {
            fprintf(stderr, "photo-sim: no photo encoders\n");
        } else if (!cam.Open()) {
            fprintf(stderr, "photo-sim: the camera did not start\n");
            video_photo_exit(v);
        } else {
            const bool ended = take_shot(v, o.shots);
            const unsigned int expected = video_photo_is_continuous(v) ? video_get_photo_user_num(v) : 1;
            cam.Stop();
            video_photo_exit(v);
            const size_t written = pictures().size() - before.size();
            if (!ended)
                fprintf(stderr, "photo-sim: the shot did not end\n");
            else if (written != expected)
                fprintf(stderr, "photo-sim: %zu of %u pictures written\n", written, expected);
            else
                rc = 0;
        }
        watermark_deinit(&v->photo.watermark);
    }
    for (const std::string& n : pictures()) {
        struct stat st;
        std::string path = std::string(kPictureFolder) + "/" + n;
        long long size = stat(board_path(path.c_str()).c_str(), &st) == 0 ? (long long)st.st_size : -1;
        printf("photo-sim: file %s %lld\n", path.c_str(), size);
    }
    unload_resources();
    fs_manage_deinit(0);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) {
        usage();
        return 2;
    }
    if (prepare_root_if_empty(o.root) != 0) {
        fprintf(stderr, "photo-sim: could not prepare %s\n", o.root.c_str());
        return 1;
    }
    setenv("VEXMORA_ROOT", o.root.c_str(), 1);
    choose_ipc_key_base(0x40000);
    if (board_set_root(o.root.c_str()) != 0) return 1;
    board_clock_reset(1.0);
    int rc = run(o);
    fflush(stdout);
    return rc;
}
