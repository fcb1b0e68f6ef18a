#pragma once
// The process-wide operating state: one status word with the current operation (bits 0-7:
// drive, park, menu, player, or a requested change) and recording mode (bits 8-15), the
// last stable operation, and the flags and counters the tasks and pages share. Everything is
// static. The word, the flags and the counters are atomic, so any thread may set and test
// them (read them with .load() where a plain value is needed, as in a printf argument); the
// path strings are guarded and copied out whole. The media list belongs to the GUI thread.

#include "framework/base/String.h"

#include <atomic>
#include <mutex>
#include <vector>

enum {
    SS_OPER_NONE = 0,
    SS_OPER_DRIVE = 1,
    SS_OPER_PARK = 2,
    SS_OPER_MENU = 3,
    SS_OPER_PLAYER = 4,
    SS_OPER_TODRIVE = 0x11,
    SS_OPER_TOPARK = 0x12,
    SS_OPER_TOMENU = 0x13,
    SS_OPER_TOPLAYER = 0x14,
};

enum {
    ENV_MODE_NONE = 0,
    ENV_MODE_NORMAL = 0x100,
    ENV_MODE_EVENT = 0x200,
    ENV_MODE_MOTION = 0x300,
    ENV_MODE_MANUAL = 0x400,
    ENV_MODE_PARK = 0x500,
    ENV_MODE_TOEVT = 0x1200,
    ENV_MODE_TOMOT = 0x1300,
    ENV_MODE_TOMANUAL = 0x1400,
};

// A String shared between threads: assigned and read whole under its own lock.
class CSharedString {
public:
    CSharedString() = default;
    CSharedString(const CSharedString&) = delete;
    CSharedString& operator=(const CSharedString&) = delete;

    CSharedString& operator=(const String& text);
    CSharedString& operator=(const char* text);
    String Get() const;
    operator String() const { return Get(); }
    bool IsEmpty() const;
    void Empty();

private:
    mutable std::mutex m_Mutex;
    String m_Text;
};

class Environment {
public:
    static int GetStatus();
    // Replaces bits 0-7; 1, 2 and 3 also become the stable operation.
    static void SetOper(int oper);
    static int GetOper();   // bits 0-7
    static bool isOperChanging();
    static void SetSysOper(int oper);
    static int GetSysOper();
    // Replaces bits 8-15, keeping the operation.
    static void SetMode(int mode);
    static int GetMode();   // the word masked with 0xFF00
    static bool isModeChanging();

    static Environment* get();
    ~Environment();

    static std::atomic<int> m_SysStatus;
    static std::atomic<int> m_SysOper;

    static std::atomic<bool> m_flag;
    static Environment* m_pEnvironment;

    static std::vector<String> m_mediaFiles;   // GUI thread only (browser and player pages)
    static CSharedString m_mediaFile;
    static std::atomic<int> m_mediaPos;
    static std::atomic<int> m_mediaSelected;
    static std::atomic<int> m_mediaLastSelectedTab;
    static std::atomic<int> m_mediaLastFolderID;
    static std::atomic<bool> m_boolPlayer;
    static std::atomic<bool> g_browserAlive;
    static std::atomic<bool> g_playerAlive;
    static std::atomic<bool> g_boolPlayerExit;
    static std::atomic<int> m_playerExitLastPos;
    static std::atomic<int> m_playerExitLastTab;
    static std::atomic<bool> m_boolAdasSpecialMode;
    static std::atomic<bool> m_bool_desktop_sd_format;
    static std::atomic<bool> m_bool_desktop_sd_exformat;
    static std::atomic<bool> m_bool_gps_ctrl;
    static std::atomic<bool> m_gps_state_time_start;
    static std::atomic<bool> m_FlagGps;
    static std::atomic<bool> m_bool_gps_time_correct;
    static std::atomic<int> m_motion_count;
    static std::atomic<int> m_event_count;
    static std::atomic<bool> g_confirmAccOn;
    static std::atomic<bool> g_confirmAccOff;
    static std::atomic<int> m_restartEncorderMode;
    static std::atomic<bool> m_FlagStart;
    static std::atomic<bool> m_FlagFormat;
    static std::atomic<bool> m_FlagEmpty;
    static std::atomic<bool> m_FlagRecRestart;
    static std::atomic<int> m_ThermalLCDMode;
    static std::atomic<int> m_sameModeCount;
    static std::atomic<bool> m_FlagHighColli;
    static std::atomic<bool> g_FlagHighSecondColli;
    static CSharedString m_HighColliFilePath;
    static CSharedString m_HighColliFileName;
    static CSharedString g_NowFileFullPath;
    static CSharedString g_NowFileName;
    static std::atomic<int> g_firstMountSdcard_status;
    static std::atomic<bool> g_flagJackout;
    static std::atomic<bool> g_pwk_touch;
    static std::atomic<bool> g_flagDriveMode;
    static std::atomic<bool> g_flagParkMode;
    static std::atomic<bool> g_flagAccPowerKeyLock;
    static std::atomic<bool> g_shutdownLeds;
    static std::atomic<bool> g_flagFirstParking;

private:
    Environment();
};

// Answers from the stable operation: 1 when it is drive, park or menu.
int isOperDrive();
int isOperParking();
int isOperMenu();
// The NAND parkTimelapse setting.
int isOperTimelapse();
int isModeTOEVT();
int isModeTOMOT();
