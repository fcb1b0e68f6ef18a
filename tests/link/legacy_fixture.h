/*
 * Runs the older phone command layers against a fake recorder, either by calling the dispatcher
 * directly through run() or over the connection that Serve() opens. LegacyTest::SetUp() publishes
 * its LegacyRecorder through a static pointer and installs the legacy_fakes table, whose functions
 * write calls from the layers into that recorder as text. A test then lays down files, calls
 * StartCard(), sends commands and looks at replies, files and recorded lines. The static pointer
 * is shared state, so one fixture is active at a time, and TearDown() withdraws it after the
 * transport has stopped.
 */
#pragma once
// What the older phone layers' tests share: a sandbox root with a mounted card whose manager
// holds the six recording folders (each with a thumbnail folder) and a GPS track folder of
// type 3, the settings as a fresh start leaves them, recorders in place of the recorder
// calls the layers make, and the layer served on a loopback port with a phone connected.

#include "board/clock.h"
#include "framework/parameter/parameter.h"
#include "framework/settings_fixture.h"
#include "fsmanage/fs_manage.h"
#include "legacy_phone_client.h"
#include "legacy_transport.h"
#include "link/legacy/legacy_calls.h"
#include "link/legacy/tcp_func.h"
#include "media/storage/storage.h"
#include "support/test_root.h"

#include <atomic>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

// Every recorder call of the layers, as "name(args)" lines; the camera list and the mode are
// the test's.
struct LegacyRecorder {
    // Guards calls alone. The atomics can be changed while the layer runs, but isp and cif are
    // read without a lock, so set them before another thread can ask for a camera.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<int> isp{0};   // device ids of the ISP cameras
    std::vector<int> cif{1};   // and of the CIF cameras
    std::atomic<int> mode{0};
    std::atomic<int> record_state{0};
    std::atomic<int> reboots{0};
    std::atomic<int> saves{0};
    // When false, a removal is recorded and reported as done (0) while the file stays in place.
    std::atomic<bool> real_remove{true};

    // The fakes are plain function pointers and cannot carry a recorder with them, so they find it
    // here. Returning a reference lets SetUp() and TearDown() assign the pointer through the call.
    static LegacyRecorder*& current() {
        static LegacyRecorder* r = nullptr;
        return r;
    }
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(line);
    }
    // Swapping under the lock empties the list in the same step, so a call recorded at the same
    // moment lands in this batch or the next and is not lost.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    // Copies the matching lines and leaves the list as it was, unlike take(). The match has to
    // start at position 0, so "remove(" does not find a line that merely contains it.
    std::vector<std::string> with(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
};

namespace legacy_fakes {
// Dereferences the pointer unchecked: a fake may run only between SetUp() and TearDown() of a
// fixture.
inline LegacyRecorder& rec() { return *LegacyRecorder::current(); }
// long long holds both the int and the unsigned arguments without changing them; one("stop_ts", 1)
// records "stop_ts(1)".
inline void one(const char* name, long long v) { rec().add(std::string(name) + "(" + std::to_string(v) + ")"); }

inline legacy_calls table() {
    // Zeroed first, so an entry without a fake below is a null pointer.
    legacy_calls c = {};
    c.WlanServiceSetPower = [](const char* p) {
        rec().add(std::string("WlanServiceSetPower(") + p + ")");
        return 0;
    };
    // The third argument is not recorded, so a test cannot check it.
    c.WlanServiceSetMode = [](const char* m, const char* s, const char*) {
        rec().add(std::string("WlanServiceSetMode(") + m + "," + s + ")");
        return 0;
    };
    // Type 3 looks in isp and type 4 in cif; another type or an index past the list gives -1. With
    // the default lists, (3, 0) gives 0, (4, 0) gives 1 and (3, 1) gives -1.
    c.video_record_get_deviceid_by_type = [](int*, int type, int index) {
        const std::vector<int>& ids = type == 3 ? rec().isp : rec().cif;
        if (type != 3 && type != 4) return -1;
        return index >= 0 && index < static_cast<int>(ids.size()) ? ids[index] : -1;
    };
    c.video_record_start_ts_transfer = [](char* url, int id) {
        rec().add(std::string("start_ts(") + url + "," + std::to_string(id) + ")");
    };
    c.video_record_stop_ts_transfer = [](unsigned sync) { one("stop_ts", sync); };
    c.video_record_display_switch = [] { rec().add("display_switch()"); };
    c.video_record_set_timelapseint = [](unsigned v) { one("set_timelapseint", v); };
    c.api_get_mode = [] { return rec().mode.load(); };
    // Records the request without changing mode, so api_get_mode() keeps answering what the test
    // has set.
    c.api_change_mode = [](int m) { one("api_change_mode", m); };
    // The counter is kept besides the line because take() empties the lines but leaves the counter
    // alone.
    c.api_power_reboot = [] {
        ++rec().reboots;
        rec().add("api_power_reboot()");
    };
    c.api_send_msg = [](int id, int type, intptr_t p1, intptr_t p2) {
        rec().add("api_send_msg(" + std::to_string(id) + "," + std::to_string(type) + "," + std::to_string(p1) + "," +
                  std::to_string(p2) + ")");
    };
    c.api_video_get_record_state = [] { return rec().record_state.load(); };
    // Leaves no line behind; a save shows only in the counter.
    c.saveSysConfigFile = [] {
        ++rec().saves;
        return 1;
    };
    // The path is recorded before the removal is tried, so the line is there whatever the result.
    c.fs_storage_remove = [](const char* path) {
        rec().add(std::string("remove(") + path + ")");
        return rec().real_remove ? fs_storage_remove(path) : 0;
    };
    c.api_set_front_rec_resolution = [](int v) { one("api_set_front_rec_resolution", v); };
    c.api_set_back_rec_resolution = [](int v) { one("api_set_back_rec_resolution", v); };
    c.api_set_abmode = [](int v) { one("api_set_abmode", v); };
    c.api_set_video_idc = [](int v) { one("api_set_video_idc", v); };
    c.api_video_reinit_flip = [](unsigned v) { one("api_video_reinit_flip", v); };
    c.api_set_video_autooff_screen = [](int v) { one("api_set_video_autooff_screen", v); };
    c.api_set_collision_level = [](int v) { one("api_set_collision_level", v); };
    c.api_set_photo_resolution = [](photo_param* p) {
        rec().add("api_set_photo_resolution(" + std::to_string(p->width) + "x" + std::to_string(p->height) + ")");
    };
    c.api_set_video_quaity = [](unsigned v) { one("api_set_video_quaity", v); };
    c.api_set_video_time_lapse = [](int v) { one("api_set_video_time_lapse", v); };
    c.api_set_photo_burst_num = [](int v) {
        one("api_set_photo_burst_num", v);
        return 0;
    };
    c.api_3dnr_onoff = [](int v) { one("api_3dnr_onoff", v); };
    c.api_mic_onoff = [](int v) { one("api_mic_onoff", v); };
    c.api_set_lcd_pip = [](int v) { one("api_set_lcd_pip", v); };
    c.api_set_video_dvs_onoff = [](int v) { one("api_set_video_dvs_onoff", v); };
    c.api_set_key_tone = [](int v) { one("api_set_key_tone", v); };
    c.api_set_video_dvs_calibration = [] {
        rec().add("api_set_video_dvs_calibration()");
        return 0;
    };
    c.api_change_usb_mode = [](int v) { one("api_change_usb_mode", v); };
    c.api_leavecarrec_onoff = [](int v) { one("api_leavecarrec_onoff", v); };
    c.api_sdcard_format = [] { rec().add("api_sdcard_format()"); };
    return c;
}
}  // namespace legacy_fakes

// The card's folders: the six recording folders, each with a thumbnail folder
// "<folder>Thumb", and the GPS track folder "/mnt/sdcard/GPS" of folder type 3.
inline void legacy_card_layout() {
    // Has to come first, since the loop below builds each thumbnail path from the storage_path
    // already in the table.
    vexmora_storage_init();
    for (int i = 0; i < 6; ++i)
        snprintf(fs_storage_tbl[i].thumb_path, sizeof fs_storage_tbl[i].thumb_path, "%sThumb",
                 fs_storage_tbl[i].storage_path);
    // Row 6 follows the recording rows 0 to 5. Clearing it leaves its thumb_path empty, which is
    // how SetUp() knows to make no thumbnail folder for it.
    FS_STORAGE_PATH& gps = fs_storage_tbl[6];
    memset(&gps, 0, sizeof gps);
    snprintf(gps.storage_path, sizeof gps.storage_path, "/mnt/sdcard/GPS");
    snprintf(gps.storage_format, sizeof gps.storage_format, ".txt");
    gps.storage_percent = 1;
    gps.filesize = 4096;
    gps.filesize_align = 4096;
    gps.video_type = 3;
    gps.filetype = GPS_TYPE;
    fs_current_filetype_tbl[6] = 3;
    // Both counts must take in the new row: 7 covers rows 0 to 6.
    STORAGE_PATH_NUM = storage_path_num = 7;
}

// A socket pair standing for a phone's connection: the layer writes on one end.
struct Pair {
    int layer = -1, phone = -1;
    Pair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            layer = sv[0];
            phone = sv[1];
            // Lets read() in Drain() fail at once when nothing is left, where a blocking socket
            // would wait forever. The layer's end stays blocking.
            fcntl(phone, F_SETFL, O_NONBLOCK);
        }
    }
    ~Pair() {
        close(layer);
        close(phone);
    }
    // Everything the layer wrote, zero bytes included.
    std::string Drain() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(phone, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// Dispatches one text on the calling thread and returns what was written by the time cmd_resolve()
// came back. Nothing reads the phone's end meanwhile, so the replies have to fit in the socket's
// buffer.
inline std::string run(const std::string& text, int* rc = nullptr) {
    Pair p;
    const int r = cmd_resolve(p.layer, text.c_str());
    if (rc) *rc = r;
    return p.Drain();
}

class LegacyTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Set before the table is installed, because the fakes dereference this pointer.
        LegacyRecorder::current() = &recorder;
        legacy_calls fakes = legacy_fakes::table();
        legacy_calls_install(&fakes);
        tcp_func_live_reset();
        parameter_recover();
        root.write("/run/card", "size_mib=4000\n");
        legacy_card_layout();
        for (int i = 0; i < 7; ++i) {
            // mkdir() creates the last component only, so the parent folder has to exist in the
            // sandbox already.
            mkdir(root.path(fs_storage_tbl[i].storage_path).c_str(), 0755);
            if (fs_storage_tbl[i].thumb_path[0]) mkdir(root.path(fs_storage_tbl[i].thumb_path).c_str(), 0755);
        }
    }
    void TearDown() override {
        // The connection and the transport go first, while the fakes and the recorder they write
        // to are still in place.
        phone.Close();
        transport.Stop();
        fs_manage_deinit(0);
        storage_path_num = STORAGE_PATH_NUM = 0;
        legacy_calls_install(nullptr);
        LegacyRecorder::current() = nullptr;
        // Undoes the clock speed that a test may have raised, so that it does not carry over into
        // the next one.
        board_clock_reset(1.0);
        SettingsTest::TearDown();
    }

    // Files are laid down first, then the manager reads the folders.
    void StartCard() { ASSERT_EQ(fs_manage_init(0, 0), 0); }
    // A failed ASSERT leaves this helper only, not the test that called it.
    void Serve() {
        ASSERT_GT(transport.Start(0), 0);
        ASSERT_TRUE(phone.Connect(transport.Port()));
    }
    // The time is set after the content, since writing would renew it. An mtime of 0 means "leave
    // it as written", so the epoch itself cannot be asked for.
    void file(const std::string& devpath, const std::string& content = "x", time_t mtime = 0) {
        root.write(devpath.c_str(), content);
        if (mtime) {
            struct utimbuf t = {mtime, mtime};
            utime(root.path(devpath.c_str()).c_str(), &t);
        }
    }
    // True for folders as well as files.
    bool exists(const std::string& devpath) {
        struct stat st;
        return ::stat(root.path(devpath.c_str()).c_str(), &st) == 0;
    }
    // Every reply to text, joined: the phone may read two replies at once.
    std::string Ask(const std::string& text, bool ack = false, int silence_ms = 300) {
        std::string all;
        for (const std::string& r : phone.Exchange(text, ack, silence_ms)) all += r;
        return all;
    }

    // Declared before the transport and the phone, so it is destroyed after them.
    LegacyRecorder recorder;
    LegacyTransport transport;
    LegacyPhone phone;
};
