// The device task's handlers on the test's thread, over the card and file-manager stand-ins
// (run/card), with the camera pipeline and the player a recording stand-in and the API
// channel's events in its log ("event ID TYPE P2 P3").

#include "recorder/tasks/Device.h"

#include "fb/rkfb.h"
#include "fsmanage/fs_manage.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "pipeline_stand_in.h"
#include "recorder/device/Sound.h"
#include "recorder/tasks/TaskCommands.h"
#include "support/test_root.h"
#include "task_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {
using Log = std::vector<std::string>;

std::string event(int id, intptr_t p2 = 0, intptr_t p3 = 0) {
    return "event " + std::to_string(id) + " 2 " + std::to_string(p2) + " " + std::to_string(p3);
}

// Handlers are called directly through OnMessage, so most effects can be checked as soon as post
// returns. The three probes catch what is sent to the main, desktop and device queues; work done
// on the file manager's thread has to be waited for.
struct DeviceTest : ::testing::Test {
    TestRoot root;
    QueueProbe main_queue{TASK_KEY_MAIN};
    QueueProbe gui{TASK_KEY_GUI};
    QueueProbe own{TASK_KEY_DEVICE};
    std::unique_ptr<CDevice> dev;

    void SetUp() override {
        root.write("/mnt/sdcard/Configs/.keep", "");
        root.write("/tmp/RV_USB_STATE_MASK_DEBUG", "");
        reset_task_state();
        stand_in::reset();
        api_poweron_init(stand_in::event_callback);
        dev = std::make_unique<CDevice>(TASK_KEY_DEVICE);
        // Discards what the start-up and the constructor logged; the next two lines do the same
        // for shell commands and power events. Tests compare whole logs, so leftovers would fail
        // them.
        stand_in::take();
        take_shell_lines(root);
        test_power_events();
    }
    void TearDown() override {
        // The device goes first, while the file manager and the callback it may use still exist.
        dev.reset();
        fs_manage_deinit(0);
        release_vexmora_callback();
        api_set_poweroff_deinit(nullptr);
        CSound::get()->bufSoundRemoveAll();
    }
    void post(int command, intptr_t p0 = 0, intptr_t p1 = 0) {
        CMessage msg(command, p0, p1, 0, 0);
        // Expects 0 for unknown commands as well; a null message returns -1 and has to be passed
        // without this helper.
        EXPECT_EQ(dev->OnMessage(&msg), 0);
    }
    void set_card(void (*change)(fs_card_state*)) {
        // Reads, changes and writes back, so fields the change does not touch keep their values. A
        // failed assertion leaves this helper, not the calling test.
        fs_card_state st;
        ASSERT_EQ(fs_card_get_state(&st), 0);
        change(&st);
        ASSERT_EQ(fs_card_set_state(&st), 0);
    }
    // The channel's events only (the stand-in also logs the pipeline's calls).
    Log events() {
        Log out;
        // Taking empties the log, so pipeline calls are dropped along with it. A test that needs
        // both must use take itself.
        for (const std::string& e : stand_in::take())
            if (e.rfind("event ", 0) == 0) out.push_back(e);
        return out;
    }
};
}  // namespace

TEST_F(DeviceTest, FileEventsReachTheMainTaskAsHeapCopiesOrBecomeNotifications) {
    char path[] = "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4";
    struct Case {
        int code;
        bool with_path;
        bool to_main;
        Log events;
        bool to_gui;
    };
    const Case cases[] = {
        {FILE_NEW, true, true, {}, false},
        {FILE_END, true, true, {}, false},
        {FILE_NEW, false, true, {}, false},
        {CARD_BAD, true, false, {event(MSG_SDCORD_ERROR)}, false},
        {FS_BAD, true, false, {event(MSG_SDCORD_ERROR)}, false},
        {FS_NOSPC, true, false, {event(MSG_SDCORD_ERROR)}, false},
        {FREE_SPACE, true, false, {}, true},
        {FILE_OVERLONG, true, false, {}, false},
        {CARD_SLOW, true, false, {}, false},
        {FILE_DEL, true, false, {}, false},
        {FAKE_LAPEND, true, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        main_queue.clear();
        gui.clear();
        // The callback is static and needs no device object. New and finished files go to the main
        // task, card errors become API events and low space goes to the desktop; the last four
        // codes of the table leave no trace.
        CDevice::fsfile_event_callbak(c.code, c.with_path ? path : nullptr, nullptr);
        EXPECT_EQ(events(), c.events);
        const std::vector<Posted>& to_main = main_queue.all();
        ASSERT_EQ(to_main.size(), c.to_main ? 1u : 0u);
        if (c.to_main) {
            const Posted& p = to_main[0];
            EXPECT_EQ(p.command, CMD_NOTIFY);
            EXPECT_EQ(p.p[0], MSG_FS_NOTIFY);
            EXPECT_EQ(p.p[1], 0);
            EXPECT_EQ(p.p[3], c.code);
            // The path travels as a pointer in an integer parameter. It must be a copy, since the
            // caller's buffer may be gone when the message is read, and the receiver owns it,
            // hence the free below. Without a path the pointer is null.
            char* copy = reinterpret_cast<char*>(p.p[2]);
            if (c.with_path) {
                ASSERT_NE(copy, nullptr);
                EXPECT_NE(copy, path);
                EXPECT_STREQ(copy, path);
            } else {
                EXPECT_EQ(copy, nullptr);
            }
            free(copy);
        }
        const std::vector<int> gui_ids = gui.notify_ids();
        EXPECT_EQ(gui_ids, c.to_gui ? std::vector<int>{MSG_FREESPACE} : std::vector<int>{});
    }
}

TEST_F(DeviceTest, MountResultsAreLoggedAndReported) {
    struct Case {
        int result;
        void (*card)(fs_card_state*);
        bool firmware;
        const char* line;
        Log events;
        // Tells whether the file manager runs afterwards. An exfat card is reported as a mount
        // failure and still starts it, while a firmware image on the card leads to the update
        // event instead. A result of 0 with the card not mounted ends as an initialisation failure
        // with -1.
        bool manager_started;
    };
    auto normal = [](fs_card_state*) {};
    auto exfat = [](fs_card_state* st) { strcpy(st->fstype, "exfat"); };
    auto readonly = [](fs_card_state* st) { st->readonly = 1; };
    auto unmounted = [](fs_card_state* st) { st->mounted = 0; };
    const Case cases[] = {
        {0, normal, false, "Result: 0 SD_SUCCESS", {event(MSG_SDCORD_CHANGE, 0, 1)}, true},
        {0, exfat, false, "Result: 0 SD_SUCCESS", {event(MSG_SDCORD_MOUNT_FAIL), event(MSG_SDCORD_CHANGE, 0, 1)}, true},
        {0, normal, true, "Result: 0 SD_SUCCESS", {event(MSG_SYSTEM_UPDATE)}, false},
        {0, exfat, true, "Result: 0 SD_SUCCESS", {event(MSG_SDCORD_MOUNT_FAIL), event(MSG_SYSTEM_UPDATE)}, false},
        {0, readonly, false, "Result: 0 SD_SUCCESS", {event(MSG_SDCORD_MOUNT_RO, 0, 1)}, true},
        {0, readonly, false, "Result: 0 SD_SUCCESS", {}, true},   // read-only is told once per run
        {0, unmounted, false, "Result: 0 SD_SUCCESS", {event(MSG_FS_INITFAIL, 0, -1)}, false},
        {1, normal, false, "Result: 1 SD_NOTFIT", {}, false},
        {-1, normal, false, "Result: -1 SD_MOUNT_FAIL", {event(MSG_SDCORD_MOUNT_FAIL)}, false},
        {-2, normal, false, "Result: -2 MSG_FS_INITFAIL", {event(MSG_FS_INITFAIL, 0, -2)}, false},
        {-3, normal, false, "Result: -3 SD_FORMATTING ...", {}, false},
        {7, normal, false, "Result: 7 SD_ERROR ...", {event(MSG_SDCORD_MOUNT_FAIL)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Resets the card to its defaults, so a change from the previous case does not carry over.
        // The read-only flag in Environment does carry over, which is why the two read-only cases
        // must keep their order.
        root.write("/run/card", "");
        set_card(c.card);
        if (c.firmware) root.write("/mnt/sdcard/TELQ_3_6_KO.img", "RKFP");
        else unlink(root.path("/mnt/sdcard/TELQ_3_6_KO.img").c_str());
        // Stops the manager of the case before; otherwise it would still be ready and hide a mount
        // that started nothing.
        fs_manage_deinit(0);
        testing::internal::CaptureStdout();
        post(CMD_DEV_SDMOUNT, c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        // The prefix is part of the line for success too.
        EXPECT_NE(out.find(std::string("error: ") + c.line), std::string::npos) << out;
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(fs_storage_ready(), c.manager_started);
    }
    EXPECT_TRUE(Environment::m_FlagFormat);   // what keeps the read-only report to one
}

TEST_F(DeviceTest, ACardInsertedOrRemoved) {
    // Inserted while mounted: a successful mount, without a new mount request.
    post(CMD_DEV_SDCARD, 1);
    EXPECT_EQ(events(), Log{event(MSG_SDCORD_CHANGE, 0, 1)});
    EXPECT_TRUE(own.all().empty());

    // Inserted, not mounted: the mount runs on the manager's thread and reports to the task.
    set_card([](fs_card_state* st) { st->mounted = 0; });
    post(CMD_DEV_SDCARD, 1);
    // The result is posted from another thread, so it is waited for. No reboot may follow, because
    // a start without a card was not flagged.
    ASSERT_TRUE(own.wait_for([](const Posted& p) { return p.command == CMD_DEV_SDMOUNT && p.p[0] == 0; }));
    EXPECT_TRUE(test_power_events().empty());

    // Inserted after a start without a card, budgets never computed: a fresh boot.
    set_card([](fs_card_state* st) { st->mounted = 0; });
    SDFileNum* budgets = getRatioCalculationConfig();
    // The budgets are global, so they are saved here and put back at the end, together with the
    // flag.
    const SDFileNum kept = *budgets;
    budgets->drive = budgets->motion = budgets->timelapse = -1;
    Environment::m_FlagEmpty = true;
    own.clear();
    post(CMD_DEV_SDCARD, 1);
    EXPECT_EQ(test_power_events(), Log{"reboot"});
    *budgets = kept;
    Environment::m_FlagEmpty = false;
}

TEST_F(DeviceTest, RemovalStopsRecordingAndThePlayerAndReleasesTheManagerAlsoWhenTheUnmountFails) {
    for (bool mounted : {true, false}) {
        SCOPED_TRACE(mounted);
        root.write("/run/card", mounted ? "" : "mounted=0\n");
        // The second round has no mounted card, so the manager does not start and the unmount
        // later fails with -1. The cleanup must be the same in both rounds.
        ASSERT_EQ(fs_manage_init(0, 0), mounted ? 0 : -1);
        stand_in::set_state(2);
        testing::internal::CaptureStdout();
        post(CMD_DEV_SDCARD, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(mounted ? "Umount sd success" : "error: Umount /mnt failed. errno -1"), std::string::npos)
            << out;
        // The order counts: cache and recording stop, then the player, and only then is the card
        // reported gone. The extra parentheses keep the commas of the list from splitting the
        // macro's arguments.
        EXPECT_EQ(stand_in::take(), (Log{"stop_savecache", "stoprec", "videoplay_exit", event(MSG_SDCORD_ERROR)}));
        EXPECT_FALSE(fs_storage_ready());
        EXPECT_EQ(fs_sdcard_get_mount(), 0);
    }
}

TEST_F(DeviceTest, FormatStopsRecordingKeepsTheSettingsAndReportsItsResult) {
    root.write("/mnt/sdcard/Configs/sysenv.cfg", "settings");
    for (int factory : {0, 1}) {
        for (int exfat : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "factory " << factory << " exfat " << exfat);
            root.write("/run/card", "");
            getNandConfig()->exfatFormat = exfat;
            stand_in::set_state(2);
            EXPECT_EQ(dev->Format(0, factory != 0), 0);
            Log log = stand_in::take();
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log[0], "stoprec");
            EXPECT_EQ(log[1], event(factory ? MSG_SDCARD_FACATORYFORMAT_START : MSG_SDCARDFORMAT_START));
            EXPECT_EQ(root.read("/tmp/Configs/sysenv.cfg"), "settings");
            ASSERT_TRUE(fs_event_wait_idle(10000));
            Log rest(log.begin() + 2, log.end());
            // The format finishes on its own time, so its result may already be in the first log
            // or come later. Joining the rest of that log with the new events accepts both.
            for (const std::string& e : events()) rest.push_back(e);
            EXPECT_EQ(rest, Log{event(MSG_SDCARDFORMAT_NOTIFY, 0, 0)});
            CSound::get()->Process(1);
            // An exfat format plays no prompt.
            EXPECT_EQ(take_played_prompts(), exfat ? Log{} : Log{"08.wav"});
            root.write("/mnt/sdcard/Configs/sysenv.cfg", "settings");
        }
    }
}

TEST_F(DeviceTest, BatteryBandsKeepTheirLevelAcrossTheGapsAndTheAdapterIsReported) {
    // Around 25, 50 and 75 lie gaps (22 to 27, 47 to 52, 72 to 77) where the last level holds: 30
    // gives 2 and a following 25 keeps it. Without a level a gap takes the lower band, so 25 gives
    // 1. After 80 even 50 and 24 stay at 4. A negative percentage keeps the level, or gives 0 if
    // there is none.
    struct Case {
        std::vector<int> percents;
        std::vector<int> levels;
    };
    // Each sequence starts from "no level yet": a report above 100 gives 0.
    const Case cases[] = {
        {{101, 25}, {0, 1}},
        {{101, 30, 25}, {0, 2, 2}},
        {{101, 30, 101, 25}, {0, 2, 0, 1}},
        {{101, 0, 21, 22, 27, 28, 46, 47, 52, 53, 71, 72, 77, 78, 100}, {0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4}},
        {{101, 80, 50, 74, 24}, {0, 4, 4, 4, 4}},
        {{101, -5, 50, -5}, {0, 0, 2, 2}},
        {{101, 75, 60}, {0, 3, 3}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (int percent : c.percents) {
            post(CMD_DEV_BATTERY, percent);
            for (const std::string& e : events()) {
                int id, type, p2, p3;
                ASSERT_EQ(sscanf(e.c_str(), "event %d %d %d %d", &id, &type, &p2, &p3), 4);
                EXPECT_EQ(id, MSG_BATT_UPDATE_CAP);
                // One level is gathered per event, so a report that sent none or two would change
                // the length and fail the comparison.
                got.push_back(p3);
            }
        }
        EXPECT_EQ(got, c.levels);
    }
    post(CMD_DEV_AC, 1);
    post(CMD_DEV_AC, 0);
    EXPECT_EQ(events(), (Log{event(MSG_POWERSUPPLY, 0, 1), event(MSG_POWERSUPPLY, 0, 0)}));
}

TEST_F(DeviceTest, GpsPowerDisplayOutputAndTheFactorySoundTest) {
    const char* gps = "/sys/bus/platform/drivers/vexmora/vexmora.21/gps";
    dev->Gps(true);
    EXPECT_EQ(root.read(gps), "on\n");
    dev->Gps(false);
    EXPECT_EQ(root.read(gps), "off\n");

    struct Display {
        int status, interface, device;
    };
    for (const Display& d : {Display{1, 102, 1}, Display{0, 102, 0}, Display{1, 103, 3}, Display{0, 103, 0}}) {
        // Starts from a value no case expects, so a handler that did nothing would be noticed.
        rk_fb_set_out_device(2);
        post(CMD_DEV_DISPLAY, d.status, d.interface);
        rkfb_host_state st;
        rk_fb_host_state_get(&st);
        EXPECT_EQ(st.out_device, d.device) << d.status << " " << d.interface;
    }
    take_shell_lines(root);
    post(CMD_DEV_RECORD_SAMPLE);
    post(CMD_DEV_SOUND_TEST);
    post(CMD_DEV_PLAY_SAMPLE);
    // Recording a sample and the sound test run the same two-second capture; playing the sample
    // runs no command.
    EXPECT_EQ(take_shell_lines(root), (Log{"tinycap /tmp/sample.wav -r 16000 -t 2", "tinycap /tmp/sample.wav -r 16000 -t 2"}));
    CSound::get()->Process(1);
    EXPECT_EQ(take_played_prompts(), (Log{"sample.wav", "00.wav"}));
}

TEST_F(DeviceTest, TheQueuedCardCheckAsksTheManagerAndBadInputIsIgnored) {
    std::atomic<bool> back{false};
    // QMessage blocks until its command is handled, so it needs a thread of its own while this one
    // plays the task by calling OnWork. Called from here, it would wait for its time-out.
    std::thread caller([&] {
        dev->QMessage(CMD_DEV_SDCARD, 0);   // the parameter does not count
        back = true;
    });
    while (!back) dev->OnWork();
    caller.join();
    // As a direct message, 0 means the card was removed. The queued check asks the manager
    // instead, finds the card mounted and starts the storage.
    EXPECT_EQ(events(), Log{event(MSG_SDCORD_CHANGE, 0, 1)});
    EXPECT_TRUE(fs_storage_ready());

    EXPECT_EQ(dev->OnMessage(nullptr), -1);
    post(0x2301077, 1);
    post(CMD_DEV_WIFI, 1);
    post(CMD_DEV_VOLTAGE, 1);
    post(CMD_DEV_USB, 1);
    // Takes the whole log, so a pipeline call would fail this as well as an event.
    EXPECT_TRUE(stand_in::take().empty());
}
