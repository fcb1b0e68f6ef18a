// The desktop's event dispatch: every framework event that concerns the screen, and the
// answers to the operating state (drive, park, menu), the pipeline's start and stop and the
// frame buffers' readiness.

#include "gui/QDesktop.h"

#include "camera/display.h"
#include "framework/base/Task.h"
#include "framework/board/board_services.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "framework/system/Logger.h"
#include "framework/tools/Tools.h"
#include "fsmanage/fs_card.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "minigui/control.h"
#include "recorder/device/Leds.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstdio>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/QDesktop";
// InitFailure compares this with the stored nandEndUpdateKey to choose between clearing one flag
// and resetting the whole NAND config.
constexpr int kLayoutKey = 4010;
// The limit is inclusive: a drive value of 1000 gives the format notice 120 seconds, 1001 gives it
// 360.
constexpr int kDriveBudgetShort = 1000;

// The first argument of a packed event: the low 16 bits, signed; the second: the high 16.
int First(LPARAM lParam) { return static_cast<int>(static_cast<int16_t>(lParam & 0xFFFF)); }
// The mask after the shift drops any sign extension, so the result lies in 0 to 65535. Packed bits
// 0xFFFF therefore read as 65535 here but as -1 in First.
int Second(LPARAM lParam) { return static_cast<int>((lParam >> 16) & 0xFFFF); }

// These messages carry their first argument whole in lParam and lose the second, so First and
// Second must not be applied to them. A new event whose first argument needs more than 16 bits has
// to be listed here, or PackArguments cuts it.
bool Unpacked(int message) {
    switch (message) {
    case MSG_ADAS_UPDATE:
    case MSG_VIDEOPLAY_EXIT:
    case MSG_VIDEOPLAY_UPDATETIME:
    case MSG_VIDEOPLAY_GETIC:
    case MSG_VIDEOPLAY_FILEERROR:
    case MSG_MODENOTIFY:
        return true;
    default:
        return false;
    }
}

void PostToMain(int command, int p0) { CTask::PostMessage(TASK_KEY_MAIN, command, p0, 0, 0, 0); }

// What every format request after a confirmation does first.
void ReconcileSettings() {
    checkNandAndSys();
    initRecordTime();
    debugNandSum();
    saveSysConfigFile();
}

// While either flag is set, OnOperChanged does not schedule the GPS start and the GPS-fixed notice
// is withheld, so neither gets in the way of a format.
bool DesktopFormatRunning() {
    return Environment::m_bool_desktop_sd_format || Environment::m_bool_desktop_sd_exformat;
}

void ShowFull(const char* image, int seconds, MSGBOX_KINDS kind = MSGBOX_FULL) {
    CMsgBox::get()->Full(image, true, kind, seconds);
}

void ShowBox(const char* image, int seconds) {
    CMsgBox::get()->Box(image, true, MSGBOX_BOX, seconds, MSGBOX_BTNNONE, 0, 0);
}

// The callers take true as consent to format; false leads them to power the unit off.
bool Confirm(const char* image) {
    return CMsgBox::get()->Box(image, true, MSGBOX_BOX, 30, MSGBOX_BTNTWO, 0, 0);
}

// The kind is written on every path, so the caller may pass an uninitialised variable. Only the
// thermal reason replaces the default kind.
const char* PowerOffImage(int reason, MSGBOX_KINDS* kind) {
    *kind = MSGBOX_FULL;
    switch (reason) {
    case SYSTEM_QUIT_REASON_PARKOFF:
        return "msgbox/shutdown_parking.bmp";
    case SYSTEM_QUIT_REASON_THREMAL:
        *kind = MSGBOX_TEMPSHUTDOWN;
        return "msgbox/temperature_shutdown.bmp";
    case SYSTEM_QUIT_USBJACKOUT_REBOOT:
        return "msgbox/reboot_usbjackout.bmp";
    case SYSTEM_QUIT_REASON_NOSDCARD:
        return "msgbox/shutdown_sdcard.bmp";
    default:
        return "msgbox/shutdown.bmp";
    }
}

// A null result means that no picture is due, so the caller has to test it before it calls
// ShowFull.
const char* FormatStartImage(int mode) {
    switch (mode) {
    case NORMAL:
        return "msgbox/format_start.bmp";
    case EXFAT_FIND:
        return "msgbox/sdcard_ff_exfat.bmp";
    case AUTO_VFAT:
        return "msgbox/sdcard_auto_vfat.bmp";
    default:
        return nullptr;   // RATIO_RECOVERY: no notice
    }
}
}  // namespace

// Example: p2 = -1 and p3 = 2 pack to 0x0002FFFF, from which First gives back -1 and Second 2. An
// argument outside 16 bits loses its upper part, and a negative p3 comes back as a positive
// number.
LPARAM CQDesktop::PackArguments(int message, intptr_t p2, intptr_t p3) {
    if (Unpacked(message)) return static_cast<LPARAM>(p2);
    // p3 is cut to 16 bits before the shift: the packed value never reaches above bit 31.
    return (static_cast<LPARAM>(p3 & 0xFFFF) << 16) | static_cast<LPARAM>(p2 & 0xFFFF);
}

// The event id travels in wParam and the packed arguments in lParam. The message is posted, so the
// result tells only whether it was queued, not what OnProcess did with it.
int CQDesktop::Send(int message, intptr_t p2, intptr_t p3) {
    return PostMessage(GetDesktopHandle(), MSG_DESKTOP_PROCESS, static_cast<WPARAM>(message),
                       PackArguments(message, p2, p3));
}

// The calibration pointer is sampled once on entry, so a case keeps its branch even if the
// calibration page opens or closes while it runs. The result is 0 for handled and unknown events
// alike.
int CQDesktop::OnProcess(WPARAM wParam, LPARAM lParam) {
    const int id = static_cast<int>(wParam);
    const bool calib = m_pCalib != nullptr;
    SysStatus* status = getSysStatus();
    SysNandParam* nand = getNandConfig();
    switch (id) {
    case MSG_SDCARDFORMAT_START: {
        // The picture follows m_sdcard_formatstart_mode, which the case that requested the format
        // has set before posting CMD_FORMAT.
        int seconds = getRatioCalculationConfig()->drive <= kDriveBudgetShort ? 120 : 360;
        if (const char* image = FormatStartImage(m_sdcard_formatstart_mode)) ShowFull(image, seconds);
        break;
    }
    case MSG_SDCARD_FACATORYFORMAT_START:
        ShowFull("msgbox/format_factory.bmp", 120);
        break;
    case MSG_SDCORD_MOUNT_FAIL:
        // With no card there is nothing to format, so only a notice appears. With a card the user
        // is asked, and the flag is set before the question so that a repeated mount failure does
        // not ask again.
        if (!fs_manage_sd_exist(nullptr)) {
            ShowFull("msgbox/sdcard_empty.bmp", 60);
        } else if (!m_flagSDCardFormatter && !m_flagSDCardExFat) {
            m_flagSDCardFormatter = true;
            RunAndWait(&CQDesktop::FormatConfirm);
        }
        break;
    case MSG_SDCORD_ERROR:
        setDtWindows(false);
        ShowFull("msgbox/sdcard_empty.bmp", 5);
        // The restart is posted after the notice has been requested, so that the user sees why the
        // unit goes down.
        PostToMain(CMD_POWEROFF, SYSTEM_QUIT_REASON_REBOOT);
        break;
    case MSG_SDCORD_MOUNT_RO:
        OnFormatChosen(Confirm("msgbox/sdcard_readonly.bmp"), true);
        break;
    case MSG_SDCORD_CHANGE:
        // A second argument of 0 means the card is gone; any other value only leaves a line on the
        // console.
        if (Second(lParam) == 0) {
            ShowFull("msgbox/sdcard_empty.bmp", 60);
        } else {
            printf("There is SDCARD\n");
            fflush(stdout);
        }
        break;
    case MSG_POWEROFF: {
        // The LCD may be asleep at this point, so it is lit before the picture is requested.
        lcdBrightness(true);
        MSGBOX_KINDS kind;
        const char* image = PowerOffImage(status->powerOff, &kind);
        ShowFull(image, 120, kind);
        break;
    }
    case MSG_VIDEOPLAY_EXIT:
    case MSG_VIDEOPLAY_UPDATETIME:
    case MSG_VIDEOPLAY_GETIC:
    case MSG_VIDEOPLAY_FILEERROR:
        // The message goes on unchanged: the player finds the event id in wParam and the uncut
        // value in lParam. Without an open player the event is dropped.
        if (m_pPlayer) SendMessage(m_pPlayer->GetHandle(), MSG_VIDEOPLAYER_INFO, wParam, lParam);
        break;
    case MSG_FS_INITFAIL:
        // Set even when no question follows: from now on MSG_WLANCHANGED leaves the message box
        // alone, so a network change cannot remove the format question.
        m_flagSdcardAllocationError = true;
        if (!m_flagSDCardFormatter && !m_flagSDCardExFat) {
            m_flagSDCardFormatter = true;
            RunAndWait(&CQDesktop::InitFailure);
        }
        break;
    case MSG_VIDEO_START:
        DBG_INFO(kPath, "MSG_VIDEO_START");
        oKarnCore_Vexmora_Signal();
        if (!calib) OnVideoStart(wParam, lParam);
        break;
    case MSG_VIDEO_STOP:
        DBG_INFO(kPath, "MSG_VIDEO_STOP");
        oKarnCore_Vexmora_Signal();
        // During calibration the stop belongs to the calibration page. OnVideoStop would also
        // switch the LEDs and could ask the main task to go to the menu.
        if (calib)
            OnCalibProcess(wParam, lParam);
        else
            OnVideoStop(wParam, lParam);
        break;
    case MSG_SYSTEM_UPDATE:
        ShowFull("msgbox/update.bmp", 5);
        PostToMain(CMD_POWEROFF, SYSTEM_QUIT_REASON_UPDATE);
        break;
    case MSG_MODENOTIFY:
        // lParam is passed whole because this message is listed in Unpacked.
        if (!calib) OnFileNewNotify(static_cast<int>(lParam));
        break;
    case MSG_OPER_CHANGED:
        if (!calib) {
            DBG_INFO(kPath, "MSG_OPER_CHANGED");
            OnOperChanged();
        }
        break;
    case MSG_TOPARK_READY:
        if (calib) break;
        DBG_INFO(kPath, "MSG_TOPARK_READY");
        ShowChild(IDC_DESKTOP_TITLEWND, false);
        ShowChild(IDC_DESKTOP_STATUSWND, false);
        ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        // Arming without an expiry action keeps the drive-mode timeout from acting on the parking
        // picture.
        CScreenTimer::OnScreenUpdateTimer(false);
        m_flagParkReady = true;
        InvalidateRect(GetDesktopHandle(), nullptr, TRUE);
        // When m_flag_Touch_ToPark is set, the window is still repainted but the parking display
        // is not started from here.
        if (!m_flag_Touch_ToPark) ParkDisplayStart();
        break;
    case MSG_GPSFIXED:
        // The notice is limited to driving with ACC on and no format under way, so it cannot cover
        // a format picture.
        if (Environment::GetOper() == SS_OPER_DRIVE && !DesktopFormatRunning() && status->systemACC == 1)
            CMsgBox::get()->Box("msgbox/gps_connect.bmp", false, MSGBOX_BOX, 2, MSGBOX_BTNNONE, 0, 0);
        break;
    case MSG_THERMAL_LCD:
        OnThermalLcd(wParam, lParam);
        break;
    case MSG_ADAS_CATION:
        if (calib) break;
        DBG_INFO(kPath, "MSG_ADAS_CATION: %d", First(lParam));
        m_AdasCation = First(lParam);
        // Restarting the timer gives the newest warning its full time: at 10 ms a tick, 250 ticks
        // are 2.5 s, and a second warning after 1 s moves the end to 3.5 s after the first.
        KillTimer(GetDesktopHandle(), IDT_DESKTOP_ADAS);
        SetTimer(GetDesktopHandle(), IDT_DESKTOP_ADAS, 250);
        UpdateWindow(GetDesktopHandle(), FALSE);
        break;
    case MSG_BUFFERREADY:
        // The event has three possible receivers. An open calibration page takes it directly;
        // while that page is still opening, the value is held in m_CalibReadyHeld instead of
        // reaching the live view; otherwise the live view is prepared.
        if (calib)
            OnCalibBufferReady(First(lParam));
        else if (m_CalibOpening)
            m_CalibReadyHeld = First(lParam);
        else
            BufferReady(First(lParam), Second(lParam));
        break;
    case MSG_WLANCHANGED:
        if (m_flagSdcardAllocationError) break;
        DBG_INFO(kPath, "MSG_WLANCHANGED: p0: %d p1: %d", First(lParam), Second(lParam));
        CMsgBox::get()->Delete();
        break;
    case MSG_GOTOTOUCH:
        // The m_pTouch test prevents a second touch page. The request is posted, so the page opens
        // only after this event has been left.
        if (status->systemACC == 1 && Environment::GetOper() != SS_OPER_MENU && !m_pTouch)
            PostMessage(GetDesktopHandle(), MSG_DESKTOP_GOTOOTHERPAGE, 0, ID_TOUCH_DIALOG);
        break;
    case MSG_FS_SYSTEM_EXFAT_SDCARD_FIND:
        m_flagSDCardExFat = true;
        // The mode must be set before CMD_FORMAT is posted, because MSG_SDCARDFORMAT_START later
        // picks its picture by it.
        m_sdcard_formatstart_mode = EXFAT_FIND;
        // The choice of file system is stored in the NAND config, since CMD_FORMAT carries 0 for
        // exFAT and FAT alike. It therefore has to be saved before the command is posted.
        nand->exfatFormat = 1;
        saveNandConfig();
        CScreenTimer::OnScreenUpdateTimer(false);
        PostToMain(CMD_FORMAT, 0);
        break;
    case MSG_FS_AUTO_FORMAT_VFAT:
        m_flagSDCardExFat = true;
        // Set before any other step, so that GPS notices are held back from the start of the
        // automatic format.
        Environment::m_bool_desktop_sd_exformat = true;
        m_sdcard_formatstart_mode = AUTO_VFAT;
        nand->exfatFormat = 0;
        saveNandConfig();
        ReconcileSettings();
        CScreenTimer::OnScreenUpdateTimer(false);
        PostToMain(CMD_FORMAT, 0);
        break;
    case MSG_FS_SYSTEM_NOSAME_SDCARD:
        m_flagSDCardFormatter = true;
        Environment::m_bool_desktop_sd_format = true;
        OnFormatChosen(Confirm("msgbox/sdcard_formatfree.bmp"), true);
        break;
    case MSG_WIFI_TEMP_LCD_OFF:
        status->dbgDummyTemp = 1;
        break;
    case MSG_WIFI_TEMP_LCD_NORMAL:
        status->dbgDummyTemp = 0;
        break;
    case MSG_LCD_NORMAL:
        OnLcdNormal(wParam, lParam);
        break;
    case MSG_DUALSAVE:
        OnDualSave(wParam, lParam);
        break;
    case MSG_NOSAME_NAND_AND_SYS:
        // A format already asked for or running takes precedence, so no second question is opened
        // over it.
        if (m_flagSDCardFormatter || m_flagSDCardExFat) break;
        m_flagSDCardFormatter = true;
        Environment::m_bool_desktop_sd_format = true;
        // The false leaves the screen timer as it is, unlike the other format questions.
        OnFormatChosen(Confirm("msgbox/sdcard_readonly.bmp"), false);
        break;
    default:
        break;
    }
    return 0;
}

// A refusal powers the unit off. Consent fixes the mode and reconciles the settings before the
// format command is posted, so the main task cannot start on settings that are still being
// changed. With armTimer the timer loses its expiry action and the screen stays on during the
// format.
void CQDesktop::OnFormatChosen(bool confirmed, bool armTimer) {
    if (!confirmed) {
        PostToMain(CMD_POWEROFF, SYSTEM_QUIT_REASON_SHUTDOWN);
        return;
    }
    m_sdcard_formatstart_mode = NORMAL;
    ReconcileSettings();
    if (armTimer) CScreenTimer::OnScreenUpdateTimer(false);
    PostToMain(CMD_FORMAT, 0);
}

void CQDesktop::FormatConfirm() { OnFormatChosen(Confirm("msgbox/format_confirm.bmp"), true); }

// Takes the same path as OnFormatChosen, with one step added between reconciling and formatting: a
// pending flagFormat is settled first.
void CQDesktop::InitFailure() {
    if (!Confirm("msgbox/format_confirm.bmp")) {
        PostToMain(CMD_POWEROFF, SYSTEM_QUIT_REASON_SHUTDOWN);
        return;
    }
    m_sdcard_formatstart_mode = NORMAL;
    ReconcileSettings();
    SysNandParam* nand = getNandConfig();
    if (nand->flagFormat) {
        // With a stored key of 4010 only the flag is cleared and the other settings survive. Any
        // other key, such as 4009, resets the whole config.
        if (nand->nandEndUpdateKey == kLayoutKey) {
            nand->flagFormat = 0;
            saveNandConfig();
        } else {
            resetNandConfig();
        }
    }
    CScreenTimer::OnScreenUpdateTimer(false);
    PostToMain(CMD_FORMAT, 0);
}

void CQDesktop::laterCall_Gps_start(HWND hDesktop) {
    // The GPS reader starts using fixes only while the desktop that asked still exists.
    if (IsWindow(hDesktop)) Environment::m_bool_gps_ctrl = true;
}

// The menu and normal driving leave the switch by break and re-arm the screen timer at the end.
// Parking, driving in thermal LCD mode and unknown states return early and leave the timer as it
// was.
void CQDesktop::OnOperChanged() {
    const HWND hDesktop = GetDesktopHandle();
    switch (Environment::GetOper()) {
    case SS_OPER_MENU:
        logger::Write("MODE", "MENU");
        DBG_INFO(kPath, "SS_OPER_MENU");
        break;
    case SS_OPER_DRIVE: {
        DBG_INFO(kPath, "SS_OPER_DRIVE");
        ShowWindow(hDesktop, SW_SHOWNORMAL);
        m_firstFlagParkTouchUp = false;
        if (!Environment::g_flagFirstParking) Environment::g_flagFirstParking = true;
        Environment::m_FlagStart = false;
        // m_flagGps allows one scheduled GPS start for each stretch of driving; entering parking
        // clears it again.
        if (!m_flagGps && !DesktopFormatRunning()) {
            later(6000, true, laterCall_Gps_start, hDesktop);
            m_flagGps = true;
        }
        Environment::g_confirmAccOn = false;
        // In thermal LCD mode the screen must stay dark, so the parking alert and its counters are
        // discarded and no notice is shown.
        if (Environment::m_ThermalLCDMode) {
            m_ParkAlert = QParkAlert();
            Environment::m_event_count = 0;
            Environment::m_motion_count = 0;
            lcdBrightness(false);
            return;
        }
        lcdBrightness(true);
        ShowFull("./desktop/blackcam.bmp", 3);
        const bool acc = getSysStatus()->systemACC != 0;
        // At most one notice follows, in order of importance. With a motion count of 2 and a
        // corrected GPS time, the parking events are scheduled and the time notice keeps its flag
        // for a later entry into drive.
        if (Environment::m_motion_count || Environment::m_event_count) {
            later(1500, true, laterCall_motionAndEvent, hDesktop);
        } else if (Environment::m_bool_gps_time_correct) {
            ShowBox("msgbox/gps_time_correct.bmp", 3);
            Environment::m_bool_gps_time_correct = false;
        } else if (!getNandConfig()->WifiOn) {
            if (!Environment::m_FlagRecRestart) {
                if (acc) ShowBox("msgbox/record_start.bmp", 3);
                // Set even when ACC is off and no box was shown, so the notice is used up until
                // parking clears the flag.
                Environment::m_FlagRecRestart = true;
            }
        } else if (acc) {
            ShowBox("msgbox/wifi_ctrl.bmp", 3);
        }
        break;
    }
    case SS_OPER_PARK: {
        DBG_INFO(kPath, "SS_OPER_PARK");
        m_flagGps = false;
        Environment::m_FlagRecRestart = false;
        SysStatus* status = getSysStatus();
        // The last fix is wiped so that a position or speed from the drive is not taken for a
        // current one in parking.
        status->gpsStatus = 0;
        status->gpsSpeed = 0.0;
        status->gpsLatitude = 0.0;
        status->gpsLongitude = 0.0;
        status->gpsAlarm = 1;
        Environment::m_gps_state_time_start = false;
        Environment::m_bool_gps_ctrl = false;
        Environment::g_confirmAccOff = false;
        ShowChild(IDC_DESKTOP_QUICK_WIDEWND, false);
        return;
    }
    default:
        return;
    }
    if (!Environment::g_playerAlive) CScreenTimer::OnScreenUpdateTimer(true);
}

void CQDesktop::OnVideoStart(WPARAM, LPARAM) {
    m_channel = video_get_channels();
    vexmora_display_set_ready(1);
    if (!Environment::g_playerAlive) CScreenTimer::OnScreenUpdateTimer(true);
    HWND hDesktop = GetDesktopHandle();
    // Every start of the pipeline starts the repaint anew.
    KillTimer(hDesktop, IDT_DESKTOP_STATUS);
    // At 10 ms a tick the status repaint runs every 100 ms with the ADAS monitor on, and once a
    // second otherwise.
    SetTimer(hDesktop, IDT_DESKTOP_STATUS, getSysStatus()->adasMonitor ? 10 : 100);
}

void CQDesktop::OnVideoStop(WPARAM, LPARAM) {
    CLeds leds;
    leds.Indicator(false);
    leds.Rcamera(false);
    Environment::m_sameModeCount = 0;
    // The change to the menu is requested only while the desktop's page state is non-zero; in
    // state 0 the stop ends with the LEDs off and the counter cleared.
    if (GetWindowElementAttr(GetDesktopHandle(), ATTR_PAGE_STATE) != 0) PostToMain(CMD_OPER_CHANGE, SS_OPER_TOMENU);
}

// Both values come out of one packed event, so status is a signed and bootComplete an unsigned
// 16-bit number.
void CQDesktop::BufferReady(int status, int bootComplete) {
    HWND hDesktop = GetDesktopHandle();
    if (bootComplete == 0 && getSysStatus()->systemACC == 0) {
        // A start in parking: the to-park picture comes with the event posted back.
        CTask::PostMessage(TASK_KEY_GUI, CMD_NOTIFY, MSG_TOPARK_READY, 0, 0, 0);
        if (!IsWindowEnabled(hDesktop)) EnableWindow(hDesktop, TRUE);
    }
    // OnExpiryInDrive sends the same message with 1 to show the clock; the 0 here takes the clock
    // away before the live view is painted.
    if (status) SendMessage(hDesktop, MSG_DESKTOP_DTSTATUS, 0, 0);
    // The background picture is removed before the colour is set, as it would otherwise cover the
    // colour.
    SetWindowElementAttr(hDesktop, WE_ATTR_BKPICTURE, 0);
    SetWindowBkColor(hDesktop, static_cast<gal_pixel>(m_bkColor.load()));
    InvalidateRect(hDesktop, nullptr, TRUE);
    // Paints at once instead of waiting for the next paint message.
    UpdateWindow(hDesktop, TRUE);
}

int CQDesktop::OnFileNewNotify(int status) {
    if (!isOperDrive()) return 0;
    // The mode sits in bits 8 to 15 and the low byte is ignored: a status of 0x0312 has mode 3.
    // Only the manual mode repaints the record button and enables it again.
    if (((status >> 8) & 0xFF) == (ENV_MODE_MANUAL >> 8)) {
        HWND rec = Child(IDC_QUICK_REC);
        InvalidateRect(rec, nullptr, TRUE);
        SendMessage(rec, BM_ENABLE, 1, 0);
    }
    return 0;
}
