// The main task's handlers on the test's thread, with its encoder-control task running where
// a request must be taken, over the card and file-manager stand-ins; the camera pipeline and
// the player are a recording stand-in, the sound-file player a recorder of prompt names.

#include "recorder/tasks/MainTask.h"

#include "board/clock.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_manage.h"
#include "pipeline_stand_in.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/Endecoder.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {
using Log = std::vector<std::string>;

// Attribute switched with the operation: "on" for drive and "off" for park.
const char* kGps = "/sys/bus/platform/drivers/vexmora/vexmora.21/gps";

// The display hook is a lambda without captures, so it hands its window count to the test through
// this variable.
std::atomic<int> g_Windows{0};

struct MainTaskTest : ::testing::Test {
    TestRoot root;
    QueueProbe main_queue{TASK_KEY_MAIN};
    QueueProbe gui{TASK_KEY_GUI};
    std::unique_ptr<CMainTask> main;

    // The order matters: the sandbox files, the reset state and the display hook must be in place
    // before the task is created, because its constructor already opens the preview windows.
    void SetUp() override {
        root.write("/mnt/sdcard/Configs/.keep", "");
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        reset_task_state();
        stand_in::reset();
        g_Windows = 0;
        camera_hooks hooks = {};
        hooks.set_display_window = [](display_window*, int count, bool*) { g_Windows = count; };
        camera_hooks_install(&hooks);
        main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
        // From here to the end, whatever creating the task logged is thrown away, so that a test
        // sees the traces of its own calls alone. Each of these calls returns the lines gathered
        // so far and empties its log.
        stand_in::take();
        take_shell_lines(root);
        take_event_log(root);
        test_power_events();
    }
    // The task goes first, while the file manager and the hooks are still there. The clock is
    // reset last, for tests that ran it faster.
    void TearDown() override {
        main.reset();
        fs_manage_deinit(0);
        camera_hooks_install(nullptr);
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
        CSound::get()->bufSoundRemoveAll();
        board_clock_reset(1);
    }
    // Asked for anew on each call instead of being kept, since several tests replace the main task
    // and with it the encoder-control task it owns.
    CEndecoder* encoder() { return CMainTask::GetEncoder(); }
    // A failed ASSERT ends just this helper, not the test that called it.
    void start_encoder() { ASSERT_EQ(encoder()->Start(0, 0), 0); }
    // Handles the command at once on the calling thread rather than through the queue, so the
    // results of the handler itself can be checked on the next line. It expects 0, which holds for
    // unknown commands as well.
    void post(int command, intptr_t p0 = 0, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0) {
        CMessage msg(command, p0, p1, p2, p3);
        EXPECT_EQ(main->OnMessage(&msg), 0);
    }
    // Waits for the encoder-control task to make the operation final.
    bool wait_oper(int oper) {
        // Measured on the host's clock, so a scaled board clock does not shorten the wait. Ten
        // seconds is a limit for failure; a normal run leaves the loop as soon as the operation
        // changes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Environment::GetOper() != oper) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // For prompts that handlers merely queue: Process(1) has to play them before the recorder
    // knows their names. The power-off sequence plays its own, so those tests ask the recorder
    // directly.
    Log prompts() {
        CSound::get()->Process(1);
        return take_played_prompts();
    }
};
}  // namespace

TEST_F(MainTaskTest, CreationInstallsTheChannelAndThePreviewAndInitChecksTheCard) {
    // The count came through the hook while SetUp created the task; no test call is involved.
    EXPECT_EQ(g_Windows, 5);
    EXPECT_NE(CMainTask::GetEncoder(), nullptr);
    for (bool card : {true, false}) {
        SCOPED_TRACE(card);
        // An empty file stands for a card in the slot, "present=0" for an empty slot.
        root.write("/run/card", card ? "" : "present=0\n");
        // The right side is evaluated first, so the new task is created before the old one is
        // destroyed. Clearing the queues and the event log afterwards removes what either of them
        // left.
        main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
        main_queue.clear();
        gui.clear();
        take_event_log(root);
        ASSERT_EQ(main->OnInit(), 0);
        EXPECT_EQ(Environment::GetOper(), SS_OPER_NONE);
        // With a card the device task checks it and reports the ready card; without one the
        // main task tells itself and the GUI that there is none.
        ASSERT_TRUE(main_queue.wait_notify(MSG_SDCORD_CHANGE));
        // A notification carries its id, its type and then two values; the second value here is 1
        // for a ready card and 0 for none.
        EXPECT_EQ(main_queue.all().back().p[3], card ? 1 : 0);
        ASSERT_TRUE(gui.wait_notify(MSG_SDCORD_CHANGE));
        // The mode line and the start prompt belong to a ready card; without one OnInit leaves
        // neither.
        EXPECT_EQ(take_event_log(root), card ? Log{"MODE SS"} : Log{});
        EXPECT_EQ(prompts(), card ? Log{"00.wav"} : Log{});
        // Ends what OnInit started before the next round replaces the task.
        main->OnExit();
    }
}

// The type decides who hears of an event: a local one goes to the main task, a broadcast to the
// main task and the GUI, and the Wi-Fi one to neither. Hence two messages in one queue and one in
// the other for three events sent.
TEST_F(MainTaskTest, ChannelEventsReachTheMainTaskAndBroadcastsTheGuiToo) {
    api_send_msg(MSG_VIDEO_STOP, TYPE_LOCAL, 5, 6);
    api_send_msg(MSG_BATT_LOW, TYPE_BROADCAST, 7, 8);
    api_send_msg(MSG_GPS_INFO, TYPE_WIFI, 9, 10);
    ASSERT_TRUE(gui.wait_notify(MSG_BATT_LOW));
    const std::vector<Posted>& to_main = main_queue.all();
    ASSERT_EQ(to_main.size(), 2u);
    // Id, type and both values must arrive unchanged and in this order, as the handler picks them
    // by position.
    EXPECT_EQ((std::vector<intptr_t>(to_main[0].p, to_main[0].p + 4)), (std::vector<intptr_t>{MSG_VIDEO_STOP, TYPE_LOCAL, 5, 6}));
    EXPECT_EQ((std::vector<intptr_t>(to_main[1].p, to_main[1].p + 4)), (std::vector<intptr_t>{MSG_BATT_LOW, TYPE_BROADCAST, 7, 8}));
    const std::vector<Posted>& to_gui = gui.all();
    ASSERT_EQ(to_gui.size(), 1u);
    EXPECT_EQ(to_gui[0].p[2], 7);
    EXPECT_EQ(to_gui[0].p[3], 8);
}

TEST_F(MainTaskTest, CommandsAndEventsAreDispatched) {
    // The one message that is refused: without it there is no command to read, so the result is -1
    // where even an unknown command returns 0.
    EXPECT_EQ(main->OnMessage(nullptr), -1);
    post(0x2200077);
    post(CMD_NOTIFY, 200, TYPE_BROADCAST, 1, 2);   // an unknown event
    post(CMD_TAKEPHOTO);
    // The log holds the photo alone, which also shows that the unknown command and the unknown
    // event before it did not touch the camera.
    EXPECT_EQ(stand_in::take(), Log{"takephoto 1"});

    // Every power-off reason reaches the sequence, those without an action too.
    for (int reason : {0, 9}) {
        // A new task for each reason, so that the second sequence does not run on a task that has
        // already been through a power-off.
        main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
        post(CMD_POWEROFF, reason);
        EXPECT_EQ(getSysStatus()->powerOff, reason);
        EXPECT_EQ(take_played_prompts(), Log{"03.wav"});
    }

    // A format result restores the settings only when it succeeded; both end in a reboot.
    for (int result : {0, -1}) {
        SCOPED_TRACE(result);
        main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
        // The saved copy lies in /tmp and the one on the card is removed, so the file can be on
        // the card again only if the handler copied it back: "saved" for result 0, nothing for -1.
        root.write("/tmp/Configs/sysenv.cfg", "saved");
        unlink(root.path("/mnt/sdcard/Configs/sysenv.cfg").c_str());
        post(CMD_NOTIFY, MSG_SDCARDFORMAT_NOTIFY, TYPE_BROADCAST, result, 0);
        EXPECT_EQ(root.read("/mnt/sdcard/Configs/sysenv.cfg"), result == 0 ? "saved" : "");
        EXPECT_EQ(test_power_events(), Log{"reboot"});
        EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_REBOOT);
        EXPECT_EQ(take_played_prompts(), Log{"03.wav"});
    }

    // The card error is announced by a prompt, except with the exFAT setting on, which keeps it
    // silent.
    for (int exfat : {0, 1}) {
        getNandConfig()->exfatFormat = exfat;
        post(CMD_NOTIFY, MSG_SDCORD_ERROR, TYPE_BROADCAST, 0, 0);
        EXPECT_EQ(prompts(), exfat ? Log{} : Log{"10.wav"});
    }
    getNandConfig()->exfatFormat = 0;

    // Sets a mode other than none first, since otherwise the change made by the stop event could
    // not be seen.
    Environment::SetMode(ENV_MODE_NORMAL);
    post(CMD_NOTIFY, MSG_VIDEO_STOP, TYPE_BROADCAST, 0, 0);
    EXPECT_EQ(Environment::GetMode(), ENV_MODE_NONE);
}

// The handler requests the transition and the running encoder-control task makes it final, so both
// are needed here. The drive prompt has several conditions that silence it; the park prompt has
// none in this table.
TEST_F(MainTaskTest, VideoStartChoosesDriveOrParkByTheIgnitionWithItsPrompt) {
    start_encoder();
    struct Case {
        int acc, exfat;
        bool flag_format, desktop_format;
        int events, motions, thermal;
        int oper;
        Log prompts;
    };
    // With the ignition off, 05.wav plays even with all the other values set. With it on, 04.wav
    // is held back by exFAT, by either format flag and by an event or motion count above zero. The
    // thermal mode lifts the hold of the counts (1, 2, 1 plays) but not that of exFAT.
    const Case cases[] = {
        {0, 0, false, false, 0, 0, 0, SS_OPER_PARK, {"05.wav"}},
        {0, 1, true, true, 3, 3, 1, SS_OPER_PARK, {"05.wav"}},
        {1, 0, false, false, 0, 0, 0, SS_OPER_DRIVE, {"04.wav"}},
        {1, 1, false, false, 0, 0, 0, SS_OPER_DRIVE, {}},
        {1, 0, true, false, 0, 0, 0, SS_OPER_DRIVE, {}},
        {1, 0, false, true, 0, 0, 0, SS_OPER_DRIVE, {}},
        {1, 0, false, false, 1, 0, 0, SS_OPER_DRIVE, {}},
        {1, 0, false, false, 0, 2, 0, SS_OPER_DRIVE, {}},
        {1, 0, false, false, 1, 2, 1, SS_OPER_DRIVE, {"04.wav"}},
        {1, 1, false, false, 1, 2, 1, SS_OPER_DRIVE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.acc << c.exfat << c.flag_format << c.desktop_format << c.events
                                        << c.motions << c.thermal);
        getSysStatus()->systemACC = c.acc;
        getNandConfig()->exfatFormat = c.exfat;
        Environment::m_FlagFormat = c.flag_format;
        Environment::m_bool_desktop_sd_format = c.desktop_format;
        Environment::m_event_count = c.events;
        Environment::m_motion_count = c.motions;
        Environment::m_ThermalLCDMode = c.thermal;
        // Set beforehand so that the handler's clearing of it can be seen.
        Environment::g_pwk_touch = true;
        // Two rows in succession often end in the same operation; without this reset wait_oper()
        // would be satisfied by the previous row's result.
        Environment::SetOper(SS_OPER_NONE);
        gui.clear();
        main->OnProcess(MSG_VIDEO_START, TYPE_BROADCAST, 0, 0);
        EXPECT_FALSE(Environment::g_pwk_touch);
        ASSERT_TRUE(wait_oper(c.oper));
        // The comparison includes the order: for park the GUI hears that parking is coming before
        // it hears of the changed operation.
        const std::vector<int> want_gui = c.acc ? std::vector<int>{MSG_OPER_CHANGED}
                                                : std::vector<int>{MSG_TOPARK_READY, MSG_OPER_CHANGED};
        EXPECT_EQ(gui.notify_ids(), want_gui);
        EXPECT_EQ(root.read(kGps), c.acc ? "on\n" : "off\n");
        EXPECT_EQ(prompts(), c.prompts);
    }
}

// Posts each operation request and checks the GPS switch, the GUI and the operation it settles in.
// Requests for the menu or for none leave GPS alone, and the unknown 0x20 changes nothing yet is
// still reported to the GUI.
TEST_F(MainTaskTest, OperRequestsSetTheTransitionAndTellTheGuiAfterEveryRequest) {
    start_encoder();
    struct Case {
        int request;
        const char* gps;   // "" unchanged
        // A negative value means the request is unknown and the operation must stay as it was.
        int final_oper;
    };
    const Case cases[] = {
        {SS_OPER_TODRIVE, "on", SS_OPER_DRIVE},
        {SS_OPER_TOPARK, "off", SS_OPER_PARK},
        {SS_OPER_TOMENU, "", SS_OPER_MENU},
        {SS_OPER_NONE, "", SS_OPER_NONE},
        {0x20, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // A text that no request writes, so an attribute left alone can be told from one written
        // again with the same value.
        root.write(kGps, "unset\n");
        // Likewise a value that none of the requests leads to; the last row must still find it.
        Environment::SetOper(0x42);
        gui.clear();
        post(CMD_OPER_CHANGE, c.request);
        EXPECT_EQ(gui.notify_ids(), std::vector<int>{MSG_OPER_CHANGED});
        EXPECT_EQ(root.read(kGps), *c.gps ? std::string(c.gps) + "\n" : "unset\n");
        if (c.final_oper >= 0) {
            EXPECT_TRUE(wait_oper(c.final_oper));
        } else {
            EXPECT_EQ(Environment::GetOper(), 0x42);
        }
    }
}

// Checks who is told of a camera change and when it is logged. With a probe on the encoder's queue
// in place of the running task, the forwarded messages stay there to be inspected.
TEST_F(MainTaskTest, CameraChangesGoToTheEncoderAndTheGuiOutsideTheMenu) {
    QueueProbe enc_queue(TASK_KEY_ENDECODER);   // the encoder-control task is not started here
    struct Case {
        int stable_oper;
        bool adas_special;
        int secret, status, type;
        Log event_log;
        bool passed_on;
    };
    // A log line needs type 4 and dbgLogSecret, and reads RCON for status 1 and RCOF for 0. The
    // two refusals differ: in the menu the change is dropped before it is logged, in the special
    // driver-assistance mode it is logged first and then not passed on.
    const Case cases[] = {
        {SS_OPER_DRIVE, false, 0, 1, 4, {}, true},
        {SS_OPER_PARK, false, 1, 1, 4, {"REAR-CAMERA RCON"}, true},
        {SS_OPER_DRIVE, false, 1, 0, 4, {"REAR-CAMERA RCOF"}, true},
        {SS_OPER_DRIVE, false, 1, 1, 5, {}, true},
        {SS_OPER_MENU, false, 1, 1, 4, {}, false},
        {SS_OPER_DRIVE, true, 1, 0, 4, {"REAR-CAMERA RCOF"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stable_oper << c.adas_special << c.secret << c.status << c.type);
        Environment::SetSysOper(c.stable_oper);
        Environment::m_boolAdasSpecialMode = c.adas_special;
        getSysStatus()->dbgLogSecret = c.secret;
        enc_queue.clear();
        gui.clear();
        post(CMD_CAMCHANGED, c.status, c.type);
        EXPECT_EQ(take_event_log(root), c.event_log);
        const std::vector<Posted>& to_enc = enc_queue.all();
        const std::vector<Posted>& to_gui = gui.all();
        ASSERT_EQ(to_enc.size(), c.passed_on ? 1u : 0u);
        ASSERT_EQ(to_gui.size(), c.passed_on ? 1u : 0u);
        // Nothing was sent for these rows, so there is no first message to look into below.
        if (!c.passed_on) continue;
        // The same two values travel in different places: the encoder gets status and type as
        // parameters 0 and 1, the GUI as 2 and 3 behind the event id.
        EXPECT_EQ(to_enc[0].command, CMD_ENCORD_CAMCHANGED);
        EXPECT_EQ(to_enc[0].p[0], c.status);
        EXPECT_EQ(to_enc[0].p[1], c.type);
        EXPECT_EQ(to_gui[0].command, CMD_CAMCHANGED);
        EXPECT_EQ((std::vector<intptr_t>(to_gui[0].p, to_gui[0].p + 4)),
                  (std::vector<intptr_t>{MSG_CAMCHANGED, 0, c.status, c.type}));
    }
}

// Sends file notifications through the dispatcher for each folder, code and stable operation
// listed. New files set the recording mode by their folder, and those of events and motion made
// while parked are counted as well.
TEST_F(MainTaskTest, FileNotificationsFollowTheModeCountParkingFilesAndFreeEveryPath) {
    const std::string drive = "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4";
    const std::string event = "/mnt/sdcard/Event/20240305-140709_EVT_D2R.mp4";
    const std::string motion = "/mnt/sdcard/Motion/20240305-140709_MOT_D2R.mp4";
    const std::string manual = "/mnt/sdcard/Camcoder/20240305-140709_CAM_D2R.mp4";
    const std::string keep = "/mnt/sdcard/Keep/20240305-140709_KEP_D2R.mp4";
    const std::string lapse = "/mnt/sdcard/Timelapse/20240305-140709_LAP_D2R.mp4";
    struct Case {
        std::string path;   // "" null
        int code, stable_oper, timelapse, secret;
        // The mode expected afterwards, with -1 for a row that must leave it alone.
        int mode;           // after; -1 unchanged
        int events, motions;
        bool notified;
        Log event_log;
    };
    // An event file counts in park (events 1) but not in drive (0), and "Event/x" sets the mode
    // without counting. An unknown folder changes nothing and is not reported. FAKE_LAPNEW
    // switches to parking mode even with a null path, and without telling the GUI.
    const Case cases[] = {
        {drive, FILE_NEW, SS_OPER_DRIVE, 0, 0, ENV_MODE_NORMAL, 0, 0, true, {}},
        {event, FILE_NEW, SS_OPER_DRIVE, 0, 1, ENV_MODE_EVENT, 0, 0, true, {"NEW " + event}},
        {event, FILE_NEW, SS_OPER_PARK, 0, 0, ENV_MODE_EVENT, 1, 0, true, {}},
        {motion, FILE_NEW, SS_OPER_PARK, 0, 0, ENV_MODE_MOTION, 0, 1, true, {}},
        {lapse, FILE_NEW, SS_OPER_PARK, 0, 0, ENV_MODE_PARK, 0, 0, true, {}},
        {lapse, FILE_NEW, SS_OPER_PARK, 1, 0, ENV_MODE_PARK, 0, 0, true, {}},
        {manual, FILE_NEW, SS_OPER_DRIVE, 0, 0, ENV_MODE_MANUAL, 0, 0, true, {}},
        {keep, FILE_NEW, SS_OPER_DRIVE, 0, 0, -1, 0, 0, true, {}},
        {"/mnt/sdcard/Event/x", FILE_NEW, SS_OPER_PARK, 0, 0, ENV_MODE_EVENT, 0, 0, true, {}},
        {"/mnt/sdcard/Other/a.mp4", FILE_NEW, SS_OPER_PARK, 0, 0, -1, 0, 0, false, {}},
        {"", FILE_NEW, SS_OPER_PARK, 0, 1, -1, 0, 0, false, {}},
        {event, FILE_END, SS_OPER_PARK, 0, 1, -1, 0, 0, false, {"END " + event}},
        {"/mnt/sdcard/Other/a.mp4", FILE_END, SS_OPER_PARK, 0, 1, -1, 0, 0, false, {}},
        {"", FILE_END, SS_OPER_PARK, 0, 1, -1, 0, 0, false, {}},
        {drive, FILE_DEL, SS_OPER_DRIVE, 0, 1, -1, 0, 0, false, {}},
        {drive, FILE_FULL, SS_OPER_DRIVE, 0, 1, -1, 0, 0, false, {}},
        {"", CARD_BAD, SS_OPER_DRIVE, 0, 1, -1, 0, 0, false, {}},
        {lapse, FAKE_LAPNEW, SS_OPER_PARK, 0, 1, ENV_MODE_PARK, 0, 0, false, {}},
        {"", FAKE_LAPNEW, SS_OPER_PARK, 0, 1, ENV_MODE_PARK, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " code " << c.code << " oper " << c.stable_oper);
        Environment::SetSysOper(c.stable_oper);
        Environment::SetOper(c.stable_oper);
        // No new file in the table leads to this mode, so finding it afterwards proves that the
        // handler left the mode alone.
        Environment::SetMode(ENV_MODE_TOEVT);
        Environment::m_event_count = 0;
        Environment::m_motion_count = 0;
        getNandConfig()->parkTimelapse = c.timelapse;
        getSysStatus()->dbgLogSecret = c.secret;
        // Read before the notification is handled, because the GUI must be told the status from
        // before the file, not the one that results from it.
        const int before = Environment::GetStatus();
        gui.clear();
        // A heap copy, as every sender hands it over; ASan and LSan see a lost or second free.
        char* path = c.path.empty() ? nullptr : strdup(c.path.c_str());
        // The pointer travels as an integer parameter and its ownership goes with it: the handler
        // frees it for each code, also those it otherwise ignores. The test must not touch path
        // after this call.
        post(CMD_NOTIFY, MSG_FS_NOTIFY, TYPE_BROADCAST, reinterpret_cast<intptr_t>(path), c.code);
        EXPECT_EQ(Environment::GetMode(), c.mode < 0 ? ENV_MODE_TOEVT : c.mode);
        EXPECT_EQ(Environment::m_event_count, c.events);
        EXPECT_EQ(Environment::m_motion_count, c.motions);
        const std::vector<Posted>& to_gui = gui.all();
        ASSERT_EQ(to_gui.size(), c.notified ? 1u : 0u);
        if (c.notified) {
            EXPECT_EQ((std::vector<intptr_t>(to_gui[0].p, to_gui[0].p + 4)),
                      (std::vector<intptr_t>{MSG_MODENOTIFY, 0, before, 0}));
        }
        EXPECT_EQ(take_event_log(root), c.event_log);
    }
}

// While m_FlagHighColli is set, a new event file is remembered both as the high collision and as
// the current file. With the second-collision flag set instead, the next event file replaces
// neither, so the first one stays in all the fields checked.
TEST_F(MainTaskTest, TheHighCollisionAndCurrentFileFollowTheirFlags) {
    const std::string first = "/mnt/sdcard/Event/20240305-140709_EVT_D2R.mp4";
    const std::string second = "/mnt/sdcard/Event/20240305-140719_EVT_D2R.mp4";
    Environment::m_FlagHighColli = true;
    // The copy made by strdup belongs to the handler from here on, just as with a posted
    // notification.
    main->OnFileNotify(strdup(first.c_str()), FILE_NEW);
    EXPECT_EQ(std::string(Environment::m_HighColliFilePath.Get().GetBuffer(-1)), first);
    EXPECT_EQ(std::string(Environment::m_HighColliFileName.Get().GetBuffer(-1)), "20240305-140709_EVT_D2R.mp4");
    EXPECT_EQ(std::string(Environment::g_NowFileFullPath.Get().GetBuffer(-1)), first);
    Environment::m_FlagHighColli = false;
    Environment::g_FlagHighSecondColli = true;
    main->OnFileNotify(strdup(second.c_str()), FILE_NEW);
    // The second file must have left no trace: the remembered collision and the current file both
    // still name the first.
    EXPECT_EQ(std::string(Environment::m_HighColliFilePath.Get().GetBuffer(-1)), first);
    EXPECT_EQ(std::string(Environment::g_NowFileFullPath.Get().GetBuffer(-1)), first);
    EXPECT_EQ(std::string(Environment::g_NowFileName.Get().GetBuffer(-1)), "20240305-140709_EVT_D2R.mp4");
}

// Runs the whole power-off sequence once per row and checks what it leaves: LEDs off, file manager
// released, the writes to the power controller, the prompts and finally the event that ends the
// run.
TEST_F(MainTaskTest, EveryPowerOffReasonPreparesTheBoardThenEndsTheSystem) {
    board_clock_reset(20);   // the 2 s and 3 s of the power controller pass in 100 and 150 ms
    const std::string kJack = "echo 1 > /sys/rk816/jack";
    const std::string kTimed = "echo 0 > /sys/rk816/tshutdown";
    struct Case {
        int reason, exfat;
        // The commands to the power controller in their order; reason 1 writes the jack before the
        // timed switch-off.
        Log board;
        Log prompts;
        Log power;   // what ends the run
    };
    // Reasons 1, 2, 3, 6 and 8 arm the timed switch-off and so end in two power-offs, the
    // controller's and the timed one. Reasons 4 and 7 reboot, while 0, 5 and 9 end nothing. The
    // exFAT setting silences 03.wav but not the 12.wav of reason 6, and reason 7 has no prompt at
    // all.
    const Case cases[] = {
        {0, 0, {}, {"03.wav"}, {}},
        {1, 0, {kJack, kTimed}, {"03.wav"}, {"poweroff", "poweroff"}},
        {2, 0, {kTimed}, {"03.wav"}, {"poweroff", "poweroff"}},
        {2, 1, {kTimed}, {}, {"poweroff", "poweroff"}},
        {3, 0, {kTimed}, {"03.wav"}, {"poweroff", "poweroff"}},
        {4, 0, {}, {"03.wav"}, {"reboot"}},
        {5, 0, {}, {"03.wav"}, {}},
        {6, 0, {kTimed}, {"12.wav", "03.wav"}, {"poweroff", "poweroff"}},
        {6, 1, {kTimed}, {"12.wav"}, {"poweroff", "poweroff"}},
        {7, 0, {}, {}, {"reboot"}},
        {8, 0, {kTimed}, {"03.wav"}, {"poweroff", "poweroff"}},
        {9, 0, {}, {"03.wav"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reason " << c.reason << " exfat " << c.exfat);
        main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
        // The file manager has to be running, or its release could not be observed further down.
        ASSERT_EQ(fs_manage_init(0, 0), 0);
        // The LEDs are set blinking first, so that "none" afterwards is the work of the power-off
        // and not the state they started in.
        for (const char* led : {"indicator", "adas", "wifi"})
            root.write(("/sys/class/leds/vexmora," + std::string(led) + "/trigger").c_str(), "timer\n");
        getNandConfig()->exfatFormat = c.exfat;
        Environment::g_shutdownLeds = false;
        take_shell_lines(root);
        testing::internal::CaptureStdout();
        EXPECT_EQ(main->OnPowerOff(c.reason), 0);
        // Pushes out what stdio may still hold, so that the text is part of the capture read next.
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(getSysStatus()->powerOff, c.reason);
        EXPECT_TRUE(Environment::g_shutdownLeds);
        for (const char* led : {"indicator", "adas", "wifi"})
            EXPECT_EQ(root.read(("/sys/class/leds/vexmora," + std::string(led) + "/trigger").c_str()), "none\n") << led;
        // The log also holds other commands, such as the LED writes, so only the lines for the
        // power controller are kept.
        Log board;
        for (const std::string& line : take_shell_lines(root))
            if (line.find("/sys/rk816/") != std::string::npos) board.push_back(line);
        EXPECT_EQ(board, c.board);
        EXPECT_EQ(take_played_prompts(), c.prompts);
        EXPECT_FALSE(fs_storage_ready()) << "the manager is released";
        EXPECT_NE(out.find("reason: " + std::to_string(c.reason)), std::string::npos) << out;
        EXPECT_EQ(out.find("recover mode start!!!") != std::string::npos, c.reason == 5) << out;
        // The controller's switch-off comes 2 s after SystemQuit, the timed one 3 s after its write.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The two switch-offs come at different moments and each call hands over just the events
        // since the last one, so they are gathered until enough have arrived or five seconds have
        // passed. A row that expects none does not wait.
        Log power;
        while (power.size() < c.power.size() && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& p : test_power_events()) power.push_back(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(power, c.power);
    }
    getNandConfig()->exfatFormat = 0;
}

// Holds a first power-off in the middle of its prompt and sends a second one meanwhile, which must
// return without a trace. Afterwards it checks that later power-offs release the file manager only
// when there is a newly reported one to release.
TEST_F(MainTaskTest, OnePowerOffAtATimeAndALaterOneReleasesNothingTwice) {
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, go = false;
    // Stops the first power-off at its prompt: it reports being inside and then waits for go. The
    // wait gives up the mutex, so the test's thread can take it to look at inside and to set go.
    set_prompt_hook([&](const std::string&) {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
    });
    std::thread first([&] { main->OnPowerOff(SYSTEM_QUIT_REASON_NONE); });
    {
        std::unique_lock<std::mutex> lock(m);
        // Without this wait the second power-off could come before the first and be the one that
        // runs.
        cv.wait(lock, [&] { return inside; });
    }
    // Drops what the first sequence has written so far, so that any line found below would come
    // from the second.
    take_shell_lines(root);
    EXPECT_EQ(main->OnPowerOff(SYSTEM_QUIT_REASON_SHUTDOWN), 0);   // returns at once
    // The reason on record is still that of the first, which shows that the second was turned away
    // before it stored its own.
    EXPECT_EQ(getSysStatus()->powerOff, SYSTEM_QUIT_REASON_NONE);
    EXPECT_TRUE(take_shell_lines(root).empty());
    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
        cv.notify_all();
    }
    first.join();
    // The hook refers to local variables of this test, so it must not stay installed beyond it.
    set_prompt_hook(nullptr);
    EXPECT_FALSE(fs_storage_ready());

    // A power-off after the first returned runs again, but the manager started since without
    // the device task's report is not the one it released: it is left alone.
    ASSERT_EQ(fs_manage_init(0, 0), 0);
    main->OnPowerOff(9);
    EXPECT_EQ(getSysStatus()->powerOff, 9);
    EXPECT_TRUE(fs_storage_ready());
    // Once the device task reports a started manager, the next power-off releases it.
    Environment::SetOper(SS_OPER_DRIVE);
    // This is the report that makes the manager known to the task. The drive operation set just
    // before keeps the ready card from starting a recording as well.
    main->OnSdcardChanged(1);
    main->OnPowerOff(0);
    EXPECT_FALSE(fs_storage_ready());
    // Empties the recorder, so that the prompts of these power-offs do not turn up in a later
    // test.
    take_played_prompts();
}

// A ready card starts the recording only while no operation is set. The probe on the encoder's
// queue catches the start command, so nothing is really recorded.
TEST_F(MainTaskTest, AReadyCardStartsRecordingOnceSettledAndOnlyBeforeAnyOperation) {
    QueueProbe enc_queue(TASK_KEY_ENDECODER);
    // Counts the start commands since the previous call and then clears the queue, so that each
    // check below covers just the card change before it.
    auto starts = [&] {
        int n = 0;
        for (const Posted& p : enc_queue.all()) n += p.command == CMD_ENCORD_START;
        enc_queue.clear();
        return n;
    };
    Environment::SetOper(SS_OPER_DRIVE);
    main->OnSdcardChanged(1);
    EXPECT_EQ(starts(), 0);
    // A transition still under way counts as an operation too, so here the card starts nothing
    // either.
    Environment::SetOper(SS_OPER_TOPARK);
    main->OnSdcardChanged(1);
    EXPECT_EQ(starts(), 0);
    Environment::SetOper(SS_OPER_NONE);
    main->OnSdcardChanged(1);
    EXPECT_EQ(starts(), 1);

    // A format pending at the first ready card keeps this handler from starting, all run long.
    main = std::make_unique<CMainTask>(TASK_KEY_MAIN);
    getNandConfig()->flagFormat = 1;
    saveNandConfig();   // the handler reloads the settings first
    main->OnSdcardChanged(1);
    EXPECT_EQ(starts(), 0);
    getNandConfig()->flagFormat = 0;
    saveNandConfig();
    // The setting is clear by now, yet nothing starts: the task decided at its first ready card
    // and keeps to that, so the recording needs a new task.
    main->OnSdcardChanged(1);
    EXPECT_EQ(starts(), 0);
}
