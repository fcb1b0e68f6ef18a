/*
 * Gives the recorder's task tests their view of what a task did: messages posted, prompts played,
 * and lines added to the shell and event logs. QueueProbe moves messages from a queue into a list
 * it keeps, so later questions also cover earlier messages. Prompts and log lines are instead
 * handed out once, by the take functions. reset_task_state puts the shared program state back
 * before a test, but leaves message queues and log positions alone.
 */
#include "task_fixture.h"

#include "framework/api/api_types.h"
#include "framework/base/Message.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "support/test_root.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {
// Guards g_Played and g_Hook, which tasks reach through audio_sync_play. g_Consumed is outside it,
// so log lines should be taken from one thread at a time.
std::mutex g_Mutex;
std::vector<std::string> g_Played;
std::function<void(const std::string&)> g_Hook;
std::map<std::string, size_t> g_Consumed;   // bytes of a root's file already taken

std::vector<std::string> new_lines(const TestRoot& root, const char* devpath) {
    const std::string text = root.read(devpath);
    // The key includes the root's directory, so a file under another root starts at 0.
    size_t& from = g_Consumed[root.dir() + devpath];
    // A file shorter than the position was replaced or cut: with 120 bytes taken and 40 there now,
    // reading starts over.
    if (from > text.size()) from = 0;
    std::vector<std::string> lines;
    size_t start = from;
    // Only finished lines are taken. From "a\nbc" this returns "a" and stops at 2; "bc" follows
    // once its newline is written.
    for (size_t nl = text.find('\n', start); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    from = start;
    return lines;
}
}  // namespace

// The media engine's player, in these binaries only.
int audio_sync_play(const char* path) {
    const std::string p = path;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    const std::string name = p.substr(p.rfind('/') + 1);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Played.push_back(name);
        // Copied so that it runs after the lock is released; a hook may then call
        // take_played_prompts or set_prompt_hook without deadlock.
        hook = g_Hook;
    }
    if (hook) hook(name);
    return 0;
}

// Drains what earlier tests left in the queue, so a probe must exist before the action it
// observes.
QueueProbe::QueueProbe(int key) : m_Queue(key) { m_Queue.Drain(); }

bool QueueProbe::read_one() {
    if (!m_Queue.Peek(1)) return false;
    CMessage msg;
    if (!m_Queue.Read(&msg)) return false;
    Posted p{msg.GetCommand(), {msg.GetParameter(0), msg.GetParameter(1), msg.GetParameter(2), msg.GetParameter(3)}};
    m_Seen.push_back(p);
    return true;
}

// The reference is to the growing list itself: a later read may move its elements, so do not keep
// iterators across calls.
const std::vector<Posted>& QueueProbe::all() {
    while (read_one()) {
    }
    return m_Seen;
}

// Starts with the messages already seen, so an earlier one can match at once. The queue is read
// before the deadline is tested, so even 0 ms checks once.
bool QueueProbe::wait_for(const std::function<bool(const Posted&)>& match, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t checked = 0;
    for (;;) {
        all();
        for (; checked < m_Seen.size(); ++checked)
            if (match(m_Seen[checked])) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool QueueProbe::wait_notify(int id, int ms) {
    return wait_for([id](const Posted& p) { return p.command == CMD_NOTIFY && p.p[0] == id; }, ms);
}

std::vector<int> QueueProbe::notify_ids() {
    std::vector<int> ids;
    for (const Posted& p : all())
        if (p.command == CMD_NOTIFY) ids.push_back(static_cast<int>(p.p[0]));
    return ids;
}

std::vector<std::string> take_played_prompts() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<std::string> out;
    out.swap(g_Played);
    return out;
}

void set_prompt_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Hook = std::move(hook);
}

std::vector<std::string> take_shell_lines(const TestRoot& root) { return new_lines(root, "/run/shell.log"); }

std::vector<std::string> take_event_log(const TestRoot& root) {
    std::vector<std::string> out;
    // "YYYY/MM/DD HH:MM:SS [TAG         ] TEXT": the stamp is 20 characters.
    for (const std::string& line : new_lines(root, "/mnt/sdcard/Configs/vexmora.log")) {
        const size_t open = line.find('[');
        const size_t close = line.find(']');
        if (open == std::string::npos || close == std::string::npos) continue;
        // From "[GPS   ] fix" the tag loses its padding and the entry becomes "GPS fix"; the text
        // starts two characters after the bracket.
        std::string tag = line.substr(open + 1, close - open - 1);
        tag.erase(tag.find_last_not_of(' ') + 1);
        out.push_back(tag + " " + line.substr(close + 2));
    }
    return out;
}

void reset_task_state() {
    parameter_recover();
    resetSysStatus();
    resetSysParam();
    resetNandDefaults();
    SysStatus* status = getSysStatus();
    // Set after resetSysStatus, which would otherwise overwrite these two values.
    status->systemACC = 1;
    status->powerOff = 0;
    Environment::SetOper(SS_OPER_NONE);
    Environment::SetSysOper(SS_OPER_NONE);
    Environment::SetMode(ENV_MODE_NONE);
    Environment::m_boolPlayer = false;
    Environment::g_flagFirstParking = false;
    Environment::m_FlagStart = true;
    Environment::m_restartEncorderMode = 2;
    Environment::m_gps_state_time_start = false;
    Environment::m_bool_gps_time_correct = false;
    Environment::g_pwk_touch = false;
    Environment::g_flagDriveMode = false;
    Environment::g_flagParkMode = false;
    Environment::m_FlagFormat = false;
    Environment::m_FlagEmpty = false;
    Environment::m_bool_desktop_sd_format = false;
    Environment::m_event_count = 0;
    Environment::m_motion_count = 0;
    Environment::m_ThermalLCDMode = 0;
    Environment::m_boolAdasSpecialMode = false;
    Environment::m_FlagHighColli = false;
    Environment::g_FlagHighSecondColli = false;
    Environment::g_shutdownLeds = false;
    // Prompts and the hook of the previous test go last, so nothing played up to here reaches the
    // next expectation.
    take_played_prompts();
    set_prompt_hook(nullptr);
}
