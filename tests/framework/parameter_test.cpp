// The recorder parameter store: defaults, setters and their mirror, the access-point name
// file, the passphrases, the volume levels and the resolution tables.

#include "framework/parameter/parameter.h"

#include "settings_fixture.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
constexpr const char* kApFile = "/mnt/sdcard/Configs/wifiAp.cfg";

unsigned randomMax() { return 65535; }
// The subtraction wraps below zero as unsigned, and adding 4096 brings it back to 0x0C0D, so this
// draw yields the suffix C0D.
unsigned randomOther() { return 0x0C0D - 4096; }

std::string ssid() { return get_parameter()->WIFI_SSID; }
std::string pass() { return get_parameter()->WIFI_PASS; }

// These two outlive a single test, so a test should compare the call count with an earlier
// reading, not with a fixed number.
long g_LastVolume = -1;
int g_VolumeCalls = 0;
int recordVolume(long v) {
    g_LastVolume = v;
    ++g_VolumeCalls;
    return 0;
}
}  // namespace

using ParameterTest = SettingsTest;

// Reads the defaults through the getters, so a row fails both when the stored default changes and
// when its getter reads another field. The direction is a character code, '2', and not the number
// 2.
TEST_F(ParameterTest, RecoverGivesTheDefaults) {
    EXPECT_EQ(0, parameter_recover());
    struct Case {
        const char* name;
        int got, want;
    };
    const Case cases[] = {
        {"recodetime", parameter_get_recodetime(), 60},
        {"timelapse_recodetime", parameter_get_timelapse_recodetime(), 60},
        {"abmode", parameter_get_abmode(), 2},
        {"ex", parameter_get_ex(), 3},
        {"wb", parameter_get_wb(), 0},
        {"video_mark", parameter_get_video_mark(), 1},
        {"video_audio", parameter_get_video_audio(), 1},
        {"video_autorec", parameter_get_video_autorec(), 1},
        {"video_fre", parameter_get_video_fre(), 2},
        {"video_3dnr", parameter_get_video_3dnr(), 1},
        {"video_adas", parameter_get_video_adas(), 1},
        {"video_adas_direction", parameter_get_video_adas_direction(), '2'},
        {"video_adas_alert_distance", parameter_get_video_adas_alert_distance(), 6},
        {"video_backlt", parameter_get_video_backlt(), 200},
        {"video_pip", parameter_get_video_pip(), 1},
        {"video_usb", parameter_get_video_usb(), 2},
        {"video_backcamera", parameter_get_video_backcamera(), 1},
        {"vcamresolution", parameter_get_vcamresolution(), 1},
        {"screenoff_time", parameter_get_screenoff_time(), -1},
        {"bit_rate_per_pixel", static_cast<int>(parameter_get_bit_rate_per_pixel()), 5},
        {"cam_num", parameter_get_cam_num(), 10},
        {"key_tone_volume", parameter_get_key_tone_volume(), 60},
        {"cif_resos_max", parameter_get_cif_cam_resolutions_max(), 1},
        {"back_resos_max", parameter_get_back_cam_resolutions_max(), 2},
        {"front_resos_max", parameter_get_front_cam_resolutions_max(), 2},
        {"photo_resos_max", parameter_get_photo_resolutions_max(), 4},
        {"photo_burst_num", parameter_get_photo_burst_num(), 3},
        {"front width", parameter_get_video_frontcamera_reso()->width, 1920},
        {"front fps", parameter_get_video_frontcamera_reso()->fps, 30},
        {"back height", parameter_get_video_backcamera_reso()->height, 720},
        {"cif height", parameter_get_video_cifcamera_reso()->height, 1080},
        {"photo width", parameter_get_photo_param()->width, 1920},
        {"photo max_num", static_cast<int>(parameter_get_photo_param()->max_num), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
    EXPECT_STREQ("1.0.9", parameter_get_param_version());
    EXPECT_STREQ("SDK-V1.2.0 2018-05-25", parameter_get_firmware_version());
    EXPECT_STREQ("mp4", parameter_get_storage_format());
    EXPECT_STREQ("aac", parameter_get_audio_enc_format());
    EXPECT_EQ("TELQ_1A2B", ssid());
    EXPECT_EQ("802917364", pass());
    unsigned w = 0, h = 0;
    // The sizes come back through two output pointers, which start at zero so that an untouched
    // one shows.
    parameter_get_isp_max_resolution(&w, &h);
    EXPECT_EQ(1920u, w);
    EXPECT_EQ(1080u, h);
    EXPECT_EQ(get_back_video_resolutions(), parameter_get_back_cam_resolutions());
    EXPECT_EQ(get_photo_resolutions(), parameter_get_photo_resolutions());
}

// Values are narrowed to the width of their field and not refused. A 16-bit field turns 70000 into
// 70000 - 65536 = 4464 and 65537 into 1; an 8-bit one turns 300 into 300 - 256 = 44, while 250
// still fits. The record time keeps its sign, so -1 comes back as -1.
TEST_F(ParameterTest, SettersCutToTheFieldAndMirrorWithoutWritingAFile) {
    parameter_recover();
    struct Case {
        const char* name;
        int (*set)(int);
        int (*get)();
        int value, want;
    };
    const Case cases[] = {
        {"screenoff_time", parameter_save_screenoff_time, parameter_get_screenoff_time, 70000, 4464},
        {"screenoff_time", parameter_save_screenoff_time, parameter_get_screenoff_time, 180, 180},
        {"key_tone_volume", parameter_save_key_tone_volume, parameter_get_key_tone_volume, 300, 44},
        {"video_backlt", parameter_save_video_backlt, parameter_get_video_backlt, 250, 250},
        {"time_lapse_interval", parameter_save_time_lapse_interval, parameter_get_time_lapse_interval, 65537, 1},
        {"recodetime", parameter_save_recodetime, parameter_get_recodetime, -1, -1},
        {"photo_burst_state", parameter_save_photo_burst_state, parameter_get_photo_burst_state, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, c.set(c.value));
        EXPECT_EQ(c.want, c.get());
        // Compares the whole record and not just the field that was set, so a setter that mirrors
        // a part of it fails here.
        EXPECT_EQ(0, memcmp(get_parameter(), &getSysParam()->parameter, sizeof(sys_param)));
    }
    // Setters change memory only; the settings file on the card must not appear as a side effect.
    EXPECT_FALSE(root.exists("/mnt/sdcard/Configs/sysenv.cfg"));
    // Puts a mark in the mirror that the setter below would overwrite if it copied the record.
    getSysParam()->parameter.video_adas_direction = 'x';
    parameter_save_video_adas_direction('3');
    EXPECT_EQ('3', parameter_get_video_adas_direction());
    EXPECT_EQ('x', getSysParam()->parameter.video_adas_direction) << "this setter does not mirror";
}

TEST_F(ParameterTest, AccessPointNameIsMadeOnceAndKeptAcrossRestarts) {
    parameter_recover();
    EXPECT_EQ("TELQ_1A2B", ssid());
    std::string file = apFile();
    // The file has a fixed size of 20 bytes: the suffix without its prefix, then NUL padding.
    EXPECT_EQ(std::string("1A2B") + std::string(16, '\0'), file);
    struct stat st;
    ASSERT_EQ(0, ::stat(root.path("/mnt/sdcard/Configs").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 0777);

    // A new process with another random draw still finds the same name.
    resetSettingsRecords();
    // This draw would give C0D, so getting 1A2B again proves that the name came from the file and
    // not from a new draw.
    parameter_set_random_source(randomOther);
    parameter_recover();
    EXPECT_EQ("TELQ_1A2B", ssid());
    EXPECT_EQ(file, apFile());
}

// 65535 + 4096 is 0x10FFF, which is cut to 16 bits and leaves 0x0FFF. It prints as FFF, without a
// leading zero, so a suffix can be shorter than four digits.
TEST_F(ParameterTest, SuffixIsTheDrawPlus4096InHex) {
    parameter_set_random_source(randomMax);
    parameter_recover();
    EXPECT_EQ("TELQ_FFF", ssid());
}

// A stored suffix counts when it is one to four upper-case hex digits. Five digits, lower case, an
// empty file, control bytes and text after a line break are each replaced by a fresh draw, and the
// file is rewritten to its full 20 bytes.
TEST_F(ParameterTest, SuffixFileWithoutAValidSuffixGetsANewOne) {
    const std::string cases[] = {
        std::string(20, '\0'), "", "xyz", "1A2B\nwpa=0", "12345", "1a2b", std::string("\x01\x02", 2),
    };
    // The reset drops the name held in memory, so each round depends on the file content alone.
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        resetSettingsRecords();
        parameter_set_random_source(randomOther);
        root.write(kApFile, content);
        parameter_recover();
        EXPECT_EQ("TELQ_C0D", ssid());
        EXPECT_EQ(std::string("C0D") + std::string(17, '\0'), apFile());
    }
    // No reset here: a valid file is read again and wins over the C0D name still held from the
    // loop.
    root.write(kApFile, std::string("BEEF") + std::string(16, '\0'));
    parameter_recover();
    EXPECT_EQ("TELQ_BEEF", ssid());
}

// With no card the name lives in memory only. The second recover must reuse it although the random
// source has changed, since a new draw would rename the access point in the middle of a run.
TEST_F(ParameterTest, WithoutACardTheNameHoldsForTheRunAndNothingIsWritten) {
    root.write("/run/card", "present=0\nmounted=0\n");
    parameter_recover();
    std::string first = ssid();
    EXPECT_EQ(0u, first.rfind("TELQ_", 0));
    parameter_set_random_source(randomOther);
    parameter_recover();
    EXPECT_EQ(first, ssid());
    // Not even the folder may be made, as it would land on the bare mount point.
    EXPECT_FALSE(root.exists("/mnt/sdcard/Configs"));
}

// The device's own setting replaces the built-in default if it passes the passphrase rules once
// its final line break is dropped. A break further in makes it invalid, even with an acceptable
// length. An invalid setting falls back to the default and does not keep the previous row's
// passphrase.
TEST_F(ParameterTest, DefaultPassphraseIsTheDevicesSettingWhenValid) {
    struct Case {
        const char* what;
        const char* content;   // null: no setting file
        const char* want;
    };
    const Case cases[] = {
        {"no setting", nullptr, "802917364"},
        {"a valid one", "Plenty-Of-Entropy\n", "Plenty-Of-Entropy"},
        {"too short", "1234567\n", "802917364"},
        {"a line break inside", "abcd\nefgh1234\n", "802917364"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous row's file, so the row with null content really runs without one.
        std::remove(root.path("/vexmora/etc/ap_passphrase").c_str());
        if (c.content) root.write("/vexmora/etc/ap_passphrase", c.content);
        testing::internal::CaptureStdout();
        parameter_recover();
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.want, pass());
        if (c.content) {
            std::string secret(c.content);
            // Cuts at the first line break, so for the broken setting the log is searched for the
            // part before it.
            secret.erase(secret.find('\n'));
            EXPECT_EQ(std::string::npos, log.find(secret)) << "never printed";
        }
    }
}

// Lengths of 8 to 63 take printable text, while exactly 64 characters must be hex digits: 64 times
// 'F' passes and 64 times 'g' does not. Control characters are refused at lengths that would
// otherwise do, because a line break could add a line of its own to a configuration file.
TEST_F(ParameterTest, PassphrasesOutsideTheWpaRulesAreRefused) {
    parameter_recover();
    struct Case {
        std::string pass;
        int want;
    };
    const Case cases[] = {
        {"12345678", 0},
        {std::string(63, 'a'), 0},
        {std::string(64, 'F'), 0},
        {"1234567", -1},
        {std::string(64, 'g'), -1},
        {std::string(65, 'a'), -1},
        {"good\nwpa=0 pass", -1},
        {std::string("tab\there1"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        // Kept to show that a refused passphrase leaves the one before it in force.
        std::string before = pass();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.want, parameter_savewifipass(c.pass.c_str()));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.want == 0 ? c.pass : before, pass());
        // Holds for refused values as well, so an error message must not quote its input.
        EXPECT_EQ(std::string::npos, log.find(c.pass));
    }
    EXPECT_EQ(-1, parameter_savewifipass(nullptr));
}

// A name may have up to 32 bytes, so 33 is refused. If either half is bad neither is stored: after
// three refusals the first pair still reads back. An empty passphrase is accepted and means an
// open network.
TEST_F(ParameterTest, StationNameAndPassphraseAreCheckedTogether) {
    parameter_recover();
    EXPECT_EQ(0, parameter_sav_staewifiinfo("Home Net", "secret-pass"));
    EXPECT_EQ(-1, parameter_sav_staewifiinfo("Home\nNet", "secret-pass"));
    EXPECT_EQ(-1, parameter_sav_staewifiinfo(std::string(33, 'n').c_str(), "secret-pass"));
    EXPECT_EQ(-1, parameter_sav_staewifiinfo("Home Net", "short"));
    // Room for the longest name and the longest passphrase, 32 and 64 bytes, each with its
    // terminating NUL.
    char s[33], p[65];
    parameter_getwifistainfo(s, p);
    EXPECT_STREQ("Home Net", s);
    EXPECT_STREQ("secret-pass", p);
    EXPECT_EQ(0, parameter_sav_staewifiinfo("Cafe", "")) << "an open network";
    EXPECT_EQ(0, parameter_sav_staewifiinfo("", "")) << "cleared";
    parameter_getwifistainfo(s, p);
    EXPECT_STREQ("", s);
}

TEST_F(ParameterTest, VolumeLevelsOutsideTheTableChangeNothing) {
    parameter_recover();
    set_playback_volume_hook(recordVolume);
    // A level is an index and not a volume: each step adds 20, so level 3 plays at 60 and the top
    // level stops at 80.
    const int want[5] = {0, 20, 40, 60, 80};
    for (int level = 0; level < 5; ++level) {
        EXPECT_EQ(0, parameter_volume_control(level));
        EXPECT_EQ(want[level], g_LastVolume);
        EXPECT_EQ(want[level], parameter_get_key_tone_volume());
    }
    // Remembers the count so that the bad levels can be shown not to reach the hook at all.
    int calls = g_VolumeCalls;
    for (int level : {-1, 5, 100}) {
        EXPECT_EQ(-1, parameter_volume_control(level));
        EXPECT_EQ(80, parameter_get_key_tone_volume());
    }
    EXPECT_EQ(calls, g_VolumeCalls);
    // The hook is global state and would otherwise still point at this file's recorder in later
    // tests.
    set_playback_volume_hook(nullptr);
    EXPECT_EQ(0, set_playback_volume(50)) << "no sound card installed";
}

// Setting the value it already has must not copy the record to the mirror. A mark in an unrelated
// field shows this: it survives setting 0 again, and is replaced by the real volume of 60 once 5
// changes the flag, which then reads back as 1.
TEST_F(ParameterTest, DaytimeMirrorsOnlyOnAChange) {
    parameter_recover();
    parameter_save();
    getSysParam()->parameter.key_tone_vol = 1;   // a mark the next mirror overwrites
    parameter_set_video_daytime(0);
    EXPECT_EQ(1, getSysParam()->parameter.key_tone_vol);
    parameter_set_video_daytime(5);
    EXPECT_EQ(1, parameter_get_video_daytime());
    EXPECT_EQ(60, getSysParam()->parameter.key_tone_vol);
}

// The result is the smaller of the base rate and the dynamic level. With a base of 5, level 9
// gives 5 and level 3 gives 3. Level -1 becomes the largest unsigned number, so it acts as no
// limit and gives 5 again.
TEST_F(ParameterTest, DynamicBitRateIsTheSmallerComparedUnsigned) {
    parameter_recover();
    set_dyna_bitrate_level(9);
    EXPECT_EQ(5u, get_dyna_bit_rate_per_pixel());
    set_dyna_bitrate_level(3);
    EXPECT_EQ(3u, get_dyna_bit_rate_per_pixel());
    set_dyna_bitrate_level(-1);
    EXPECT_EQ(5u, get_dyna_bit_rate_per_pixel());
    // Saving a base rate also moves the dynamic level to it; with the level still at -1 the next
    // line would fail.
    parameter_save_bit_rate_per_pixel(7);
    EXPECT_EQ(7, get_dyna_bitrate_level());
    EXPECT_EQ(7u, get_dyna_bit_rate_per_pixel());
}

// Looks up the row that matches the current photo size, 1920 wide by default, and returns its
// index or -1.
TEST_F(ParameterTest, PhotoRowIsSearchedWithinTheTable) {
    parameter_recover();
    EXPECT_EQ(-1, parameter_get_photo_num()) << "the built-in rows are all zero";
    // The count is set apart from the table, so it can claim more rows than there are; the search
    // has to stop at the built-in table's real end.
    parameter_save_photo_resolutions_max(1000);
    EXPECT_EQ(-1, parameter_get_photo_num()) << "a count beyond the built-in table is bounded";
    const photo_param table[3] = {{640, 480, 1}, {1280, 720, 1}, {1920, 1080, 1}};
    parameter_save_photo_resolutions(table);
    parameter_save_photo_resolutions_max(3);
    EXPECT_EQ(2, parameter_get_photo_num());
    parameter_save_photo_resolutions_max(0);
    EXPECT_EQ(-1, parameter_get_photo_num());
    // Null is accepted without an error and leaves the table that was set before.
    EXPECT_EQ(0, parameter_save_photo_resolutions(nullptr));
    // Compares addresses: the store keeps the caller's pointer and makes no copy of the rows.
    EXPECT_EQ(table, parameter_get_photo_resolutions());
    EXPECT_EQ(0u, getSysParam()->parameter.photo_resos_ptr);
}

TEST_F(ParameterTest, CameraRowsAndFixedSizeBlocks) {
    parameter_recover();
    // The size is packed into one word, height in the upper 16 bits and width in the lower, so the
    // two must come back as 720 and 1280.
    parameter_save_video_frontcamera_all(2, (720u << 16) | 1280u, 25, 1, 2, 3, 4);
    const video_param* f = parameter_get_video_frontcamera_reso();
    EXPECT_EQ(2, parameter_get_video_fontcamera());
    EXPECT_EQ(1280, f->width);
    EXPECT_EQ(720, f->height);
    EXPECT_EQ(25, f->fps);
    EXPECT_EQ(4, f->saturation);

    char plates[60];
    memset(plates, 'p', sizeof plates);
    // Asks for 20 entries of three bytes, but the field holds eight, so 24 bytes are stored. The
    // flag checked below must stay 0, which catches a copy that runs on.
    parameter_save_licence_plate(plates, 20);
    EXPECT_EQ(std::string(24, 'p'), std::string(parameter_get_licence_plate(), 24));
    EXPECT_EQ(0, get_parameter()->license_plate_flag) << "nothing past the eight entries";

    const unsigned char gyro[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char back[8] = {};
    parameter_save_gyro_calibration_data(gyro);
    parameter_get_gyro_calibration_data(back);
    EXPECT_EQ(0, memcmp(gyro, back, 8));
}

TEST_F(ParameterTest, WlanAddressIsReadFromTheInterfaceList) {
    // Holds the 13 characters of the result and a NUL: twelve upper-case hex digits with a hyphen
    // after the sixth, the colons dropped.
    char mac[14] = {};
    EXPECT_EQ(0, getWlanMacAddress(mac));
    root.write("/sys/class/net/wlan0/address", "00:e0:4c:81:92:0a\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, getWlanMacAddress(mac));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ("00E04C-81920A", mac);
}
