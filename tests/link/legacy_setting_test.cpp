// The older command layer's settings by name, debug flags, the reply with every setting and
// the change notifications.

#include "legacy_fixture.h"

#include "framework/api/api_types.h"
#include "link/legacy/photo_rows.h"
#include "link/legacy/setting_func.h"
#include "link/legacy/wifi_msg_manager.h"

// A photo size table of three rows, as the cameras install one.
class LegacySetting : public LegacyTest {
protected:
    void SetUp() override {
        LegacyTest::SetUp();
        parameter_save_photo_resolutions(kPhotos);
        parameter_save_photo_resolutions_max(3);
    }
    void TearDown() override {
        // Puts the table from get_photo_resolutions back, so that kPhotos does not stay installed
        // for later tests in the same process.
        parameter_save_photo_resolutions(get_photo_resolutions());
        LegacyTest::TearDown();
    }
    static constexpr photo_param kPhotos[3] = {{1920, 1080, 1}, {1280, 720, 1}, {640, 480, 1}};
};

TEST_F(LegacySetting, ValueWordsReachOnlyTheirSetterWithValuesInRange) {
    const PhotoRows rows = photo_rows();
    ASSERT_GE(rows.count, 2);
    // PhotoQuality counts from 1, so the value 2 has to reach table[1]. The expected call is built
    // from that row rather than from fixed sizes.
    const std::string row2 = "api_set_photo_resolution(" + std::to_string(rows.table[1].width) + "x" +
                             std::to_string(rows.table[1].height) + ")";
    // One request, the return value it must give and the exact list of setter calls it must cause;
    // an empty list means that no setter may run.
    struct Case {
        std::string text;
        int rc;
        std::vector<std::string> calls;
    };
    // The return value alone does not tell whether a value was applied. TimeLapse:2, KeyTone:101
    // and Burst:6 return 0 without a setter call, while PhotoQuality:0 returns -1. USBMODE returns
    // 1 for a word it acts on and 0 for mtp. A KeyTone that is not a number is applied as 0, and
    // front1 becomes index 0, since the names count from 1.
    const Case cases[] = {
        {"CMD_ARGSETTINGPhotoQuality:2", 0, {row2}},
        {"CMD_ARGSETTINGPhotoQuality:0", -1, {}},
        {"CMD_ARGSETTINGPhotoQuality:" + std::to_string(rows.count + 1), -1, {}},
        {"CMD_ARGSETTINGQuality:HIGH", 0, {"api_set_video_quaity(9)"}},
        {"CMD_ARGSETTINGQuality:LOW", 0, {"api_set_video_quaity(5)"}},
        // A colon before the name shifts the value onto the separator.
        {"CMD_ARGSETTING:Quality:HIGH", -1, {}},
        {"CMD_ARGSETTING:RecordMode:Rear", -1, {}},
        {"CMD_ARGSETTINGQuality", -1, {}},
        {"CMD_ARGSETTINGRecordAudio:on", -1, {}},
        {"CMD_ARGSETTINGRecordAudio:ON", 0, {"api_mic_onoff(1)"}},
        {"CMD_ARGSETTINGTimeLapse:2", 0, {}},
        {"CMD_ARGSETTINGTimeLapse:30", 0, {"api_set_video_time_lapse(30)"}},
        {"CMD_ARGSETTINGTimeLapse:OFF", 0, {"api_set_video_time_lapse(0)"}},
        {"CMD_ARGSETTINGKeyTone:loud", 0, {"api_set_key_tone(0)"}},
        {"CMD_ARGSETTINGKeyTone:100", 0, {"api_set_key_tone(100)"}},
        {"CMD_ARGSETTINGKeyTone:101", 0, {}},
        {"CMD_ARGSETTINGKeyTone:-5", 0, {}},
        {"CMD_ARGSETTINGKeyTone:99999999999999999999", 0, {}},
        {"CMD_ARGSETTINGFront_camera:front1", 0, {"api_set_front_rec_resolution(0)"}},
        {"CMD_ARGSETTINGFront_camera:front0", -1, {}},
        {"CMD_ARGSETTINGFront_camera:front99", -1, {}},
        {"CMD_ARGSETTINGFront_camera:back1", -1, {}},
        {"CMD_ARGSETTINGRecordMode:Double", 0, {"api_set_abmode(2)"}},
        {"CMD_ARGSETTINGRecordMode:double", -1, {}},
        {"CMD_ARGSETTINGIDC:ON", 0, {"api_set_video_idc(1)"}},
        {"CMD_ARGSETTINGIDC:maybe", 0, {}},
        {"CMD_ARGSETTINGFLIP:OFF", 0, {"api_video_reinit_flip(0)"}},
        {"CMD_ARGSETTINGAutoOffScreen:OFF", 0, {"api_set_video_autooff_screen(-1)"}},
        {"CMD_ARGSETTINGAutoOffScreen:ON", 0, {"api_set_video_autooff_screen(15)"}},
        {"CMD_ARGSETTINGCollision:MID", 0, {"api_set_collision_level(2)"}},
        {"CMD_ARGSETTINGCollision:M", -1, {}},
        {"CMD_ARGSETTINGBurst:4", 0, {"api_set_photo_burst_num(4)"}},
        {"CMD_ARGSETTINGBurst:6", 0, {}},
        {"CMD_ARGSETTING3DNR:ON", 0, {"api_3dnr_onoff(1)"}},
        {"CMD_ARGSETTINGPIP:OFF", 0, {"api_set_lcd_pip(0)"}},
        {"CMD_ARGSETTINGDVS:ON", 0, {"api_set_video_dvs_onoff(1)"}},
        {"CMD_ARGSETTINGUSBMODE:msc", 1, {"api_change_usb_mode(0)"}},
        {"CMD_ARGSETTINGUSBMODE:adb", 1, {"api_change_usb_mode(1)"}},
        {"CMD_ARGSETTINGUSBMODE:mtp", 0, {}},
        {"CMD_ARGSETTINGCalibration:", 0, {"api_set_video_dvs_calibration()"}},
        {"CMD_ARGSETTINGVideolength:1min", 0, {}},
        {"CMD_ARGSETTINGBright:high", 0, {}},
        {"CMD_ARGSETTINGNoSuchSetting:1", -1, {}},
        {"CMD_ARGSETTING", -1, {}},
    };
    for (const Case& c : cases) {
        // take also empties the record, so the comparison below sees only the calls made by this
        // request.
        recorder.take();
        EXPECT_EQ(setting_cmd_resolve(-1, c.text.c_str()), c.rc) << c.text;
        EXPECT_EQ(recorder.take(), c.calls) << c.text;
    }
    // This setter wants its word in lower case, unlike RecordAudio above. The two calls leave a
    // single record because "ON" is refused before the recorder function is reached.
    EXPECT_EQ(setting_func_parking_monitor_ui("on"), 0);
    EXPECT_EQ(setting_func_parking_monitor_ui("ON"), -1);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"api_leavecarrec_onoff(1)"}));
}

TEST_F(LegacySetting, DebugFlagsTakeOnlyLowerCaseWords) {
    struct Case {
        const char* text;
        int (*get)();
        int want;
        int rc;
    };
    // The rows run in order and share the flags. Upper-case ON returns 0 yet leaves the flag at 0;
    // debug_video without a value also returns 0 and keeps the 1 set by the row before. An unknown
    // name gives -1, and the video flag is read there to show that it did not move.
    const Case cases[] = {
        {"CMD_DEBUG_ARGSETTINGdebug_reboot:ON", parameter_get_debug_reboot, 0, 0},
        {"CMD_DEBUG_ARGSETTINGdebug_reboot:on", parameter_get_debug_reboot, 1, 0},
        {"CMD_DEBUG_ARGSETTINGdebug_reboot:off", parameter_get_debug_reboot, 0, 0},
        {"CMD_DEBUG_ARGSETTINGdebug_temp_control:on", parameter_get_debug_temp, 1, 0},
        {"CMD_DEBUG_ARGSETTINGdebug_video:on", parameter_get_debug_video, 1, 0},
        {"CMD_DEBUG_ARGSETTINGdebug_video", parameter_get_debug_video, 1, 0},
        {"CMD_DEBUG_ARGSETTINGdebug_none:on", parameter_get_debug_video, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug_setting_cmd_resolve(-1, c.text), c.rc) << c.text;
        EXPECT_EQ(c.get(), c.want) << c.text;
    }
}

TEST_F(LegacySetting, EverySettingInOneReply) {
    struct Case {
        std::function<void()> set;
        std::string want;   // the reply up to its time field
    };
    // Gives every setting in the reply a known value, so that a case can call it and then change
    // only what it wants to differ. The values are the stored ones, not the words sent: backlight
    // 150 reads as low, exposure 0 as -3 and a screen-off time of -1 as OFF.
    auto firsts = [] {
        parameter_save_recodetime(60);
        parameter_save_abmode(0);
        parameter_save_video_3dnr(0);
        parameter_save_video_adas(0);
        parameter_save_wb(0);
        parameter_save_ex(0);
        parameter_save_video_de(1);
        parameter_save_video_mark(1);
        parameter_save_video_audio(1);
        parameter_save_video_autorec(1);
        parameter_save_video_lan(0);
        parameter_save_video_fre(1);
        parameter_save_video_backlt(150);
        parameter_save_video_idc(1);
        parameter_save_video_flip(1);
        parameter_save_time_lapse_interval(0);
        parameter_save_screenoff_time(-1);
        parameter_save_bit_rate_per_pixel(9);
        parameter_save_collision_level(0);
        parameter_save_licence_plate_flag(0);
        parameter_save_video_pip(1);
        parameter_save_dvs_enabled(1);
        parameter_save_key_tone_volume(40);
    };
    // In the second case 120 seconds and white balance 9 have no word in this reply, so their
    // names are followed at once by the next name. A new stored value without a word would show up
    // in the same way.
    const Case cases[] = {
        {firsts,
         "CMD_ACK_GET_ARGSETTINGVideolength:1minRecordMode:Front3DNR:OFFADAS:OFFWhiteBalance:autoExposure:-3"
         "MotionDetection:ONDataStamp:ONRecordAudio:ONBootRecord:ONLanguage:EnglishFrequency:50HZBright:low"
         "IDC:ONFLIP:ONTIME_LAPSE:OFFAUTOOFF_SCREEN:OFFQUAITY:HIGHCollision:CLOSELICENCE_PLATE:OFFPIP:ONDVS:ON"
         "KeyTone:40"},
        {[&firsts] {
             // Starts from the baseline again, so this case does not depend on the one before it.
             firsts();
             parameter_save_recodetime(120);
             parameter_save_video_backlt(250);
             parameter_save_wb(9);
             parameter_save_licence_plate_flag(1);
             // The getter gives the stored plate itself, so writing here changes the setting. The
             // plate is kept as three zero-terminated parts at offsets 0, 3 and 6: "AB", "12" and
             // "C" are joined to AB12C in the reply. Clearing all 24 bytes first supplies the
             // terminators.
             char* plate = parameter_get_licence_plate();
             memset(plate, 0, 24);
             memcpy(plate, "AB", 2);
             memcpy(plate + 3, "12", 2);
             memcpy(plate + 6, "C", 1);
         },
         "CMD_ACK_GET_ARGSETTINGVideolength:RecordMode:Front3DNR:OFFADAS:OFFWhiteBalance:Exposure:-3"
         "MotionDetection:ONDataStamp:ONRecordAudio:ONBootRecord:ONLanguage:EnglishFrequency:50HZBright:high"
         "IDC:ONFLIP:ONTIME_LAPSE:OFFAUTOOFF_SCREEN:OFFQUAITY:HIGHCollision:CLOSELICENCE_PLATE:AB12CPIP:ONDVS:ON"
         "KeyTone:40"},
    };
    for (const Case& c : cases) {
        c.set();
        const std::string reply = run("CMD_GET_ARGSETTING");
        // The clock and the firmware version differ between runs, so the reply is split here and
        // only the part before the time is compared word for word.
        const size_t time = reply.find("Time:");
        ASSERT_NE(time, std::string::npos) << reply;
        EXPECT_EQ(reply.substr(0, time), c.want);
        // Checks the length only: the date and time are a pattern of the right width, and their
        // digits are free to differ.
        EXPECT_EQ(reply.size() - time, strlen("Time:2024-03-05 14:07:09") + strlen("Version:") +
                                           strlen(parameter_get_firmware_version()));
        EXPECT_EQ(reply.substr(reply.size() - strlen(parameter_get_firmware_version())), parameter_get_firmware_version());
    }
}

TEST_F(LegacySetting, NotificationTexts) {
    const PhotoRows rows = photo_rows();
    ASSERT_GE(rows.count, 2);
    // A copy, so the row has to be found by its contents and not by its address. The 1x1 size
    // matches no row and must give the bare prefix.
    photo_param second = rows.table[1];
    photo_param unknown = {1, 1, 0};
    // The message's id and type, its two parameters, the text already in the buffer and the whole
    // text expected afterwards. Depending on the id, p1 is a number or a pointer cast to an
    // integer.
    struct Case {
        int id;
        int type;
        intptr_t p1, p2;
        const char* before;
        const char* want;
    };
    // Most texts are joined to what the buffer holds, as "a" becomes "aCMD_CB_StartRec", but the
    // front camera message replaces "old". A TYPE_LOCAL message leaves the buffer untouched. An
    // unknown id, or a value without a word such as record mode 5, still writes the prefix
    // CMD_CB_.
    const Case cases[] = {
        {MSG_SET_BACKLIGHT, TYPE_WIFI, 250, 0, "", "CMD_CB_Bright:hight"},
        {MSG_VIDEO_TIME_LENGTH, TYPE_WIFI, -1, 0, "", "CMD_CB_Videolength:infinite"},
        {MSG_VIDEO_TIME_LENGTH, TYPE_BROADCAST, 120, 0, "", "CMD_CB_Videolength:"},
        {MSG_SET_BACKLIGHT, TYPE_LOCAL, 250, 0, "keep", "keep"},
        {MSG_SET_3DNR, TYPE_WIFI, 7, 0, "", "CMD_CB_3DNR:ON"},
        {MSG_VIDEO_FRONT_REC_RESOLUTION, TYPE_WIFI, 1, 0, "old", "CMD_CB_FrontCamera:front2"},
        {MSG_SET_KEY_TONE, TYPE_WIFI, 40, 0, "", "CMD_CB_KeyTone:40"},
        {MSG_VIDEO_SET_ABMODE, TYPE_WIFI, 5, 0, "", "CMD_CB_"},
        {MSG_VIDEO_SET_ABMODE, TYPE_WIFI, 1, 0, "", "CMD_CB_RecordMode:Rear"},
        {MSG_MODE_CHANGE_NOTIFY, TYPE_WIFI, 0, 4, "", "CMD_CB_GET_MODE:PLAY"},
        {MSG_MODE_CHANGE_NOTIFY, TYPE_WIFI, 0, 9, "", "CMD_CB_GET_MODE:"},
        {MSG_VIDEO_AUTOOFF_SCREEN, TYPE_WIFI, -1, 0, "", "CMD_CB_AUTOOFF_SCREEN:OFF"},
        {MSG_SDCARDFORMAT_NOTIFY, TYPE_WIFI, 1, 0, "", "CMD_CB_Format:Fault"},
        {MSG_VIDEO_REC_START, TYPE_BROADCAST, 0, 0, "a", "aCMD_CB_StartRec"},
        {MSG_SET_PHOTO_RESOLUTION, TYPE_WIFI, reinterpret_cast<intptr_t>(&second), 0, "", "CMD_CB_Photo_Quality:2"},
        {MSG_SET_PHOTO_RESOLUTION, TYPE_WIFI, reinterpret_cast<intptr_t>(&unknown), 0, "", "CMD_CB_"},
        {MSG_SET_PHOTO_RESOLUTION, TYPE_WIFI, 0, 0, "", "CMD_CB_"},
        {MSG_VIDEO_LICENSE_PLATE, TYPE_WIFI, reinterpret_cast<intptr_t>("OFF"), 0, "", "CMD_CB_LICENCE_PLATE:OFF"},
        {MSG_GPS_RAW_INFO, TYPE_WIFI, reinterpret_cast<intptr_t>("$GPRMC"), 0, "", "CMD_CB_"},
        {MSG_MODE_CHANGE_VIDEO_NORMAL_NOTIFY, TYPE_WIFI, 0, 0, "", "CMD_CB_GET_MODE:RECORDING&OFF"},
        {9999, TYPE_WIFI, 0, 0, "", "CMD_CB_"},
    };
    for (const Case& c : cases) {
        char buff[kWifiMsgSize] = {};
        snprintf(buff, sizeof buff, "%s", c.before);
        public_message msg = {static_cast<uint32_t>(c.id), static_cast<uint32_t>(c.type)};
        vexmora_wifi_msg_manager_cb(&msg, c.p1, c.p2, buff);
        EXPECT_STREQ(buff, c.want) << c.id;
    }
    char buff[kWifiMsgSize] = {};
    vexmora_wifi_msg_manager_cb(nullptr, 0, 0, buff);
    EXPECT_STREQ(buff, "CMD_CB_") << "no message is event 0";
}

TEST_F(LegacySetting, NotificationsStayInsideTheirBuffer) {
    Serve();
    // The live view has to be started for the GPS text to be passed on. Without it, as in the test
    // above, the same message gives only the prefix.
    ASSERT_EQ(Ask("CMD_RTSP_TRANS_START"), "CMD_ACK_START_RTSP_LIVE");
    const std::string gps(5000, 'G');
    struct Case {
        size_t before;
        int id;
        intptr_t p1;
        std::string want_start;
    };
    // The three ways to run out of room: a 5,000 character text, a buffer with space for just
    // "CMD" after 1,020 characters, and one with only the terminator's byte left after 1,023. In
    // each the result must fill the buffer exactly.
    const Case cases[] = {
        {0, MSG_GPS_RAW_INFO, reinterpret_cast<intptr_t>(gps.c_str()), "CMD_CB_GPS_UPDAYA:GGGG"},
        {1020, MSG_SET_BACKLIGHT, 200, std::string(1020, 'x') + "CMD"},
        {1023, MSG_VIDEO_REC_STOP, 0, std::string(1023, 'x')},
    };
    for (const Case& c : cases) {
        // The 16 bytes past the size the callee works with are guards; they must still hold '#'
        // after the call.
        char buff[kWifiMsgSize + 16];
        memset(buff, '#', sizeof buff);
        memset(buff, 'x', c.before);
        buff[c.before] = '\0';
        public_message msg = {static_cast<uint32_t>(c.id), TYPE_WIFI};
        vexmora_wifi_msg_manager_cb(&msg, c.p1, 0, buff);
        // The text takes up all but the last byte, which proves both that it was cut and that the
        // terminator is inside the buffer.
        EXPECT_EQ(strlen(buff), kWifiMsgSize - 1) << c.id;
        EXPECT_EQ(std::string(buff).substr(0, c.want_start.size()), c.want_start) << c.id;
        for (size_t i = kWifiMsgSize; i < sizeof buff; ++i) ASSERT_EQ(buff[i], '#') << "written past the buffer";
    }
}

TEST_F(LegacySetting, PhotoSizeQueries) {
    EXPECT_EQ(run("CMD_GET_PHOTO_QUALITY"), "CMD_ACK_GET_PHOTO_QUALITY:1920*1080:1280*720:640*480:");
    // The stored number counts from 0 and the reply from 1, the same numbering as the PhotoQuality
    // setting.
    EXPECT_EQ(run("CMD_GET_SETTING_PHOTO_QUALITY"),
              "CMD_CB_Photo_Quality:" + std::to_string(parameter_get_photo_num() + 1));
}
