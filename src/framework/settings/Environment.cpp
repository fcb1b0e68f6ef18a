/*
 * Keeps the operating state that the tasks share and answers questions about it. SetOper and
 * SetMode each replace their own byte of one status word, so an operation change and a mode change
 * made at the same time do not undo each other. SetOper also copies drive, park and menu into a
 * second word, which isOperDrive, isOperParking and isOperMenu read; they keep the last stable
 * answer while a change is only requested or the player runs. The static functions work without
 * the instance that get() creates.
 */
#include "framework/settings/Environment.h"

#include "framework/settings/SysParam.h"

namespace {
constexpr int kOperMask = 0xFF;
constexpr int kModeMask = 0xFF00;

// Replaces the bits of mask in the word with value, in one step against concurrent updates
// of the other bits.
void replaceBits(std::atomic<int>& word, int mask, int value) {
    int old = word.load();
    // A failed exchange reloads old, so the next try merges into the word as it is now. With word
    // 0x0301, mask 0xFF and value 0x12 the result is 0x0312; masking the value keeps stray high
    // bits out of the neighbouring byte.
    while (!word.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
    }
}

// Guards the creation in get(), so two first callers cannot build two instances.
std::mutex g_InstanceMutex;
}  // namespace

CSharedString& CSharedString::operator=(const String& text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Text = text;
    return *this;
}

CSharedString& CSharedString::operator=(const char* text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Text = text;
    return *this;
}

String CSharedString::Get() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The returned copy is made before the guard is released, so it cannot mix two assignments.
    return m_Text;
}

bool CSharedString::IsEmpty() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The answer can be outdated as soon as the lock is released; a caller that goes on to use the
    // text should take one copy with Get() and test that.
    return m_Text.IsEmpty();
}

void CSharedString::Empty() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Text.Empty();
}

std::atomic<int> Environment::m_SysStatus{0};
std::atomic<int> Environment::m_SysOper{0};
std::atomic<bool> Environment::m_flag{false};
Environment* Environment::m_pEnvironment = nullptr;
std::vector<String> Environment::m_mediaFiles;
CSharedString Environment::m_mediaFile;
std::atomic<int> Environment::m_mediaPos{0};
std::atomic<int> Environment::m_mediaSelected{0};
std::atomic<int> Environment::m_mediaLastSelectedTab{0};
std::atomic<int> Environment::m_mediaLastFolderID{0};
std::atomic<bool> Environment::m_boolPlayer{false};
std::atomic<bool> Environment::g_browserAlive{false};
std::atomic<bool> Environment::g_playerAlive{false};
std::atomic<bool> Environment::g_boolPlayerExit{false};
std::atomic<int> Environment::m_playerExitLastPos{0};
std::atomic<int> Environment::m_playerExitLastTab{0};
std::atomic<bool> Environment::m_boolAdasSpecialMode{false};
std::atomic<bool> Environment::m_bool_desktop_sd_format{false};
std::atomic<bool> Environment::m_bool_desktop_sd_exformat{false};
std::atomic<bool> Environment::m_bool_gps_ctrl{false};
std::atomic<bool> Environment::m_gps_state_time_start{false};
std::atomic<bool> Environment::m_FlagGps{false};
std::atomic<bool> Environment::m_bool_gps_time_correct{false};
std::atomic<int> Environment::m_motion_count{0};
std::atomic<int> Environment::m_event_count{0};
std::atomic<bool> Environment::g_confirmAccOn{false};
std::atomic<bool> Environment::g_confirmAccOff{false};
std::atomic<int> Environment::m_restartEncorderMode{2};
std::atomic<bool> Environment::m_FlagStart{true};
std::atomic<bool> Environment::m_FlagFormat{false};
std::atomic<bool> Environment::m_FlagEmpty{false};
std::atomic<bool> Environment::m_FlagRecRestart{false};
std::atomic<int> Environment::m_ThermalLCDMode{0};
std::atomic<int> Environment::m_sameModeCount{0};
std::atomic<bool> Environment::m_FlagHighColli{false};
std::atomic<bool> Environment::g_FlagHighSecondColli{false};
CSharedString Environment::m_HighColliFilePath;
CSharedString Environment::m_HighColliFileName;
CSharedString Environment::g_NowFileFullPath;
CSharedString Environment::g_NowFileName;
std::atomic<int> Environment::g_firstMountSdcard_status{0};
std::atomic<bool> Environment::g_flagJackout{false};
std::atomic<bool> Environment::g_pwk_touch{false};
std::atomic<bool> Environment::g_flagDriveMode{false};
std::atomic<bool> Environment::g_flagParkMode{false};
std::atomic<bool> Environment::g_flagAccPowerKeyLock{false};
std::atomic<bool> Environment::g_shutdownLeds{false};
std::atomic<bool> Environment::g_flagFirstParking{false};

Environment::Environment() { m_flag = true; }

Environment::~Environment() { m_flag = false; }

Environment* Environment::get() {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (!m_pEnvironment) m_pEnvironment = new Environment();
    return m_pEnvironment;
}

int Environment::GetStatus() { return m_SysStatus.load(); }

// The two words are updated one after the other, so a reader in between can see the new operation
// with the old stable one. From drive, SS_OPER_TOPARK makes GetOper() return 0x12 while
// GetSysOper() stays 1; SS_OPER_PARK then makes both 2.
void Environment::SetOper(int oper) {
    replaceBits(m_SysStatus, kOperMask, oper);
    if (oper >= SS_OPER_DRIVE && oper <= SS_OPER_MENU) m_SysOper = oper;
}

int Environment::GetOper() { return m_SysStatus.load() & kOperMask; }

// Requested operations carry a bit in the high nibble: 0x12 & 0xF0 is 0x10, while park, 0x02,
// gives 0.
bool Environment::isOperChanging() { return (m_SysStatus.load() & 0xF0) != 0; }

// Changes the stable operation alone; the status word keeps its value.
void Environment::SetSysOper(int oper) { m_SysOper = oper; }

int Environment::GetSysOper() { return m_SysOper.load(); }

// The mode comes already in place in bits 8-15, as the ENV_MODE values are. A bare 3 would be
// masked to 0 and clear the mode, where 0x300 sets motion.
void Environment::SetMode(int mode) { replaceBits(m_SysStatus, kModeMask, mode); }

int Environment::GetMode() { return m_SysStatus.load() & kModeMask; }

// The same scheme one byte up: 0x1200 gives 0x1000, a settled mode such as 0x500 gives 0.
bool Environment::isModeChanging() { return (m_SysStatus.load() & 0xF000) != 0; }

int isOperDrive() { return Environment::GetSysOper() == SS_OPER_DRIVE ? 1 : 0; }
int isOperParking() { return Environment::GetSysOper() == SS_OPER_PARK ? 1 : 0; }
int isOperMenu() { return Environment::GetSysOper() == SS_OPER_MENU ? 1 : 0; }
// Comes from the stored settings, not from the operating state, so it can be set while driving.
int isOperTimelapse() { return getNandConfig()->parkTimelapse; }
// Holds only while the change is requested; once the mode is ENV_MODE_EVENT this is 0 again.
int isModeTOEVT() { return Environment::GetMode() == ENV_MODE_TOEVT ? 1 : 0; }
int isModeTOMOT() { return Environment::GetMode() == ENV_MODE_TOMOT ? 1 : 0; }
