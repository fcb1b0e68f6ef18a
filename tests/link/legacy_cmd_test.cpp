// The older command layer's dispatcher and handlers: chained commands, the Wi-Fi name and
// passphrase, the recording list with its handshake, delete, the GPS track list, the live
// stream and the queries, with recorders in place of the recorder and the card's manager
// holding real folders.

#include "legacy_fixture.h"

#include "link/legacy/tcp_func.h"


namespace {
// Sends command texts to the dispatcher in two ways: run() hands one over directly and gives back
// the reply and return code, while Serve() with Ask() or phone goes over a connection, which the
// lists and streams need for their back and forth. Card files are put in place before StartCard().
// The calls that handlers make are logged by recorder, and take() returns that log and empties it,
// so each check sees only the calls since the last one.
constexpr const char* kSecretPass = "phone-secret-77";

// Asks the program for its default instead of repeating it here; the buffer holds 64 characters
// and the ending null.
std::string default_pass() {
    char pass[65] = {};
    parameter_default_wifi_pass(pass, sizeof pass);
    return pass;
}

// Formats in the machine's own time zone, so the expected text matches the listing wherever the
// test runs. The result has to fit in 63 characters.
std::string local_stamp(time_t t, const char* format) {
    struct tm tm;
    localtime_r(&t, &tm);
    char out[64];
    strftime(out, sizeof out, format, &tm);
    return out;
}
}  // namespace

class LegacyCmd : public LegacyTest {};

TEST_F(LegacyCmd, ChainedCommandsAndWhatEachAnswers) {
    const std::string wifi = "CMD_WIFI_INFOWIFINAME:TELQ_1A2BWIFIPASSWORD:" + default_pass() + "MODE:APEND";
    struct Case {
        const char* text;
        int mode;
        std::string want;
        int rc;
    };
    // Replies of chained commands are joined in order, and text before the first command is
    // skipped. An unknown command makes the return code -1 but keeps the replies already given, as
    // in "CMD_HEARTCMD_NOT_A_COMMAND". A known command with nothing to say, such as "CMD_GET_MODE"
    // in mode 8, returns 0 with an empty reply. The lengths 35 and 23 are one more than the
    // visible text, because those replies carry their ending null.
    const Case cases[] = {
        {"CMD_HEARTCMD_GET_MODE", 0, "CMD_ALIVECMD_CB_GET_MODE:RECORDING&OFF", 0},
        {"CMD_HEARTCMD_GETWIFI", 0, "CMD_ALIVE" + wifi, 0},
        {"xxCMD_HEART", 0, "CMD_ALIVE", 0},
        {"CMD_GET_MODE", 8, "", 0},
        {"CMD_GET_MODE", -1, "", 0},
        {"CMD_GET_MODE", 7, "CMD_CB_GET_MODE:SUSPEND", 0},
        {"CMD_HEARTCMD_NOT_A_COMMAND", 0, "CMD_ALIVE", -1},
        {"no command at all", 0, "", -1},
        {"", 0, "", -1},
        {"CMD_GET_LIVE_VIDEOCMD_HEART", 0, "CMD_ACK_GET_LIVE_VIDEO:0CMD_ALIVE", 0},
        {"CMD_GET_VIDEO_LIST", 0, "CMD_ACK_GET_VIDEO_LIST:ISP&0&CIF0&1&", 0},
        {"CMD_GET_FRONT_CAMERARESPLUTION", 0, "CMD_ACK_FRONT_CAMERARESPLUTION:NOT SUPPORTED", 0},
        {"CMD_GET_Control_Recording", 0, std::string("CMD_ACK_GET_Control_Recording_IDLE", 35), 0},
        // A command that reads text after its name is the last of its text.
        {"CMD_SET_LIVE_VIDEO:1CMD_HEART", 0, std::string("CMD_ACK_SET_LIVE_VIDEO", 23), 0},
        {"CMD_CHANGE_MODE:CMD_HEART", 0, "", 0},
        {"CMD_ARGSETTINGKeyTone:5CMD_HEART", 0, "", 0},
        {"CMD_GETFCAMFILETYPE:lockCMD_HEART", 0, "CMD_ACK_GETCAMFILE_FINISH", 0},
        // Only an existing camera becomes the live camera; a short text has no number.
        {"CMD_SET_LIVE_VIDEO:7", 0, "", 0},
        {"CMD_SET_LIVE_VIDEO", 0, "", 0},
        {"CMD_SET_LIVE_VIDEO:-1", 0, "", 0},
    };
    for (const Case& c : cases) {
        recorder.mode = c.mode;
        // 99 is neither expected code, so a run that leaves rc unset fails.
        int rc = 99;
        EXPECT_EQ(run(c.text, &rc), c.want) << c.text;
        EXPECT_EQ(rc, c.rc) << c.text;
    }
    // The live camera carries over from row to row: ":1" is accepted first, and the later 7,
    // missing number and -1 must leave it at 1.
    EXPECT_EQ(tcp_func_get_live_deviceid(), 1) << "only the existing camera 1 was taken";
}

TEST_F(LegacyCmd, RecordingStateAndModeRepliesFollowTheRecorder) {
    recorder.record_state = 2;
    EXPECT_EQ(run("CMD_GET_Control_Recording"), std::string("CMD_ACK_GET_Control_Recording_BUSY", 35));
    // In mode 0 a set lapse state replaces the "RECORDING" answer with "LAPSE" and the interval;
    // in mode 1 the burst state and count do the same.
    parameter_save_video_lapse_state(1);
    parameter_save_time_lapse_interval(5);
    EXPECT_EQ(run("CMD_GET_MODE"), "CMD_CB_GET_MODE:LAPSE&5");
    recorder.mode = 1;
    parameter_save_photo_burst_state(1);
    parameter_save_photo_burst_num(3);
    EXPECT_EQ(run("CMD_GET_MODE"), "CMD_CB_GET_MODE:BURST&3");

    run("CMD_CHANGE_MODE:RECORDING");
    EXPECT_EQ(parameter_get_video_lapse_state(), 0);
    EXPECT_EQ(parameter_get_time_lapse_interval(), 0);
    // The whole log is compared, so the order counts too: the interval is cleared, the message
    // sent, and only then the mode changed.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"set_timelapseint(0)", "api_send_msg(51,1,0,0)",
                                                         "api_change_mode(0)"}));
    run("CMD_CHANGE_MODE:PHOTO");
    EXPECT_EQ(parameter_get_photo_burst_state(), 0);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"api_send_msg(53,1,0,0)", "api_change_mode(1)"}));
    run("CMD_CHANGE_MODE:VIDEO");
    run("CMD_CHANGE_MODE");
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(LegacyCmd, TheConsoleNeverShowsAPassphrase) {
    testing::internal::CaptureStdout();
    run(std::string("CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:") + kSecretPass);
    run(std::string("CMD_APPEARSSID:homePASSWD:") + kSecretPass);
    run(std::string("CMD_HEARTCMD_SETWIFIWIFINAME:xPASSWD:") + kSecretPass);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find(kSecretPass), std::string::npos) << log;
    // The command and the network name still reach the log; only what follows "PASSWD:" is
    // withheld.
    EXPECT_NE(log.find("cmdstr = CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:"), std::string::npos);
}

TEST_F(LegacyCmd, WifiChangesAreStoredOnlyWhenAcceptedAndThenSavedBeforeTheReboot) {
    struct Case {
        std::string text;
        bool reboots;
        const char* pass;       // the access point's passphrase afterwards (null: the default)
        const char* sta_ssid;   // the station's name afterwards
        int wifi_mode;
    };
    // The access point's passphrase changes only when the text gives its present name, the name
    // comes before the passphrase, and the length is acceptable: 5 and 65 characters are refused,
    // 14 are taken. The passphrase starts after the last "PASSWD:", so in the "PASSWD:xPASSWD:"
    // row the name becomes "TELQ_1A2BPASSWD:x", which does not match. The station's name starts
    // after the first "SSID:", which is why "SSID:SSID:home" stores "SSID:home".
    const Case cases[] = {
        {"CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:brand-new-pass", true, "brand-new-pass", "", 0},
        {"CMD_SETWIFIWIFINAME:OTHERPASSWD:brand-new-pass", false, nullptr, "", 0},
        {"CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:short", false, nullptr, "", 0},
        {"CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:" + std::string(65, 'a'), false, nullptr, "", 0},
        {"CMD_SETWIFIPASSWD:brand-new-passWIFINAME:TELQ_1A2B", false, nullptr, "", 0},
        {"CMD_SETWIFIWIFINAME:TELQ_1A2B", false, nullptr, "", 0},
        {"CMD_SETWIFIPASSWD:brand-new-pass", false, nullptr, "", 0},
        {"CMD_SETWIFIWIFINAME:" + std::string(33, 'n') + "PASSWD:brand-new-pass", false, nullptr, "", 0},
        // The last marker wins, and a command inside the value is only text.
        {"CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:abcdCMD_HEART", true, "abcdCMD_HEART", "", 0},
        {"CMD_SETWIFIWIFINAME:TELQ_1A2BPASSWD:xPASSWD:brand-new-pass", false, nullptr, "", 0},
        {"CMD_APPEARSSID:homePASSWD:station-pass", true, nullptr, "home", 1},
        {"CMD_APPEARSSID:SSID:homePASSWD:station-pass", true, nullptr, "SSID:home", 1},
        {"CMD_APPEARSSID:homePASSWD:bad", false, nullptr, "", 0},
        {"CMD_APPEARSSID:ho\x01mePASSWD:station-pass", false, nullptr, "", 0},
    };
    for (const Case& c : cases) {
        // Defaults come back before each row, so a refused change can be told from one left by the
        // row before.
        parameter_recover();
        recorder.reboots = 0;
        recorder.saves = 0;
        EXPECT_EQ(run(c.text), "") << c.text << ": no reply in any case";
        EXPECT_EQ(recorder.reboots.load(), c.reboots ? 1 : 0) << c.text;
        EXPECT_EQ(recorder.saves.load(), c.reboots ? 1 : 0) << c.text << ": saved before the reboot";
        EXPECT_EQ(std::string(get_parameter()->WIFI_PASS), c.pass ? c.pass : default_pass()) << c.text;
        EXPECT_STREQ(get_parameter()->STA_WIFI_SSID, c.sta_ssid) << c.text;
        EXPECT_EQ(parameter_get_wifi_mode(), c.wifi_mode) << c.text;
    }
}

TEST_F(LegacyCmd, RecordingListLinesAndTheirHandshake) {
    const time_t t0 = 1709647629;   // 2024-03-05 14:07:09 UTC
    file("/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4", "abc", t0);
    file("/mnt/sdcard/Drive/20240305-140809_DRV_D2R.mp4", "abcd", t0 + 60);
    file("/mnt/sdcard/Drive/.hidden.mp4", "x", t0);
    // A path over 127 characters is left out, not cut.
    file("/mnt/sdcard/Drive/" + std::string(115, 'L') + ".mp4", "x", t0);
    file("/mnt/sdcard/Event/20240305-150000_EVT_D2R.mp4", "e", t0);
    StartCard();
    Serve();

    EXPECT_EQ(Ask("CMD_GETFCAMFILETYPE:lock"), "CMD_ACK_GETCAMFILE_FINISH");
    EXPECT_EQ(Ask("CMD_GETFCAMFILE"), "") << "without the type marker nothing is sent";

    // The folder's files come in the order the folder lists them; COUNT numbers the lines.
    const std::vector<std::string> replies = phone.Exchange("CMD_GETFCAMFILETYPE:normal", true, 500);
    // Two lines for Drive, one for Event and the closing line; the dot file and the 137-character
    // path add none.
    ASSERT_EQ(replies.size(), 4u);
    const std::string day = local_stamp(t0, "DAY:%Y-%m-%dTIME:%H:%M:%S");
    // If the 140809 file is listed first, first is 1 and the 140709 line must say COUNT:1.
    const int first = replies[0].find("140709") != std::string::npos ? 0 : 1;
    EXPECT_EQ(replies[first], "CMD_GETCAMFILENAME:20240305-140709_DRV_D2R.mp4TYPE:normalPATH:Drive&DriveThumb&NULLFORM:0"
                              "SIZE:3" + day + "COUNT:" + std::to_string(first) + "END");
    const std::string& other = replies[1 - first];
    // 46 characters cover the 19 of "CMD_GETCAMFILENAME:" and the 27 of the file name.
    EXPECT_EQ(other.substr(0, 46), "CMD_GETCAMFILENAME:20240305-140809_DRV_D2R.mp4");
    EXPECT_NE(other.find("SIZE:4"), std::string::npos);
    EXPECT_NE(other.find("COUNT:" + std::to_string(1 - first) + "END"), std::string::npos);
    EXPECT_EQ(replies[2].substr(0, 46), "CMD_GETCAMFILENAME:20240305-150000_EVT_D2R.mp4");
    EXPECT_NE(replies[2].find("PATH:Event&EventThumb&NULLFORM:1"), std::string::npos);
    EXPECT_EQ(replies[3], "CMD_ACK_GETCAMFILE_FINISH");

    // An answer extending "CMD_NEXTFILE" goes on; "ABC" ends the folder, the next one follows.
    testing::internal::CaptureStdout();
    // From here each answer is sent by hand: the server sends one recording, waits for the phone's
    // word and only then sends the next line.
    std::string r;
    ASSERT_TRUE(phone.Send("CMD_GETFCAMFILETYPE:normal"));
    ASSERT_TRUE(phone.Read(&r, 5000));
    EXPECT_NE(r.find("_DRV_"), std::string::npos);
    ASSERT_TRUE(phone.Send("CMD_NEXTFILE and more"));
    ASSERT_TRUE(phone.Read(&r, 5000));
    EXPECT_NE(r.find("_DRV_"), std::string::npos);
    EXPECT_NE(r.find("COUNT:1END"), std::string::npos);
    ASSERT_TRUE(phone.Send("ABC"));
    ASSERT_TRUE(phone.Read(&r, 5000));
    EXPECT_NE(r.find("150000"), std::string::npos) << "the next folder";
    ASSERT_TRUE(phone.Send("CMD_NEXTFILE"));
    ASSERT_TRUE(phone.Read(&r, 5000));
    EXPECT_EQ(r, "CMD_ACK_GETCAMFILE_FINISH");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CMD_NEXTFILE fault : ABC\n"), std::string::npos);
}

TEST_F(LegacyCmd, APhoneThatStopsAnsweringEndsItsFolderAfterTheReceiveTimeOut) {
    board_clock_reset(50.0);   // the 10 s wait takes 0.2 s
    file("/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4");
    file("/mnt/sdcard/Drive/20240305-140809_DRV_D2R.mp4");
    StartCard();
    Serve();
    std::string r;
    ASSERT_TRUE(phone.Send("CMD_GETFCAMFILETYPE:normal"));
    ASSERT_TRUE(phone.Read(&r, 5000));
    EXPECT_EQ(r.rfind("CMD_GETCAMFILENAME:", 0), 0u) << r;
    // The second Drive file is never sent: after the wait the next message is already the closing
    // one.
    ASSERT_TRUE(phone.Read(&r, 5000)) << "no answer: the folder ends and the list closes";
    EXPECT_EQ(r, "CMD_ACK_GETCAMFILE_FINISH");
    EXPECT_EQ(Ask("CMD_HEART"), "CMD_ALIVE");
}

TEST_F(LegacyCmd, DeleteRemovesOnlyOneNameInsideTheManagersFolders) {
    struct Case {
        const char* text;
        const char* reply;
        std::vector<std::string> removed;   // the removals asked of the manager
    };
    // FORM picks the thumbnail folder, 0 for DriveThumb and 1 for EventThumb, and TYPE picks the
    // recording's: "normal" follows FORM to Drive or Event, "lock" means Keep. The thumbnail goes
    // first, its ".mp4" turned into ".jpg", but the reply depends on the recording alone: Y.mp4
    // has no thumbnail and still succeeds. A bad name, type or form is refused before any removal,
    // while a missing marker gets no reply at all.
    const Case cases[] = {
        {"CMD_DELFCAMFILENAME:X.mp4TYPE:normalFORM:1", "CMD_DELSUCCESS",
         {"remove(/mnt/sdcard/EventThumb/X.jpg)", "remove(/mnt/sdcard/Event/X.mp4)"}},
        {"CMD_DELFCAMFILENAME:Y.mp4TYPE:lockFORM:1", "CMD_DELSUCCESS",
         {"remove(/mnt/sdcard/EventThumb/Y.jpg)", "remove(/mnt/sdcard/Keep/Y.mp4)"}},
        {"CMD_DELFCAMFILENAME:Z.mp4TYPE:otherFORM:1", "CMD_DELFAULT", {}},
        {"CMD_DELFCAMFILENAME:../Z.mp4TYPE:normalFORM:1", "CMD_DELFAULT", {}},
        {"CMD_DELFCAMFILENAME:a/b.mp4TYPE:normalFORM:1", "CMD_DELFAULT", {}},
        {"CMD_DELFCAMFILENAME:abTYPE:normalFORM:1", "CMD_DELFAULT", {}},
        {"CMD_DELFCAMFILENAME:TYPE:normalFORM:1", "CMD_DELFAULT", {}},
        {"CMD_DELFCAMFILENAME:Z.mp4TYPE:normalFORM:7", "CMD_DELFAULT", {}},
        {"CMD_DELFCAMFILENAME:Z.mp4TYPE:normalFORM:-1", "CMD_DELFAULT", {}},
        {"CMD_DELFCAMFILENAME:Z.mp4TYPE:normalFORM:x", "CMD_DELFAULT", {}},
        // No picture folder: the recording is refused, never formatted as a path.
        {"CMD_DELFCAMFILENAME:P.mp4TYPE:pictureFORM:0", "CMD_DELFAULT", {"remove(/mnt/sdcard/DriveThumb/P.jpg)"}},
        // A file that is not there: the manager's refusal is the reply.
        {"CMD_DELFCAMFILENAME:gone.mp4TYPE:normalFORM:0", "CMD_DELFAULT",
         {"remove(/mnt/sdcard/DriveThumb/gone.jpg)", "remove(/mnt/sdcard/Drive/gone.mp4)"}},
        {"CMD_DELFCAMFILENAME:X.mp4TYPE:normal", "", {}},
        {"CMD_DELFCAMFILENAME:X.mp4FORM:1", "", {}},
        {"CMD_DELFCAMFILETYPE:normalFORM:1", "", {}},
    };
    file("/mnt/sdcard/Event/X.mp4");
    file("/mnt/sdcard/EventThumb/X.jpg");
    file("/mnt/sdcard/Keep/Y.mp4");
    file("/mnt/sdcard/Event/Z.mp4");
    // Seen from Event this is "../Z.mp4", so the file would be gone if that name were accepted.
    file("/mnt/sdcard/Z.mp4");
    StartCard();
    for (const Case& c : cases) {
        recorder.take();
        EXPECT_EQ(run(c.text), c.reply) << c.text;
        EXPECT_EQ(recorder.with("remove("), c.removed) << c.text;
    }
    EXPECT_FALSE(exists("/mnt/sdcard/Event/X.mp4"));
    EXPECT_FALSE(exists("/mnt/sdcard/EventThumb/X.jpg"));
    EXPECT_FALSE(exists("/mnt/sdcard/Keep/Y.mp4"));
    EXPECT_TRUE(exists("/mnt/sdcard/Event/Z.mp4"));
    EXPECT_TRUE(exists("/mnt/sdcard/Z.mp4"));
}

TEST_F(LegacyCmd, GpsTrackFilesAroundARequestedTime) {
    for (const char* name : {"20240305-030000_1.txt", "20240305-030100_1.txt", "20240305-030200_1.txt",
                             "20240305-031000_1.txt"})
        file(std::string("/mnt/sdcard/GPS/") + name);
    StartCard();
    Serve();
    // For 03:01:30 the files of 03:00, 03:01 and 03:02 are listed and 03:10 is too far off. The
    // closing line names 03:01:00, the last file starting at or before the requested time; with
    // nothing near, as at 05:01, it says NULL.
    EXPECT_EQ(phone.Exchange("CMD_GET_GPS_LIST:20240305_030130_phone", true, 500),
              (std::vector<std::string>{"CMD_ACK_GET_GPS_LIST:20240305-030000_1.txt",
                                        "CMD_ACK_GET_GPS_LIST:20240305-030100_1.txt",
                                        "CMD_ACK_GET_GPS_LIST:20240305-030200_1.txt",
                                        "CMD_ACK_GET_GPS_LIST_END:20240305-030100_1.txt"}));
    EXPECT_EQ(Ask("CMD_GET_GPS_LIST:20240305_050100_phone", true), "CMD_ACK_GET_GPS_LIST_END:NULL");
    // The word after the time is read as at most 63 characters; no time is no reply.
    EXPECT_EQ(Ask("CMD_GET_GPS_LIST:20240305_050100_" + std::string(900, 'w'), true), "CMD_ACK_GET_GPS_LIST_END:NULL");
    EXPECT_EQ(Ask("CMD_GET_GPS_LIST", true), "");
    EXPECT_EQ(Ask("CMD_GET_GPS_LIST:soon", true), "");
    // A refused item ends the whole list.
    std::string r;
    ASSERT_TRUE(phone.Send("CMD_GET_GPS_LIST:20240305_030130_phone"));
    ASSERT_TRUE(phone.Read(&r, 5000));
    ASSERT_TRUE(phone.Send("ABC"));
    // Not even the closing line follows here, unlike the recording list, where a wrong answer ends
    // only the current folder.
    EXPECT_FALSE(phone.Read(&r, 300)) << "[" << r << "]";
    EXPECT_EQ(Ask("CMD_HEART"), "CMD_ALIVE");
}

TEST_F(LegacyCmd, ShortGpsNamesEndTheListWithoutAReply) {
    file("/mnt/sdcard/GPS/short.txt");
    StartCard();
    // A name too short to hold a time stops the list, so the closing line is missing as well.
    EXPECT_EQ(run("CMD_GET_GPS_LIST:20240305_030130_phone"), "");
}

TEST_F(LegacyCmd, LiveStreamStartsStopsAndReplacesItself) {
    Serve();
    EXPECT_EQ(Ask("CMD_LIVE_STOP"), "");
    EXPECT_TRUE(recorder.take().empty()) << "no stream: nothing to stop";

    EXPECT_EQ(Ask("CMD_RTSP_TRANS_START"), "CMD_ACK_START_RTSP_LIVE");
    EXPECT_EQ(Ask("CMD_RTSP_TRANS_START"), "") << "refused while a stream runs";
    EXPECT_EQ(get_live_client_num(), 1);
    EXPECT_EQ(Ask("CMD_LIVE_STOP"), "") << "the local pipe's stream stops without a reply";
    // Two start requests but one start_ts: the refused one never reached the recorder. The last
    // number is the live camera, 0 here and 1 after "CMD_SET_LIVE_VIDEO:1".
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"start_ts(pipe:///tmp/ru110z_video_fifo,0)", "stop_ts(0)"}));

    EXPECT_EQ(Ask(std::string("CMD_SET_LIVE_VIDEO:1")), std::string("CMD_ACK_SET_LIVE_VIDEO"));
    EXPECT_EQ(Ask("CMD_RTP_TS_TRANS_START"), "CMD_ACK_START_TS_LIVE");
    // Unlike the pipe's stream, a running TS stream is replaced: it is stopped first, then started
    // again, and both replies arrive joined.
    EXPECT_EQ(Ask("CMD_RTP_TS_TRANS_START"), "CMD_ACK_STOP_TS_LIVECMD_ACK_START_TS_LIVE");
    EXPECT_EQ(Ask("CMD_LIVE_STOP"), "CMD_ACK_STOP_TS_LIVE");
    EXPECT_EQ(get_live_client_num(), 0);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"start_ts(rtp://127.0.0.1:20000,1)", "stop_ts(1)",
                                                         "start_ts(rtp://127.0.0.1:20000,1)", "stop_ts(1)"}));
    EXPECT_EQ(Ask("CMD_CAMERA_CHANGE"), "");
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"display_switch()"}));
}

TEST_F(LegacyCmd, VideoListNamesTheCamerasThatExist) {
    struct Case {
        std::vector<int> isp, cif;
        const char* want;
    };
    // ISP cameras come before CIF ones. A CIF entry carries its position and then its device
    // number, so device 5 in second place reads "CIF1&5&". With no camera the bare prefix is still
    // sent.
    const Case cases[] = {
        {{0}, {1}, "CMD_ACK_GET_VIDEO_LIST:ISP&0&CIF0&1&"},
        {{}, {4, 5}, "CMD_ACK_GET_VIDEO_LIST:CIF0&4&CIF1&5&"},
        {{2}, {}, "CMD_ACK_GET_VIDEO_LIST:ISP&2&"},
        {{}, {}, "CMD_ACK_GET_VIDEO_LIST:"},
    };
    for (const Case& c : cases) {
        recorder.isp = c.isp;
        recorder.cif = c.cif;
        EXPECT_EQ(run("CMD_GET_VIDEO_LIST"), c.want);
    }
}
