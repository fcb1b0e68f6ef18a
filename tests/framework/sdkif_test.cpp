/*
 * Checks the recording names, the camera hooks' defaults and the sensor record against literal
 * expected values. The fixture fills the storage table, fixes the board clock and installs hooks
 * that answer from two globals, so a name depends on the folder, the operation and the values a
 * test assigns. TearDown takes the hooks, the table counts and the clock speed back, because they
 * outlive the test.
 */
#include "framework/sdkif/sdkif.h"

#include "board/clock.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/card/storage_table.h"
#include "settings_fixture.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {
// The hooks read these when called, so a test changes the camera list by assigning them. SetUp
// does not reset them.
int g_Channels = 0;
int g_CifId = -1;
int fake_channels() { return g_Channels; }
int fake_cif_id() { return g_CifId; }

class RecordingName : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Static, so that the address handed over stays valid after SetUp returns.
        static const camera_hooks hooks = {fake_channels, fake_cif_id, nullptr};
        camera_hooks_install(&hooks);
        for (int i = 0; i < vexmora_storage_path_num; ++i) fs_storage_tbl[i] = vexmora_fs_storage_tbl[i];
        storage_path_num = STORAGE_PATH_NUM = vexmora_storage_path_num;
        // A clock that all but stands still, so that no second passes during a test.
        board_clock_reset(1e-6);
        struct tm tm = {};
        // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and the names start with
        // 20240305-140709.
        tm.tm_year = 2024 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 5;
        tm.tm_hour = 14;
        tm.tm_min = 7;
        tm.tm_sec = 9;
        // timegm reads the fields as UTC, which keeps the host's time zone out of the value.
        struct timespec ts = {timegm(&tm), 0};
        board_settime(&ts);
    }
    void TearDown() override {
        camera_hooks_install(nullptr);
        storage_path_num = STORAGE_PATH_NUM = 0;
        board_clock_reset(1.0);
        SettingsTest::TearDown();
    }
};
}  // namespace

TEST_F(RecordingName, FollowsFolderOperationAndChannels) {
    struct Case {
        const char* folder;
        int oper;
        int channels, cif;
        const char* ext;
        const char* want;
    };
    const Case cases[] = {
        {"/mnt/sdcard/Drive", SS_OPER_DRIVE, 2, 0, "mp4", "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4"},
        {"/mnt/sdcard/Event", SS_OPER_PARK, 1, -1, "mp4", "/mnt/sdcard/Event/20240305-140709_EVT_P1F.mp4"},
        {"/mnt/sdcard/Timelapse", SS_OPER_DRIVE, 2, -1, "mp4", "/mnt/sdcard/Timelapse/20240305-140709_LAP_D2I.mp4"},
        {"/mnt/sdcard/Timelapse", SS_OPER_PARK, 2, -1, "mp4", "/mnt/sdcard/Timelapse/20240305-140709_LAP_P2I.mp4"},
        {"/mnt/sdcard/Motion", SS_OPER_PARK, 3, 4, "mp4", "/mnt/sdcard/Motion/20240305-140709_MOT_P3A.mp4"},
        {"/mnt/sdcard/Camcoder", SS_OPER_MENU, 1, -1, "jpg", "/mnt/sdcard/Camcoder/20240305-140709_CAM_D1F.jpg"},
        {"/mnt/sdcard/Keep", SS_OPER_DRIVE, 2, 4, "mp4", "/mnt/sdcard/Keep/20240305-140709_KEP_D2R.mp4"},
        // Outside what the camera list and the folder table give: still a readable name.
        {"/mnt/sdcard/Other", SS_OPER_DRIVE, 1, -1, "mp4", "/mnt/sdcard/Other/20240305-140709_UNK_D1F.mp4"},
        {"/mnt/sdcard/Drive", SS_OPER_DRIVE, 0, -1, "mp4", "/mnt/sdcard/Drive/20240305-140709_DRV_D0F.mp4"},
        {"/mnt/sdcard/Drive", SS_OPER_DRIVE, 4, -1, "mp4", "/mnt/sdcard/Drive/20240305-140709_DRV_D4F.mp4"},
    };
    for (const Case& c : cases) {
        Environment::SetOper(c.oper);
        g_Channels = c.channels;
        g_CifId = c.cif;
        char name[128];
        sdkif_video_record_getfilename(name, sizeof name, c.folder, c.ext);
        EXPECT_STREQ(name, c.want);
    }
}

TEST_F(RecordingName, AStableOperationDecidesTheLetterNotARequest) {
    Environment::SetOper(SS_OPER_DRIVE);
    Environment::SetOper(SS_OPER_TOPARK);   // asked for, not yet reached
    g_Channels = 1;
    char name[128];
    sdkif_video_record_getfilename(name, sizeof name, "/mnt/sdcard/Drive", "mp4");
    EXPECT_STREQ(name, "/mnt/sdcard/Drive/20240305-140709_DRV_D1F.mp4");
}

// Twenty bytes hold 19 characters and the terminator, so the name stops after the first digit of
// the year.
TEST_F(RecordingName, IsCutToTheBuffer) {
    g_Channels = 1;
    char name[20];
    memset(name, 'x', sizeof name);
    sdkif_video_record_getfilename(name, sizeof name, "/mnt/sdcard/Drive", "mp4");
    EXPECT_STREQ(name, "/mnt/sdcard/Drive/2");
    char untouched[4] = "abc";
    // Size 0 leaves no room even for a terminator, so the buffer must keep its text. The null call
    // after it passes by returning.
    sdkif_video_record_getfilename(untouched, 0, "/mnt/sdcard/Drive", "mp4");
    EXPECT_STREQ(untouched, "abc");
    sdkif_video_record_getfilename(nullptr, 64, "/mnt/sdcard/Drive", "mp4");
}

TEST(CameraHooks, AnswerAsAnEmptyCameraListUntilInstalled) {
    camera_hooks_install(nullptr);
    EXPECT_EQ(video_get_channels(), 0);
    EXPECT_EQ(video_record_get_cif_device_id(), -1);
    display_window w = {0, 0, 480, 320};
    bool on = true;
    set_display_window(&w, 1, &on);   // dropped, harmlessly
}

TEST_F(RecordingName, SensorRecordIsTheFixedLayout) {
    SysStatus* st = getSysStatus();
    st->accX = 0.5;
    st->accY = -1.25;
    st->accZ = 9.75;
    st->gpsStatus = 1;
    st->gpsSpeed = 88.5;
    st->gpsLatitude = 37.5665;
    st->gpsLongitude = 126.978;
    file_dat_info info;
    // The fill makes a field that was not written differ from the expected bytes.
    memset(&info, 0xEE, sizeof info);
    get_dat_info(&info);

    // The record is 4 bytes of tag, 12 of acceleration, 4 of validity and 12 of speed and
    // position, 32 in all. Comparing raw bytes also catches swapped fields.
    unsigned char want[32];
    const float fields[] = {0.5f, -1.25f, 9.75f};
    memcpy(want, "ZOPH", 4);
    memcpy(want + 4, fields, 12);
    int32_t valid = 1;
    memcpy(want + 16, &valid, 4);
    const float gps[] = {88.5f, 37.5665f, 126.978f};
    memcpy(want + 20, gps, 12);
    EXPECT_EQ(memcmp(&info, want, 32), 0);

    st->gpsStatus = 0;   // the fix is lost: the last speed and position stay
    get_dat_info(&info);
    EXPECT_EQ(info.gpsValid, 0);
    EXPECT_FLOAT_EQ(info.gpsSpeed, 88.5f);
    EXPECT_FLOAT_EQ(info.gpsLatitude, 37.5665f);
    get_dat_info(nullptr);
}
