// Random and mutated texts into the older command layer's dispatcher and its two settings
// resolvers (each text in a heap block of exactly its size, so that a read past it is an
// AddressSanitizer error), with recorders in place of the recorder: no file removed outside
// the manager's folders, no setter given a value outside its range, a reboot only from the
// two Wi-Fi commands with accepted values. Then a hostile daemon: random event lines,
// replies and scan texts up to 4,095 bytes, with no overrun, at most 200 entries, no hang.

#include "fake_daemon.h"
#include "legacy_fixture.h"

#include "link/legacy/setting_func.h"
#include "link/legacy/wifi_api.h"

#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace {
// An upper limit: the loop ends sooner once ten faults have been collected.
constexpr int kTexts = 200000;
constexpr size_t kValueMax = 4096;

// Commands, field markers and values are mixed on purpose, so that a marker can turn up where a
// value belongs. Some numbers sit at an edge: "101" is one above the key tone limit of 100, and
// "99999999999" does not fit in a 32-bit int.
const char* const kNames[] = {
    "CMD_GETWIFI", "CMD_SETWIFI", "CMD_GETFCAMFILE", "CMD_GETFCAMFILETYPE:", "CMD_DELFCAMFILE", "CMD_APPEARSSID",
    "CMD_ARGSETTING", "CMD_GET_ARGSETTING", "CMD_GET_PHOTO_QUALITY", "CMD_GET_SETTING_PHOTO_QUALITY",
    "CMD_GET_FRONT_SETTING_RESPLUTION", "CMD_Control_Recording", "CMD_GET_Control_Recording",
    "CMD_RTSP_TRANS_START", "CMD_RTP_TS_TRANS_START", "CMD_LIVE_STOP", "CMD_CAMERA_CHANGE",
    "CMD_DEBUG_ARGSETTING", "CMD_GET_MODE", "CMD_CHANGE_MODE:", "CMD_GET_GPS_LIST:", "CMD_HEART",
    "CMD_GET_VIDEO_LIST", "CMD_SET_LIVE_VIDEO:", "CMD_GET_LIVE_VIDEO", "CMD_", "WIFINAME:", "PASSWD:", "SSID:",
    "NAME:", "TYPE:", "FORM:", "normal", "lock", "picture", "X.mp4", "../", "/", "..", "Quality", "PhotoQuality",
    "KeyTone", "Front_camera", "front", "back", "RecordMode", "TimeLapse", "Burst", "USBMODE", "debug_reboot",
    "on", "ON", "OFF", "HIGH", "RECORDING", "PHOTO", "20240305_030130_", "TELQ_1A2B", ":", "-", "1", "2", "101",
    "-1", "99999999999", "\xff", "\t",
};

template <size_t N>
const char* pick(std::mt19937& rng, const char* const (&words)[N]) {
    // The distribution includes both ends, hence N - 1 for the last word.
    return words[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// A request of the form its handler reads, with each field drawn from words that matter.
std::string shaped_text(std::mt19937& rng) {
    // Holds names the test lays down in the folders, names that climb out with "..", an empty
    // name, and a command name in the place of a file name.
    static const char* const kFiles[] = {"X.mp4", "Y.mp4", "20240305-140709_DRV_D2R.mp4", "../X.mp4", "a", "",
                                         "X.mp4/..", "CMD_HEART"};
    static const char* const kTypes[] = {"normal", "lock", "picture", "other", ""};
    static const char* const kSettings[] = {"Quality", "PhotoQuality", "KeyTone", "Front_camera", "Back_camera",
                                            "RecordMode", "TimeLapse", "Burst", "USBMODE", "AutoOffScreen",
                                            "Collision", "IDC", "FLIP", "3DNR", "RecordAudio", "PIP", "DVS"};
    static const char* const kValues[] = {"HIGH", "MID", "LOW", "ON", "OFF", "on", "Front", "Double", "front1",
                                          "back2", "front-3", "1", "2", "30", "101", "-1", "99999999999", "msc",
                                          "MID!", "CLOSE"};
    static const char* const kPasses[] = {"brand-new-pass", "short", "CMD_HEART12345", "", "\x01bad-pass-77"};
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:
        // Fields follow one another with no separator, so a value ends only where the next marker
        // starts: "CMD_DELFCAMFILENAME:X.mp4TYPE:normalFORM:1".
        return std::string("CMD_DELFCAMFILENAME:") + pick(rng, kFiles) + "TYPE:" + pick(rng, kTypes) + "FORM:" +
               std::to_string(std::uniform_int_distribution<int>(-1, 8)(rng));
    case 1: return std::string("CMD_ARGSETTING") + pick(rng, kSettings) + ":" + pick(rng, kValues);
    case 2: return std::string("CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:") + pick(rng, kPasses);
    case 3: return std::string("CMD_APPEARSSID:homePASSWD:") + pick(rng, kPasses);
    // Puts a second command directly behind the value, so the text holds "CMD_" twice.
    case 4: return std::string("CMD_SET_LIVE_VIDEO:") + pick(rng, kValues) + "CMD_RTSP_TRANS_START";
    default: return std::string("CMD_CHANGE_MODE:") + (std::uniform_int_distribution<int>(0, 1)(rng) ? "RECORDING" : "PHOTO");
    }
}

// A text of table names, "CMD_" inside arguments, missing markers and long values.
std::string random_text(std::mt19937& rng) {
    std::string t;
    // Half of the texts start from a well-formed request. With no parts added and no mutation it
    // stays whole, which is what lets texts get as far as the setters.
    if (std::uniform_int_distribution<int>(0, 1)(rng)) t = shaped_text(rng);
    // Zero parts without a shaped start gives the empty text, about one in eighteen, so that case
    // is exercised too.
    const int parts = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < parts; ++i) {
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:
        case 1:
        case 2: t += kNames[std::uniform_int_distribution<size_t>(0, std::size(kNames) - 1)(rng)]; break;
        case 3: {
            const size_t n = std::uniform_int_distribution<size_t>(0, 12)(rng);
            // Zero is left out, because it would end the C string early and leave bytes behind the
            // terminator that no handler should reach.
            for (size_t k = 0; k < n; ++k) t += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
            break;
        }
        case 4: t += std::to_string(std::uniform_int_distribution<int>(-3, 12)(rng)); break;
        case 5: {
            // Rarely a long value, up to 4,096 bytes.
            const size_t n = std::uniform_int_distribution<int>(0, 99)(rng) == 0
                                 ? std::uniform_int_distribution<size_t>(0, kValueMax)(rng)
                                 : std::uniform_int_distribution<size_t>(0, 40)(rng);
            // One character repeated n times, taken from '0' to 'z', which covers digits, letters
            // and the punctuation between them, such as ':'.
            t += std::string(n, static_cast<char>(std::uniform_int_distribution<int>('0', 'z')(rng)));
            break;
        }
        }
    }
    // Mutations: a byte changed, dropped or cut.
    if (!t.empty() && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
        // Needs the check for an empty text above: size() - 1 would wrap round to a huge index.
        const size_t at = std::uniform_int_distribution<size_t>(0, t.size() - 1)(rng);
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: t[at] = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng)); break;
        case 1: t.erase(at, 1); break;
        // Drops the byte at this position and everything after it, often in the middle of a
        // marker; position 0 leaves an empty text.
        case 2: t.resize(at); break;
        }
    }
    return t;
}

// The values each recorded setter may get.
const std::map<std::string, std::set<long long>>& allowed() {
    // Built once, as check_call() looks here for call after call. Setters whose range is an
    // interval or depends on the parameters are judged in check_call() before the lookup, so a new
    // recorded call needs an entry here or a branch there.
    static const std::map<std::string, std::set<long long>> a = {
        {"api_set_video_quaity", {5, 7, 9}},
        {"api_set_abmode", {0, 1, 2}},
        {"api_set_video_idc", {0, 1}},
        {"api_video_reinit_flip", {0, 1}},
        {"api_set_video_autooff_screen", {-1, 15}},
        {"api_set_collision_level", {0, 1, 2, 3}},
        {"api_set_video_time_lapse", {0, 1, 5, 10, 30, 60}},
        {"api_set_photo_burst_num", {0, 3, 4, 5}},
        {"api_3dnr_onoff", {0, 1}},
        {"api_mic_onoff", {0, 1}},
        {"api_set_lcd_pip", {0, 1}},
        {"api_set_video_dvs_onoff", {0, 1}},
        {"api_change_usb_mode", {0, 1}},
        {"api_change_mode", {0, 1}},
        {"stop_ts", {0, 1}},
        {"set_timelapseint", {0}},
        {"api_leavecarrec_onoff", {0, 1}},
    };
    return a;
}

// "" when the call is within its range, else what is wrong with it.
std::string check_call(const std::string& call, int front_rows, int back_rows) {
    // Splits at the first '(' and drops the last ')', so a path with brackets of its own stays
    // whole. For "stop_ts(1)" open is 7 and the size 10, so the argument is 10 - 7 - 2 = 1
    // character long.
    const size_t open = call.find('(');
    const std::string name = call.substr(0, open);
    const std::string arg = call.substr(open + 1, call.size() - open - 2);
    if (name == "remove") {
        // One name inside one of the manager's folders.
        for (int i = 0; i < 7; ++i)
            for (const char* folder : {fs_storage_tbl[i].storage_path, fs_storage_tbl[i].colli_path, fs_storage_tbl[i].thumb_path}) {
                // The slash keeps a folder from matching a neighbour whose name merely begins the
                // same: "/mnt/sdcard/Drive/" is no prefix of "/mnt/sdcard/DriveThumb/X.mp4".
                const std::string f = std::string(folder) + "/";
                // An empty folder field is skipped, since it would become "/" and accept every
                // absolute path.
                if (folder[0] && arg.rfind(f, 0) == 0) {
                    const std::string rest = arg.substr(f.size());
                    // "/mnt/sdcard/Drive/X.mp4" leaves "X.mp4" and passes.
                    // "/mnt/sdcard/Drive/../X.mp4" leaves "../X.mp4", which fails on the slash,
                    // and the search goes on until the removal is reported.
                    if (rest.size() >= 4 && rest.find('/') == std::string::npos && rest.find("..") == std::string::npos)
                        return "";
                }
            }
        return "removal outside the folders: " + call;
    }
    if (name == "start_ts") {
        // Takes what follows the last comma, because the URL before it comes from the caller and
        // may contain commas. The ids 0 and 1 are the ones in the recorder's default camera lists.
        const std::string id = arg.substr(arg.rfind(',') + 1);
        return id == "0" || id == "1" ? "" : "stream of a camera that does not exist: " + call;
    }
    if (name == "api_set_key_tone") {
        // std::stoll() throws on text that is not a number; this argument comes from one(), which
        // writes digits.
        const long long v = std::stoll(arg);
        return v >= 0 && v <= 100 ? "" : call;
    }
    if (name == "api_set_front_rec_resolution" || name == "api_set_back_rec_resolution") {
        const long long v = std::stoll(arg);
        // A resolution is a row index, so the row count itself is already out of range. Index 8 is
        // the first letter after "api_set_", 'f' for front or 'b' for back.
        return v >= 0 && v < (name[8] == 'f' ? front_rows : back_rows) ? "" : call;
    }
    // These have no single number to judge. They must return before the lookup, where an empty
    // argument would make std::stoll() throw.
    if (name == "api_set_photo_resolution" || name == "display_switch" || name == "api_set_video_dvs_calibration" ||
        name == "api_sdcard_format" || name == "api_power_reboot")
        return "";
    if (name == "api_send_msg") return call == "api_send_msg(51,1,0,0)" || call == "api_send_msg(53,1,0,0)" ? "" : call;
    auto it = allowed().find(name);
    // A recorded call that nobody listed is a fault in itself, so a Wi-Fi service call during the
    // run would be reported here.
    if (it == allowed().end()) return "unexpected call: " + call;
    return it->second.count(std::stoll(arg)) ? "" : "out of range: " + call;
}

// Follows the WPA rule: exactly 64 hex digits form a raw key, while a passphrase has 8 to 63
// printable ASCII characters. "brand-new-pass" has 14 and is accepted, "short" has 5 and is not.
bool passphrase_ok(const char* pass) {
    const size_t n = strlen(pass);
    if (n == 64) {
        for (size_t i = 0; i < n; ++i)
            if (!isxdigit(static_cast<unsigned char>(pass[i]))) return false;
        return true;
    }
    if (n < 8 || n > 63) return false;
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned, they fail the upper one.
    for (size_t i = 0; i < n; ++i)
        if (pass[i] < 0x20 || pass[i] > 0x7e) return false;
    return true;
}
}  // namespace

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LegacyFuzz : public LegacyTest {};

TEST_F(LegacyFuzz, RandomTextsStayInsideTheirTextsFoldersAndRanges) {
    board_clock_reset(100000.0);   // a list's 10 s waits for answers take 0.1 ms
    for (const char* name : {"X.mp4", "Y.mp4", "20240305-140709_DRV_D2R.mp4"}) {
        file(std::string("/mnt/sdcard/Drive/") + name);
        file(std::string("/mnt/sdcard/Event/") + name);
    }
    for (const char* name : {"20240305-030000_1.txt", "20240305-030100_1.txt"}) file(std::string("/mnt/sdcard/GPS/") + name);
    // Decoys in places a climbing name could reach: "../X.mp4" from the Drive folder is
    // /mnt/sdcard/X.mp4. They must all still exist at the end.
    const std::vector<std::string> outside = {"/mnt/sdcard/X.mp4", "/mnt/sdcard/Configs/X.mp4", "/run/X.mp4",
                                              "/mnt/X.mp4", "/X.mp4"};
    for (const std::string& f : outside) file(f);
    StartCard();
    // Read once before the loop, as the upper bounds for the resolution rows that check_call()
    // accepts.
    const int front_rows = parameter_get_front_cam_resolutions_max();
    const int back_rows = parameter_get_back_cam_resolutions_max();

    // Replies go to /dev/null (answers read as an immediate end); the console too.
    const int sink = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    // Flushed before the switch, so text already buffered still reaches the real console; the
    // duplicate descriptor keeps that console open for the way back.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_NE(freopen("/dev/null", "w", stdout), nullptr);

    // The fixed seed gives the same texts on each run with the same standard library, so a
    // reported fault can be reproduced.
    std::mt19937 rng(35);
    std::vector<std::string> faults;
    // setter_calls counts every recorded line, removals and reboots included, while the other two
    // count their own kind.
    int setter_calls = 0, removals = 0, reboots = 0;
    for (int i = 0; i < kTexts && faults.size() < 10; ++i) {
        const std::string text = random_text(rng);
        // The extra byte is the terminating zero. A std::string may have spare room behind its
        // text, which would hide a short read past the end.
        std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        memcpy(exact.get(), text.c_str(), text.size() + 1);
        // Throws away lines left from before this text, so that the calls checked below belong to
        // it alone.
        recorder.take();
        const int before = recorder.reboots.load();
        // The settings resolvers get the text as the dispatcher hands it: at its command.
        const char* at = strstr(exact.get(), "CMD_");
        // Half of the texts go through the dispatcher and a quarter straight to each resolver:
        // 100,000, 50,000 and 50,000 in a full run.
        switch (i % 4) {
        case 0:
        case 1: cmd_resolve(sink, exact.get()); break;
        // Without a "CMD_" in the text there is no command to point at, so the resolver gets all
        // of it.
        case 2: setting_cmd_resolve(sink, at ? at : exact.get()); break;
        case 3: debug_setting_cmd_resolve(sink, at ? at : exact.get()); break;
        }
        for (const std::string& call : recorder.take()) {
            ++setter_calls;
            if (call.rfind("remove(", 0) == 0) ++removals;
            const std::string wrong = check_call(call, front_rows, back_rows);
            // The text is cut to 200 bytes, as a single one can run to thousands.
            if (!wrong.empty()) faults.push_back(wrong + " from [" + text.substr(0, 200) + "]");
        }
        if (recorder.reboots.load() != before) {
            // Searches the whole text, since the command may stand behind other parts.
            const bool wifi = text.find("CMD_SETWIFI") != std::string::npos || text.find("CMD_APPEARSSID") != std::string::npos;
            const sys_param* p = get_parameter();
            // An empty station password is accepted because a text that sets only the device's own
            // Wi-Fi leaves it unset.
            const bool stored_ok = passphrase_ok(p->WIFI_PASS) && (p->STA_WIFI_PASS[0] == '\0' || passphrase_ok(p->STA_WIFI_PASS));
            if (!wifi || !stored_ok) faults.push_back("reboot from [" + text.substr(0, 200) + "]");
            // Back to the defaults, so that the next reboot is judged by the values its own text
            // stored.
            parameter_recover();
            ++reboots;
        }
    }

    // Flushed while stdout still points at /dev/null, or the layer's buffered output would come
    // out on the restored console.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(sink);
    // The texts reach the setters, the removal and the reboots, or the checks prove nothing.
    EXPECT_GT(setter_calls, 10000);
    EXPECT_GT(removals, 10);
    printf("fuzz: %d recorder calls, %d removals, %d reboots\n", setter_calls, removals, reboots);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << (faults.empty() ? "" : faults[0]);
    for (const std::string& f : outside) EXPECT_TRUE(exists(f)) << f;
    EXPECT_TRUE(exists("/mnt/sdcard/Drive")) << "no folder is removed";
}

TEST_F(LegacyFuzz, AHostileDaemonCannotOverrunHangOrOverfill) {
    board_clock_reset(100.0);
    std::mt19937 rng(4095);
    // The generator is shared by the test's loop and the daemon's handler, which may run on
    // different threads, and std::mt19937 does no locking of its own.
    std::mutex rng_mutex;
    auto random_bytes = [&](size_t max) {
        std::lock_guard<std::mutex> lock(rng_mutex);
        std::string s(std::uniform_int_distribution<size_t>(0, max)(rng), '\0');
        const char pool[] = "\t\n:0123456789abcdefABCDEF<>-=[] CTRL-EVENT-SCAN-RESULTS AP-STA-CONNECTED FAIL";
        // One byte in ten is arbitrary, zero included; the others come from the pool, so that
        // fragments of real syntax appear. sizeof counts the pool's terminating zero, so its last
        // usable index is sizeof pool - 2.
        for (char& c : s)
            c = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                    ? static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng))
                    : pool[std::uniform_int_distribution<size_t>(0, sizeof pool - 2)(rng)];
        return s;
    };
    // The handler has to send events through the daemon that is still being constructed around it,
    // so it goes through this pointer, which is set before the Wi-Fi thread starts and can ask for
    // a scan.
    FakeDaemon* self = nullptr;
    FakeDaemon daemon("/var/run/wpa_supplicant/wlan0", [&](const std::string& cmd) -> std::string {
        if (cmd == "SCAN") {
            // Raised before the handler returns its "OK", so the event can reach the client ahead
            // of the reply.
            self->Event("<3>CTRL-EVENT-SCAN-RESULTS " + random_bytes(100));
            return "OK\n";
        }
        // Two random blocks with a newline between them, so the reply holds at least one line
        // break and can reach 4095 + 1 + 4095 = 8191 bytes.
        if (cmd == "SCAN_RESULTS") return random_bytes(4095) + std::string(1, '\n') + random_bytes(4095);
        return random_bytes(300);
    });
    self = &daemon;
    ASSERT_TRUE(daemon.ok());
    parameter_sav_wifi_mode(WIFI_MODE_STA);

    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_NE(freopen("/dev/null", "w", stdout), nullptr);
    ASSERT_EQ(wifi_deamon_thread_start(WIFI_MODE_STA), 0);
    // Gives the layer at most 200 sleeps of 100 ms, 20 s on the board's clock, to attach before
    // the events begin.
    for (int i = 0; i < 200 && daemon.attached() == 0; ++i) board_sleep_ms(100);
    // The entry behind the last permitted one is a guard that the scan must leave untouched.
    std::vector<wifi_result> list(kWifiScanMax + 1);
    int worst = 0, scans = 0;
    for (int i = 0; i < 300; ++i) {
        daemon.Event(random_bytes(4095));
        int n = -1;
        // Filled anew in each pass, so a stray write is caught in the pass that made it.
        memset(&list[kWifiScanMax], 0x5a, sizeof list[kWifiScanMax]);
        if (wifi_scanaroundssid(list.data(), &n) == 0) {
            ++scans;
            worst = std::max(worst, n);
            // strnlen() returns the full field size when it finds no terminator, so a smaller
            // result proves that the name ends inside its field.
            for (int k = 0; k < n; ++k) ASSERT_LT(strnlen(list[k].ssid, sizeof list[k].ssid), sizeof list[k].ssid);
        }
        const unsigned char* guard = reinterpret_cast<const unsigned char*>(&list[kWifiScanMax]);
        for (size_t b = 0; b < sizeof(wifi_result); ++b) ASSERT_EQ(guard[b], 0x5a) << "written past the list";
        // Brings one more command with random replies into each pass; its result does not matter,
        // only that it returns.
        wifi_disconnectdevice(nullptr);
    }
    // Stopped before stdout is restored, so the thread's output stays off the console, and before
    // the daemon it talks to goes out of scope.
    wifi_deamon_thread_stop();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // At least one scan has to succeed, or the limit on the number of entries would hold without
    // having been tested.
    EXPECT_GT(scans, 0);
    EXPECT_LE(worst, kWifiScanMax);
}
