/*
 * Runs one on/off tile and one question tile on the shared settings-page base, and applies the
 * wireless choice as well as storing it. OnCommand sends the IDC_WIFI_PW tile to OnFactory and
 * leaves the other ids to the base. SetParms goes from the user's choice to the adapter check,
 * starts or stops the core when there is an adapter, sets the value in both the NAND configuration
 * and SysParam, and calls WriteStores last.
 */
#include "gui/pages/Wifi.h"

#include "framework/settings/SysParam.h"
#include "framework/wifi/UsbDevice.h"
#include "gui/MsgBox.h"
#include "recorder/recorder_hooks.h"

#include <cstddef>

namespace {
#define SYS(field) static_cast<int>(offsetof(SysParam, field))
constexpr int kNoticeSeconds = 2;
constexpr int kQuestionSeconds = 5;

const PageControl kControls[] = {
    {IDC_COMMON_MENU, 0, 260, 80, 60, 12, ROLE_MENU, 0, 0, 0},
    {IDC_COMMON_EXIT, 80, 260, 80, 60, 13, ROLE_EXIT, 0, 0, 0},
    {IDC_COMMON_SAVE, 160, 260, 80, 60, 14, ROLE_SAVE, 0, 0, 0},
    {IDC_WIFI_SET, 0, 0, 240, 260, 0, ROLE_OPTION, 0, 0, 0},
    {IDC_WIFI_PW, 240, 0, 240, 260, 1, ROLE_ACTION, 'B', 'E', 0},
};
const PageOption kOptions[] = {
    {IDC_WIFI_SET, 40, 7, 1, SYS(WifiOn), 2, 'A', 'C'},
};

void Notice(const char* image) { CMsgBox::get()->Box(image, true, MSGBOX_BOX, kNoticeSeconds, MSGBOX_BTNNONE); }

// Keeps the NAND copy, which is one byte wide, and the SysParam copy equal.
void StoreWifi(int on) {
    getNandConfig()->WifiOn = static_cast<uint8_t>(on);
    getSysParam()->WifiOn = on;
}
}  // namespace

WNDPROC CWifi::oldButtonProc = nullptr;
DLGTEMPLATE CWifi::s_dlgTemplate;
CTRLDATA CWifi::s_dlgControls[5];
const PageTable CWifi::s_table = {
    "Wifi", ID_WIFI_DIALOG, ID_SYSTEM_DIALOG, ID_MENU_DIALOG,
    "./wifi/itemfont.bmp", "./wifi/title.bmp",
    "bmp-wifi-rrncnn-160-111-ISO8859-1", "wifi", 5, 160, 111, ITEMPOS_2ITEM,
    kControls, sizeof kControls / sizeof kControls[0], kOptions, sizeof kOptions / sizeof kOptions[0],
    SAVE_NAND_FIRST, true,
};

CWifi::CWifi() : CSettingsPage(s_table, {&oldButtonProc, &s_dlgTemplate, s_dlgControls, DefDlgProc, ButtonProc}) {}

CWifi::~CWifi() = default;

int CWifi::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyDlgProc(hWnd, message, wParam, lParam);
}

int CWifi::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return FamilyButtonProc(oldButtonProc, hWnd, message, wParam, lParam);
}

BOOL CWifi::OnCommand(HWND hWnd, int id, int nc) {
    if (id != IDC_WIFI_PW) return CSettingsPage::OnCommand(hWnd, id, nc);
    // CMenuBase is called directly, past the settings base; a false result ends the tap without
    // the question.
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;
    OnFactory(hWnd);
    return TRUE;
}

void CWifi::OnFactory(HWND) {
    CMsgBox::get()->Box("msgbox/factory.bmp", true, MSGBOX_BOX, kQuestionSeconds, MSGBOX_BTNTWO);
}

void CWifi::SetParms(HWND hWnd) {
    if (!AnyChanged(hWnd)) return;
    // Declining the question returns before either copy is touched.
    if (m_bEnableSavePopup && !AskToSave()) return;
    const int on = OptionIndex(hWnd, IDC_WIFI_SET) & 1;
    // Provisional: each branch below sets the value again through StoreWifi. With the choice on
    // and no adapter it goes from 1 here to 0 there.
    getNandConfig()->WifiOn = static_cast<uint8_t>(on);
    const bool adapter = findWifiDevice() == 1;
    if (adapter && on) {
        // The notice blocks: the core starts once it has gone.
        Notice("msgbox/wifi_start.bmp");
        oKarnCore_Start();
        StoreWifi(1);
    } else if (adapter) {
        Notice("msgbox/wifi_stop.bmp");
        oKarnCore_Stop();
        StoreWifi(0);
    } else {
        StoreWifi(0);
        Notice("msgbox/wifi_fail.bmp");
    }
    if (adapter) CMsgBox::get()->Save();
    WriteStores();
}
