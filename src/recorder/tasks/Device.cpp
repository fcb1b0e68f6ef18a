/*
 * Turns hardware and file-manager events into storage actions and notifications. Work arrives in
 * two ways: OnMessage dispatches messages, and OnWork takes one entry a round from m_Queue; a card
 * event from either ends in OnSDCardChanged. Mounting runs in two halves: OnSDCardChanged starts
 * it, sdcard_mount_callback posts the result back as CMD_DEV_SDMOUNT, and OnSDCardMountChanged
 * then either announces a firmware update or starts the file manager.
 */
#include "recorder/tasks/Device.h"

#include "board/shell.h"
#include "fb/rkfb.h"
#include "framework/board/board_services.h"
#include "framework/card/firmware.h"
#include "framework/card/sdcard.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "fsmanage/fs_manage.h"
#include "media/audio/sound_player/audioplay.h"
#include "media/storage/storage.h"
#include "recorder/api/api_facade.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/device/Gps.h"
#include "recorder/device/Gsensor.h"
#include "recorder/device/Monitor.h"
#include "recorder/device/Sound.h"
#include "recorder/device/UEventNotifier.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kPath = "vexmora/tasks/Device";
constexpr const char* kGpsPower = "/sys/bus/platform/drivers/vexmora/vexmora.21/gps";
constexpr const char* kSampleCommand = "tinycap /tmp/sample.wav -r 16000 -t 2";
constexpr const char* kSample = "/tmp/sample.wav";
constexpr int kCommandSize = 128;
constexpr int kFirmwarePathSize = 64;
constexpr int kPowerKeyHoldMs = 3000;
constexpr int kInterfaceHdmi = 102;
constexpr int kInterfaceCvbs = 103;
constexpr int kSupplyBattery = 0;
constexpr int kSupplyAc = 1;
constexpr int kPlaySampleLevel = 4;

// Every notification of this task goes to the main task and the GUI alike.
void notify(int id, intptr_t msg0 = 0, intptr_t msg1 = 0) { api_send_msg(id, TYPE_BROADCAST, msg0, msg1); }

int param(const CMessage* msg, int index) { return static_cast<int>(msg->GetParameter(index)); }

// The words of the mount results' log lines.
const char* mount_word(int result) {
    switch (result) {
    case FS_MOUNT_OK: return "SD_SUCCESS";
    case FS_MOUNT_NOTFIT: return "SD_NOTFIT";
    case FS_MOUNT_FAIL: return "SD_MOUNT_FAIL";
    case -2: return "MSG_FS_INITFAIL";
    case FS_MOUNT_FORMATTING: return "SD_FORMATTING ...";
    default: return "SD_ERROR ...";
    }
}

// The card had been missing at start (the budgets were never computed): a card inserted now
// gets the whole start of a fresh boot.
bool card_needs_a_reboot() {
    // All three budgets must be -1 and m_FlagEmpty set; a single budget with another value leads
    // to a normal mount.
    const SDFileNum* budgets = getRatioCalculationConfig();
    return budgets->drive == -1 && budgets->motion == -1 && budgets->timelapse == -1 && Environment::m_FlagEmpty;
}

// Battery percent to level 0..4. The six values between two bands keep the level before
// them, so a percentage wobbling across a band edge does not flap; Battery is that level,
// 0 while there is none.
int battery_level(int percent) {
    // The level outlives the call: 30 gives 2, a following 25 stays at 2, 21 drops to 1, and
    // another 25 then stays at 1.
    static int Battery = 0;
    struct Band {
        int low, high, level;
    };
    static constexpr Band kBands[] = {{0, 21, 1}, {28, 46, 2}, {53, 71, 3}, {78, 100, 4}};
    static constexpr Band kGaps[] = {{22, 27, 1}, {47, 52, 2}, {72, 77, 3}};
    int level = -1;
    // Above 100 the level is 0, and that 0 is stored too. A following 50 then takes 2 from kGaps,
    // whatever the level was earlier.
    if (percent > 100) level = 0;
    for (const Band& b : kBands)
        if (percent >= b.low && percent <= b.high) level = b.level;
    // Comes before the gap table, which therefore decides only when the stored level is 0: a first
    // reading of 25 gives 1.
    if (level < 0 && Battery != 0) level = Battery;
    for (const Band& g : kGaps)
        if (level < 0 && percent >= g.low && percent <= g.high) level = g.level;
    if (level < 0) level = 0;   // negative, with no level before it
    Battery = level;
    return level;
}
}  // namespace

// m_Queue is built before the body runs. A virtual call made in a constructor reaches this class's
// own OnCreate, so an override in a derived class would not run here.
CDevice::CDevice(int key) : m_Queue(kPath, "timeout over .... check ...") {
    OnCreate();
    SetMsgQueue(key);
}

CDevice::~CDevice() { OnDestroy(); }

int CDevice::OnCreate() {
    CTask::OnCreate();
    SetClassname(kPath);
    vexmora_storage_init();
    fs_msg_file_reg_callback(fsfile_event_callbak);
    m_pMonitor = std::make_unique<CMonitor>();
    m_pGsensor = std::make_unique<CGsensor>();
    m_pGps = std::make_unique<CGps>();
    m_pUEvent = std::make_unique<CUEventNotifier>();
    m_PowerKey = std::make_unique<CThreadEx>([this](void* arg) { return OnPowerKeyCB(arg); });
    m_PowerKey->SetClassname("OnPowerKeyCB");
    return 0;
}

void CDevice::OnDestroy() {
    CTask::OnDestroy();
    // No file event may reach a task that is gone.
    fs_msg_file_reg_callback(nullptr);
    // These resets fix the order in which the objects go. Left to member destruction, it would be
    // the reverse of their declaration, with the monitor before the uevent thread.
    m_pUEvent.reset();
    m_pGsensor.reset();
    m_pGps.reset();
    m_pMonitor.reset();
    m_PowerKey.reset();
}

int CDevice::OnInit() {
    const int rc = CTask::OnInit();
    // A nonzero result of the base leaves all four sensor threads unstarted and is handed to the
    // caller.
    if (rc != 0) return rc;
    m_pUEvent->Start(0, 0);
    m_pMonitor->Start(0, 0);
    m_pGsensor->Start(0, 0);
    m_pGps->Start(0, 0);
    return 0;
}

int CDevice::OnExit() { return CTask::OnExit(); }

void CDevice::OnIdle() { CTask::OnIdle(); }

void CDevice::QMessage(int command, int parameter) { m_Queue.QMessage(command, parameter); }

int CDevice::OnWork() {
    _QMsg entry;
    if (!m_Queue.Take(&entry)) {
        // The pause keeps an empty queue from spinning the task; an entry queued meanwhile waits
        // for the next round.
        CThread::Sleep(15);
        return 0;
    }
    // The card check asks the manager itself; the queued parameter does not say.
    if (entry.command == CMD_DEV_SDCARD) OnSDCardChanged(fs_manage_sd_exist(nullptr));
    m_Queue.Handled();
    return 0;
}

int CDevice::OnMessage(const CMessage* msg) {
    CTask::OnMessage(msg);
    if (!msg) return -1;
    CSound* sound = CSound::get();
    switch (msg->GetCommand()) {
    case CMD_DEBUG:
        DBG_INFO(kPath, "CMD_DEBUG");
        break;
    case CMD_DEV_SDCARD:
        OnSDCardChanged(param(msg, 0));
        break;
    case CMD_DEV_SDMOUNT:
        OnSDCardMountChanged(param(msg, 0));
        break;
    case CMD_DEV_USB:
        OnUSBChanged(param(msg, 0));
        break;
    case CMD_DEV_BATTERY:
        OnPowerSupplyChanged(kSupplyBattery, param(msg, 0));
        break;
    case CMD_DEV_AC:
        OnPowerSupplyChanged(kSupplyAc, param(msg, 0));
        break;
    case CMD_DEV_DISPLAY:
        OnDisplayChanged(param(msg, 0), param(msg, 1));
        break;
    case CMD_DEV_POWERKEY:
        OnPowerKeyChanged(param(msg, 0));
        break;
    case CMD_DEV_RECORD_SAMPLE:
        System(kSampleCommand);
        break;
    case CMD_DEV_PLAY_SAMPLE:
        sound->Volume(kPlaySampleLevel);
        audio_sync_play(kSample);
        break;
    case CMD_DEV_SOUND_TEST:
        sound->Volume(getNandConfig()->sndSpeaker);
        sound->Manufacture("00.wav");
        System(kSampleCommand);
        break;
    default:   // CMD_DEV_WIFI, CMD_DEV_VOLTAGE and unknown codes
        break;
    }
    return 0;
}

int CDevice::OnSDCardChanged(int insert) {
    const int mounted = fs_sdcard_get_mount();
    DBG_INFO(kPath, "insert: %d mounted: %d", insert, mounted);
    // Any value other than 1 counts as a removal and goes on to the unmount below. With 1, a mount
    // state that is neither 0 nor 1 starts nothing.
    if (insert == 1) {
        if (mounted == 0) {
            if (card_needs_a_reboot()) {
                api_power_reboot();
                return 0;
            }
            fs_manage_sdcard_mount(sdcard_mount_callback);
        } else if (mounted == 1) {
            // A card that is already mounted is treated like a fresh mount result, so the firmware
            // check and the file manager's start run for it as well.
            OnSDCardMountChanged(FS_MOUNT_OK);
        }
        return 0;
    }
    DBG_INFO(kPath, "try unmount ...");
    const int rc = fs_manage_sdcard_unmount();
    if (rc != 0) DBG_ERROR(kPath, "Umount /mnt failed. errno %d", rc);
    else DBG_INFO(kPath, "Umount sd success");
    // Whatever the unmount said, nothing may go on writing to the card.
    video_record_stop_savecache();
    api_stop_rec();
    videoplay_exit();
    // The file manager is shut down after recording and playback have been told to stop, since
    // both work with files on the card.
    fs_manage_deinit(0);
    notify(MSG_SDCORD_ERROR);
    return 0;
}

int CDevice::OnSDCardMountChanged(int result) {
    DBG_ERROR(kPath, "Result: %d %s", result, mount_word(result));
    switch (result) {
    case FS_MOUNT_OK: {
        if (fs_sdcard_filesys_type(nullptr) != 0) notify(MSG_SDCORD_MOUNT_FAIL);
        char image[kFirmwarePathSize] = {};
        // With 1 the update is announced and the function returns before InitFileManage, so the
        // file manager stays unstarted on a card that carries an update.
        if (CheckFirmware(image) == 1) {
            notify(MSG_SYSTEM_UPDATE);
            return 0;
        }
        InitFileManage();
        return 0;
    }
    case FS_MOUNT_NOTFIT:
    case FS_MOUNT_FORMATTING:
        return 0;
    case -2:
        // The code goes into msg1, where InitFileManage puts the manager's own error, so that
        // receivers can read both cases alike.
        notify(MSG_FS_INITFAIL, 0, -2);
        return 0;
    default:   // FS_MOUNT_FAIL and unknown results
        notify(MSG_SDCORD_MOUNT_FAIL);
        return 0;
    }
}

int CDevice::InitFileManage() {
    const int rc = fs_manage_init(0, 0);
    // Only a negative code is a failure; zero and positive results go on to the steps below.
    if (rc < 0) {
        video_record_stop_savecache();
        notify(MSG_FS_INITFAIL, 0, rc);
        return 0;
    }
    storage_check_timestamp();
    video_record_get_user_noise();
    // A read-only card still ends in 1, because the manager did start. Only the broadcast differs,
    // and it is left out altogether if m_FlagFormat was already set.
    if (isReadOnly(fs_sdcard_get_device()) != 0) {
        // Once per run: the flag also keeps the cameras from formatting it.
        if (!Environment::m_FlagFormat) {
            notify(MSG_SDCORD_MOUNT_RO, 0, 1);
            Environment::m_FlagFormat = true;
        }
    } else {
        notify(MSG_SDCORD_CHANGE, 0, 1);
    }
    return 1;
}

int CDevice::Format(int fsArgument, bool factory) {
    if (!getNandConfig()->exfatFormat) CSound::get()->Send("08.wav", SND_NOR);
    // Recording is stopped and the environment saved before the card goes to the formatter. The
    // start is broadcast before the format call, so that it is sent ahead of the result from
    // sdcard_format_notifyback.
    api_forced_stop_rec();
    envBackup();
    vexmora_storage_init();
    notify(factory ? MSG_SDCARD_FACATORYFORMAT_START : MSG_SDCARDFORMAT_START);
    fs_manage_format_sdcard(sdcard_format_notifyback, nullptr, fsArgument);
    return 0;
}

int CDevice::OnPowerSupplyChanged(int type, int value) {
    if (type == kSupplyAc) {
        notify(MSG_POWERSUPPLY, 0, value);
    } else if (type == kSupplyBattery) {
        // Receivers get the level, not the percentage: 60 goes out as 3.
        m_BatteryLevel = battery_level(value);
        notify(MSG_BATT_UPDATE_CAP, 0, m_BatteryLevel);
    }
    return 0;
}

int CDevice::OnDisplayChanged(int status, int interface) {
    DBG_INFO(kPath, "status: %d, interface: %d", status, interface);
    // Status 1 selects output 1 for HDMI and 3 for CVBS; any other status selects output 0. An
    // interface other than these two leaves the output as it is.
    if (interface == kInterfaceHdmi) rk_fb_set_out_device(status == 1 ? 1 : 0);
    else if (interface == kInterfaceCvbs) rk_fb_set_out_device(status == 1 ? 3 : 0);
    return 0;
}

int CDevice::OnPowerKeyChanged(int key) {
    // A release (or a second press) cuts the running wait short; one that comes before the
    // wait began is kept by the thread object until its wait, so a short press never counts
    // as a long one.
    if (m_PowerKey->IsRunning()) {
        m_PowerKey->Signal();
        m_PowerKey->Stop();
    }
    // Key 0 begins a hold; for any other value the work was done above, by ending the wait. The
    // old round is stopped first because both rounds use the same thread object.
    if (key == 0) m_PowerKey->Start(0, 0);
    return 0;
}

int CDevice::OnPowerKeyCB(void*) {
    // A signalled wait returns true and ends the round without effect. Only when 3000 ms pass
    // without a signal does the power-off below run.
    if (m_PowerKey->Wait(kPowerKeyHoldMs)) return 0;
    // Stored before the broadcast, so that a receiver reading powerOff finds the reason in place.
    // The main task's message is posted last, after api_poweroff_deinit has returned.
    getSysStatus()->powerOff = SYSTEM_QUIT_REASON_SHUTDOWN;
    notify(MSG_POWEROFF);
    api_poweroff_deinit();
    logger::Write("POWER", "KSOF");
    CTask::PostMessage(TASK_KEY_MAIN, CMD_POWEROFF, SYSTEM_QUIT_REASON_SHUTDOWN, 0, 0, 0);
    return 0;
}

int CDevice::Gps(bool on) {
    // The longer of the two commands, with "off", has 59 characters and so fits into kCommandSize.
    board_system_fmt(kCommandSize, "echo %s > %s", on ? "on" : "off", kGpsPower);
    return 0;
}

void CDevice::sdcard_mount_callback(int result) {
    CTask::PostMessage(TASK_KEY_DEVICE, CMD_DEV_SDMOUNT, result, 0, 0, 0);
}

void CDevice::fsfile_event_callbak(int code, void* path, void*) {
    const char* name = static_cast<const char*>(path);
    switch (code) {
    case FILE_NEW:
    case FILE_END: {
        // The manager's path is valid only during the call: the main task gets a copy and
        // frees it.
        char* copy = name ? strdup(name) : nullptr;
        // Both file events take this path, and code in the last value tells them apart. With no
        // path, or when the copy fails, the pointer is 0, so the receiver has to accept null.
        CTask::PostMessage(TASK_KEY_MAIN, CMD_NOTIFY, MSG_FS_NOTIFY, 0, reinterpret_cast<intptr_t>(copy), code);
        break;
    }
    case FILE_OVERLONG:
        DBG_INFO(kPath, "FILE_OVERLONG: %s", name ? name : "");
        break;
    case CARD_BAD:
    case FS_BAD:
    case FS_NOSPC:
        notify(MSG_SDCORD_ERROR);
        break;
    case CARD_SLOW:
        DBG_INFO(kPath, "CARD_SLOW");
        break;
    case FREE_SPACE:
        CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_FREESPACE, 0, 0, 0);
        break;
    default:
        DBG_INFO(kPath, "cmd: %d", code);
        break;
    }
}

// The result travels in msg0, whereas the battery level and the file manager's error travel in
// msg1.
void CDevice::sdcard_format_notifyback(void*, int result) { notify(MSG_SDCARDFORMAT_NOTIFY, result, 0); }
