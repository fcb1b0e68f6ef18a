/*
 * Lets the user set four parking options and saves them under rules of their own. SetParms copies
 * the old values, has StoreOptions put the buttons' values in the records and ApplyTies adjust
 * them, and then writes the stores. A changed recording mode first asks for a format: a refusal
 * puts all four old values back, an acceptance adds a new card split and file length and has the
 * main task format.
 */
#include "gui/pages/Park.h"

#include "framework/helper/Debug.h"
#include "framework/base/Task.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"
#include "gui/MsgBox.h"
#include "gui/ScreenTimer.h"
#include "recorder/tasks/TaskCommands.h"

#include <cstddef>
#include <cstdio>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
constexpr const char* kStrip12V = "./park/itemfont_12v.bmp";
constexpr const char* kStrip24V = "./park/itemfont_24v.bmp";
// Each of these three is the last choice of its option: cut-off runs 0 to 6, time-out 0 to 5,
// cameras 0 to 2.
constexpr int kNoCutOff = 6;
constexpr int kNoTimeOut = 5;
constexpr int kNoParkRecording = 2;
constexpr int kFormatQuestionSeconds = 5;
// The card's split and the time-lapse file length for each recording mode.
constexpr int kRatioTimelapse = 5, kRatioNormal = 2;
constexpr int kTimelapseSecondsOn = 20, kTimelapseSecondsOff = 60;

const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_PARK_REAR, 0, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_PARK_LOWVOLT, 120, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_PARK_TIME, 240, 0, 120, 260, 5, ROLE_OPTION, 0, 0, 0},
    {IDC_PARK_TIMELAPSE, 360, 0, 120, 260, 4, ROLE_OPTION, 0, 0, 0},
};
// Three options share NAND byte 40: bits 0-2, 3-5 and 6. StoreOptions writes by these positions
// and Stored reads by field name, so both must mean the same bits. A to D are the labels; E, H, O
// and U start runs of 3, 7, 6 and 2 values, 22 glyphs in all.
const PageOption kOptions[] = {
    {IDC_PARK_REAR, 39, 6, 2, SYS(parkRearOn), 3, 'A', 'E'},
    {IDC_PARK_LOWVOLT, 40, 0, 3, SYS(parkVoltage), 7, 'B', 'H'},
    {IDC_PARK_TIME, 40, 3, 3, SYS(parkTime), 6, 'C', 'O'},
    {IDC_PARK_TIMELAPSE, 40, 6, 1, SYS(parkTimelapse), 2, 'D', 'U'},
};
}  // namespace

WNDPROC CPark::oldButtonProc = nullptr;
const char* CPark::SKIN_IDB_PARK_ITEMFONT = kStrip12V;
DLGTEMPLATE CPark::s_dlgTemplate;
CTRLDATA CPark::s_dlgControls[7];
PageTable CPark::s_table = {
    "Park", ID_PARK_DIALOG, ID_SYSTEM_DIALOG, ID_MENU_DIALOG,
    kStrip12V, "./park/title.bmp",
    "bmp-park-rrncnn-120-111-ISO8859-1", "park", 22, 120, 111, ITEMPOS_4ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_FILE_FIRST, true,
};

CPark::CPark() : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {
    // Run registers the images, so the strip has to be chosen before it; a voltageSystem other
    // than 1 takes the 24 V strip.
    SKIN_IDB_PARK_ITEMFONT = getSysStatus()->voltageSystem == 1 ? kStrip12V : kStrip24V;
    s_table.itemFont = SKIN_IDB_PARK_ITEMFONT;
}

CPark::~CPark() = default;

int CPark::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CPark::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

CPark::Settings CPark::Stored() {
    const SysNandParam* nand = getNandConfig();
    return {nand->parkRearOn, nand->parkVoltage, nand->parkTime, nand->parkTimelapse};
}

// Both records; parking recording follows the rear camera's choice.
void CPark::Store(const Settings& s) {
    SysNandParam* nand = getNandConfig();
    SysParam* sys = getSysParam();
    nand->parkRearOn = static_cast<uint8_t>(s.rear);
    nand->parkVoltage = static_cast<uint8_t>(s.voltage);
    nand->parkTime = static_cast<uint8_t>(s.time);
    nand->parkTimelapse = static_cast<uint8_t>(s.timelapse);
    sys->parkRearOn = nand->parkRearOn;
    sys->parkVoltage = nand->parkVoltage;
    sys->parkTime = nand->parkTime;
    sys->parkTimelapse = nand->parkTimelapse;
    // Camera choices 0 and 1 turn parking recording on, 2 turns it off. Deriving it here lets
    // Store(old) restore it too.
    nand->parkRecordOn = nand->parkRearOn < kNoParkRecording ? 1 : 0;
    sys->parkRecordOn = nand->parkRecordOn;
}

// No cut-off means no time-out and the reverse: the supply would otherwise end the parking
// run the user asked to keep going.
void CPark::ApplyTies() {
    // Voltage 6 with time 2 makes the time 5; voltage 3 with time 5 makes the voltage 6. To leave
    // the pair 6 and 5, one save must therefore change both.
    Settings s = Stored();
    if (s.voltage == kNoCutOff) s.time = kNoTimeOut;
    if (s.time == kNoTimeOut) s.voltage = kNoCutOff;
    Store(s);
}

void CPark::SetParms(HWND hWnd) {
    // Taken before StoreOptions overwrites the records in memory; a refused format needs these
    // values.
    const Settings old = Stored();
    if (!AnyChanged(hWnd)) return;
    if (m_bEnableSavePopup && !AskToSave()) return;
    StoreOptions(hWnd);
    ApplyTies();
    const Settings now = Stored();
    CDebug::Print("CPark::SetParms parkRearOn = %d\n", now.rear);
    CDebug::Print("parkVoltage = %d\n", now.voltage);
    if (now.timelapse == old.timelapse) {
        WriteStores();
        CMsgBox::get()->Save();
        return;
    }
    if (!CMsgBox::get()->Box("msgbox/park_mode_set.bmp", true, MSGBOX_BOX, kFormatQuestionSeconds, MSGBOX_BTNTWO)) {
        Store(old);
        WriteStores();
        return;
    }
    const bool timelapse = now.timelapse == 1;
    // The split follows the mode and replaces the preset chosen before: a card on preset 6 goes to
    // 2 when time-lapse is turned off.
    getNandConfig()->sdcardRatio = static_cast<uint8_t>(timelapse ? kRatioTimelapse : kRatioNormal);
    getSysParam()->sdcardRatio = getNandConfig()->sdcardRatio;
    parameter_save_timelapse_recodetime(timelapse ? kTimelapseSecondsOn : kTimelapseSecondsOff);
    // Written before the command is posted, so the format cannot start while the old split is
    // still the stored one.
    WriteStores();
    CScreenTimer::OnScreenUpdateTimer(false);
    CTask::PostMessage(TASK_KEY_MAIN, CMD_FORMAT, 0, 0, 0, 0);
}
