/*
 * Runs the video pipeline's start, stop and restart, switches operating modes and turns event
 * requests into event recordings. OnMessage handles the pipeline commands, while OnWork passes
 * queued mode and event requests to HandleQueued. Work that needs several rounds posts a command
 * back to the task: OnStart after leaving the player, OnStop when the pipeline has to come up
 * again, OnRestart after switching the rear decoder. Motion detection is attached after each
 * pipeline init and detached before each deinit. A separate thread writes the time stamp once a
 * second.
 */
#include "recorder/tasks/Endecoder.h"

#include "board/clock.h"
#include "framework/board/board_services.h"
#include "framework/card/storage_table.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark_text.h"
#include "recorder/api/api_facade.h"
#include "recorder/api/pipeline_calls.h"
#include "recorder/device/MDProcess.h"
#include "recorder/device/Sound.h"
#include "recorder/device/mkgmtime.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/time.h>
#include <thread>

namespace {
constexpr const char* kPath = "vexmora/tasks/EnDecoder";
constexpr const char* kDecoderActive = "/sys/bus/i2c/drivers/tp2825/3-0044/active";
constexpr const char* kDecoderInit = "/sys/bus/i2c/drivers/tp2825/3-0044/init";
constexpr int kCommandSize = 128;
constexpr int kStateNone = 0;
constexpr int kStateRecording = 2;
constexpr int kRestartReinit = 2;
constexpr int kRestartDecoderOff = 0;
constexpr int kRestartDecoderOn = 1;
constexpr int kRearVideoType = 4;
constexpr int kParkRearOff = 1;   // parkRearOn 1: the rear camera is not recorded while parked
constexpr int kPlayerExitToList = 2;
constexpr unsigned kEventGapSeconds = 2;
constexpr uint32_t kMarkTickMs = 1000;
constexpr int kMarkCodes = 128;
constexpr int kUvcMaskBytes = 24;
constexpr unsigned long kUvcPollMs = 100;

// The shell commands of the start and restart run on a thread of their own; the task waits
// for them before it goes on.
void run_and_wait(const char* command) {
    std::thread([command] { CEndecoder::executeCommandAsync(command); }).join();
}

// Does not return before the command has run, so a pipeline start that follows finds the decoder
// already switched.
void switch_rear_decoder(bool on) {
    char command[kCommandSize];
    snprintf(command, sizeof command, "echo %s > %s", on ? "true" : "false", kDecoderActive);
    run_and_wait(command);
}

// The rear decoder stays off while parked when the rear camera is not recorded in park: on
// the first start after boot, and on the first start after each kept ignition change.
void apply_rear_decoder_power() {
    const bool ignition = getSysStatus()->systemACC != 0;
    const bool rear_off_in_park = getNandConfig()->parkRearOn == kParkRearOff;
    // The first start after boot only ever switches the decoder off; with the ignition on it is
    // left as it is. Later starts with m_FlagStart cleared write the state both ways, so the
    // decoder comes back on with the ignition.
    if (!Environment::g_flagFirstParking) {
        if (!ignition && rear_off_in_park) switch_rear_decoder(false);
        Environment::g_flagFirstParking = true;
    } else if (!Environment::m_FlagStart) {
        if (rear_off_in_park) switch_rear_decoder(ignition);
        Environment::m_FlagStart = true;
    }
}

// The GPS date is UTC: converted as such, whatever TZ the process has.
void set_clock_from_gps() {
    struct tm date = getSysStatus()->gpsDate;
    const time_t utc = mkgmtime(&date);
    // The offset is added to the UTC seconds, so the system clock itself carries local time:
    // 12:00:00 UTC with an offset of 32400 s sets it to 21:00:00.
    struct timespec ts = {utc + getUtcOffsetSeconds(getNandConfig()->utcOffset), 0};
    board_settime(&ts);
    // Writes the system time to the hardware clock, so it has to come after board_settime.
    System("hwclock -wu");
    // OnStop sets the clock while this flag is true; clearing it keeps the next stop from setting
    // it again.
    Environment::m_gps_state_time_start = false;
    Environment::m_bool_gps_time_correct = true;
}

// What a request of the main task becomes once this task applies it.
struct OperStep {
    int request;
    const char* text;
    bool on_stdout;
    int oper;
    std::atomic<bool>* first_entry;   // set on every entry; null for none
    const char* event_text;           // "MODE" line, and the recording files start; null: neither
};
// The request on the left is what the main task asks for, oper the mode that is then stored. Only
// the drive and park rows have an event text, so entering the menu or the player starts no
// recording.
const OperStep kOperSteps[] = {
    {SS_OPER_NONE, "SS_OPER_NONE", false, SS_OPER_NONE, nullptr, nullptr},
    {SS_OPER_TODRIVE, "SS_OPER_TODRIVE", false, SS_OPER_DRIVE, &Environment::g_flagDriveMode, "ENTER-DRIVE"},
    {SS_OPER_TOPARK, "SS_OPER_TOPARK", false, SS_OPER_PARK, &Environment::g_flagParkMode, "ENTER-PARK"},
    {SS_OPER_TOMENU, "SS_OPER_TOMENU", false, SS_OPER_MENU, nullptr, nullptr},
    {SS_OPER_TOPLAYER, "SS_OPER_TOPLAYER", true, SS_OPER_PLAYER, nullptr, nullptr},
};

time_t wall_seconds() {
    struct timeval tv;
    board_gettimeofday(&tv);
    return tv.tv_sec;
}

int param(const CMessage* msg, int index) { return static_cast<int>(msg->GetParameter(index)); }
}  // namespace

// One kind of event request: the modes it is taken in, what it does when taken.
struct CEndecoder::EventRule {
    const char* text;
    int modes[3];   // -1 pads
    bool prompt;    // "event.wav" when event sounds are on
    // Stored when a request is taken. No rule accepts any of these modes, so further requests are
    // refused until the mode has changed again.
    int new_mode;
    int folder;
};

namespace {
// A collision is also taken in ENV_MODE_MOTION, so it can follow a motion event. Motion is taken
// only in park mode, and a manual request only in normal mode.
const CEndecoder::EventRule kCollision = {
    "collision", {ENV_MODE_NORMAL, ENV_MODE_PARK, ENV_MODE_MOTION}, true, ENV_MODE_TOEVT, FOLDER_TYPE_EVENT};
const CEndecoder::EventRule kMotion = {"motion", {ENV_MODE_PARK, -1, -1}, false, ENV_MODE_TOMOT, FOLDER_TYPE_MOTION};
const CEndecoder::EventRule kManual = {
    "camcorder", {ENV_MODE_NORMAL, -1, -1}, true, ENV_MODE_TOMANUAL, FOLDER_TYPE_MANUAL};

bool taken_in(const CEndecoder::EventRule& rule, int mode) {
    for (int m : rule.modes)
        if (m == mode) return true;
    return false;
}
}  // namespace

CEndecoder::CEndecoder(int key) : m_Queue(kPath, "timeout over need check ...") {
    OnCreate();
    SetMsgQueue(key);
}

CEndecoder::~CEndecoder() { OnDestroy(); }

int CEndecoder::OnCreate() {
    CTask::OnCreate();
    SetClassname(kPath);
    m_LastEventTime = 0;
    load_resources();
    initWatermarkCharCode();
    m_UvcMDThread = std::make_unique<CThreadEx>([this](void* arg) { return OnUvcMDThread(arg); });
    m_UvcMDThread->SetClassname("OnUvcMDThread");
    m_WmarkThread = std::make_unique<CThreadEx>([this](void* arg) { return OnWmarkTimer(arg); });
    m_WmarkThread->SetClassname("OnWmarkTimer");
    m_WmarkTimer = std::make_unique<CClockTimer>();
    return 0;
}

void CEndecoder::OnDestroy() {
    // The task's quit flag ends the stamp loop; stopping the timer ends its current wait.
    CTask::OnDestroy();
    if (m_WmarkTimer) m_WmarkTimer->Stop();
    m_WmarkThread.reset();
    m_UvcMDThread.reset();
    // The timer goes last because OnWmarkTimer uses it for as long as the stamp thread runs.
    m_WmarkTimer.reset();
}

int CEndecoder::OnInit() {
    int rc = CTask::OnInit();
    if (rc != 0) return rc;
    m_WmarkThread->Start(0, 0);
    return 0;
}

int CEndecoder::OnExit() { return CTask::OnExit(); }

void CEndecoder::OnIdle() { CTask::OnIdle(); }

void CEndecoder::QMessage(int command, int parameter) { m_Queue.QMessage(command, parameter); }

int CEndecoder::OnMessage(const CMessage* msg) {
    CTask::OnMessage(msg);
    if (!msg) return -1;
    switch (msg->GetCommand()) {
    case CMD_DEBUG:
        DBG_INFO(kPath, "CMD_DEBUG");
        break;
    case CMD_ENCORD_SETMODE:
        api_change_mode(param(msg, 0));
        printf("CMD_ENCORD_SETMODE:\n");
        break;
    case CMD_ENCORD_START:
        OnStart();
        break;
    case CMD_ENCORD_STOP:
        OnStop();
        break;
    case CMD_ENCORD_RESTART:
        OnRestart();
        break;
    case CMD_ENCORD_CAMCHANGED:
        OnCameraChanged(param(msg, 0), param(msg, 1));
        break;
    case CMD_ENCORD_BUFFER_READY:
        DBG_INFO(kPath, "CMD_ENCORD_BUFFER_READY: %d", param(msg, 0));
        OnBufferReady(param(msg, 0));
        break;
    case CMD_PIP:
        DBG_INFO(kPath, "CMD_PIP");
        break;
    default:
        break;
    }
    return 0;
}

int CEndecoder::OnWork() {
    _QMsg entry;
    if (!m_Queue.Take(&entry)) {
        CThread::Sleep(15);
        return 0;
    }
    HandleQueued(entry);
    m_Queue.Handled();
    return 0;
}

void CEndecoder::HandleQueued(const _QMsg& entry) {
    switch (entry.command) {
    case CMD_ENCORD_SETMODE:
        DBG_INFO(kPath, "CMD_ENCORD_SETMODE");
        break;
    // A queued start brings the pipeline up directly. The message with the same code goes through
    // OnStart, which also leaves the player and sets up the rear decoder and the microphone.
    case CMD_ENCORD_START:
        DBG_INFO(kPath, "CMD_ENCORD_START");
        api_video_init(0);
        AttachMDProcess();
        break;
    case CMD_ENCORD_OPER:
        DBG_INFO(kPath, "CMD_ENCORD_OPER");
        OnOperProcess(entry.parameter);
        break;
    case CMD_ENCORD_COLLISION:
        DBG_INFO(kPath, "CMD_ENCORD_COLLISION");
        OnCollision(entry.parameter);
        break;
    case CMD_ENCORD_MOTION:
        OnMotion(entry.parameter);
        break;
    case CMD_ENCORD_CAMCORDER:
        DBG_INFO(kPath, "CMD_ENCORD_CAMCORDER");
        OnCamcorder(entry.parameter);
        break;
    default:
        break;
    }
}

int CEndecoder::OnStart() {
    if (Environment::m_boolPlayer) {
        // Leaving the player first; the pipeline starts when the re-posted start comes round.
        std::thread([this] {
            videoplay_exit_vexmora(kPlayerExitToList);
            OnScreenUpdateTimer(true);
            // Cleared before the post; otherwise the re-posted start would find the flag set and
            // take this branch again.
            Environment::m_boolPlayer = false;
            PostMessage(CMD_ENCORD_START);
        }).join();
        return 0;
    }
    DBG_INFO(kPath, "CMD_ENCORD_START");
    // Decoder power and a switched-off microphone are settled before api_video_init, so the
    // pipeline comes up with both in place.
    apply_rear_decoder_power();
    if (getNandConfig()->micStatus == 0) api_mic_onoff(0);
    api_video_init(0);
    AttachMDProcess();
    return 0;
}

int CEndecoder::OnStop() {
    DBG_INFO(kPath, "CMD_ENCORD_STOP");
    // The reverse of the start: detection lets go before the pipeline is taken down.
    DetachMDProcess();
    api_video_deinit(0);
    // Copied first, because set_clock_from_gps clears the flag and the test for the new start
    // below still needs its value.
    const bool set_clock = Environment::m_gps_state_time_start;
    // The pipeline is already down here, so the jump of the wall clock falls between two runs of
    // it. The join makes sure the new time is set before a start is posted.
    if (set_clock) std::thread(set_clock_from_gps).join();
    // A stop without either flag keeps the pipeline stopped (the pages stop it for the menu).
    if (set_clock || Environment::g_pwk_touch) {
        if (Environment::g_pwk_touch) resetNandTouch();
        CTask::PostMessage(TASK_KEY_ENDECODER, CMD_ENCORD_START);
    }
    return 0;
}

int CEndecoder::OnRestart() {
    const int mode = Environment::m_restartEncorderMode;
    if (mode == kRestartReinit) {
        DetachMDProcess();
        api_video_deinit(0);
        api_video_init(0);
        AttachMDProcess();
        return 0;
    }
    // The decoder is switched first; the pipeline follows in the next round.
    if (mode == kRestartDecoderOff || mode == kRestartDecoderOn) switch_rear_decoder(mode == kRestartDecoderOn);
    // Has to be stored before the post. With mode 1, the first round writes true to the decoder
    // and stores 2, and the second round then takes the branch above and reinitialises the
    // pipeline. Later restarts keep doing only that until another mode is set.
    Environment::m_restartEncorderMode = kRestartReinit;
    PostMessage(CMD_ENCORD_RESTART);
    return 0;
}

int CEndecoder::OnOperProcess(int request) {
    for (const OperStep& step : kOperSteps) {
        if (step.request != request) continue;
        if (step.on_stdout) printf("%s\n", step.text);
        else DBG_INFO(kPath, "%s", step.text);
        if (step.first_entry) *step.first_entry = true;
        // The mode is stored before recording starts below, so code that runs from there on
        // already sees the new one.
        Environment::SetOper(step.oper);
        if (!step.event_text) return 0;
        logger::Write("MODE", step.event_text);
        // Park preparation comes between the mode change and the start of the new files.
        if (request == SS_OPER_TOPARK) OnPreParkOper();
        if (!getSysStatus()->manufacture) api_start_rec();
        return 0;
    }
    // A request without a row in the table changes nothing.
    return 0;
}

int CEndecoder::OnEvent(const EventRule& rule) {
    // Whole seconds of the wall clock, unsigned: after the clock was set back before the
    // last event the difference wraps, and the next request is taken at once.
    if (static_cast<uint32_t>(wall_seconds() - m_LastEventTime) <= kEventGapSeconds) return 0;
    // An event needs a running recording; in any other state the request is dropped, not kept for
    // later.
    if (video_record_get_state() != kStateRecording) return 0;
    if (!taken_in(rule, Environment::GetMode())) return 0;
    DBG_INFO(kPath, "%s", rule.text);
    // Only a taken request moves the time, so refused ones do not lengthen the gap. After one
    // taken at second 100, requests at 101 and 102 are dropped and one at 103 can be taken.
    m_LastEventTime = wall_seconds();
    if (rule.prompt && getSysParam()->sndEvent) CSound::get()->Send("event.wav", SND_NOR);
    // The mode changes before the event recording is requested, which also shuts out a second
    // request from here on.
    Environment::SetMode(rule.new_mode);
    video_collision_startrec(rule.folder);
    return 0;
}

int CEndecoder::OnCollision(int) { return OnEvent(kCollision); }

int CEndecoder::OnMotion(int) { return OnEvent(kMotion); }

int CEndecoder::OnCamcorder(int) { return OnEvent(kManual); }

int CEndecoder::OnBufferReady(int ready) {
    SysStatus* status = getSysStatus();
    // Read before the update below, so the GUI gets the state from before this call: the first
    // ready buffer is reported with 0, later ones with 1.
    const int boot_complete = status->bootComplete;
    if (!status->systemACC && !boot_complete) logger::Write("ACC", "ENTER-PARK");
    CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_BUFFERREADY, 0, ready, boot_complete);
    // A call with ready 0 does not complete the boot; bootComplete waits for the first nonzero one
    // and is not cleared here afterwards.
    if (!boot_complete && ready) status->bootComplete = 1;
    status->bufferReady = ready;
    return 0;
}

int CEndecoder::OnCameraChanged(int status, int videotype) {
    DBG_INFO(kPath, "status: %d videotype: %d", status, videotype);
    if (videotype == kRearVideoType) {
        char command[kCommandSize];
        snprintf(command, sizeof command, "echo true > %s", kDecoderInit);
        System(command);
        DBG_INFO(kPath, "%s", command);
    }
    // Sent for every camera, not just the rear one. Whether the decoder is switched first or the
    // pipeline is reinitialised at once depends on m_restartEncorderMode when the message is
    // handled.
    PostMessage(CMD_ENCORD_RESTART);
    return 0;
}

int CEndecoder::OnGeneratMark() {
    uint32_t text[kMarkCodes] = {};
    // Without a recorder state there is nothing to stamp, so no text is generated.
    if (video_record_get_state() == kStateNone) return 0;
    // The buffer holds kMarkCodes entries and its size is not passed on, so the generated text
    // must stay within it.
    const uint32_t length = genWatermarkString(text);
    video_record_update_time(text, length);
    return 0;
}

int CEndecoder::OnWmarkTimer(void*) {
    m_WmarkTimer->Start(kMarkTickMs, true);
    while (!m_bQuit) {
        struct timeval tv;
        // Read anew in each round, so delays do not add up. At 250000 µs into a second the wait is
        // 750 ms; at 999999 it is 1 ms, so it does not reach 0.
        board_gettimeofday(&tv);
        // Up to the next whole second of the wall clock, so the stamp turns with it.
        if (m_WmarkTimer->Wait(static_cast<int>(kMarkTickMs - tv.tv_usec / 1000))) OnGeneratMark();
    }
    return 0;
}

int CEndecoder::OnUvcMDThread(void*) {
    unsigned char mask[kUvcMaskBytes];
    memset(mask, 0xFF, sizeof mask);
    vexmora_video_uvc_control(VEXMORA_UVC_MDSET, 1, nullptr);
    vexmora_video_uvc_control(VEXMORA_UVC_MDSET_MASK, 0, mask);
    while (!m_bQuit) {
        unsigned char result[kUvcMaskBytes] = {};
        vexmora_video_uvc_control(VEXMORA_UVC_MDRESULT, 0, result);
        CThread::Sleep(kUvcPollMs);
    }
    return 0;
}

// Runs the command on the calling thread; the separate thread comes from run_and_wait. True means
// that System returned 0.
bool CEndecoder::executeCommandAsync(const char* command) { return System(command) == 0; }
