// The desktop's side of the user's hands: the quick-bar commands, taps on the live view, the
// display layout and the page router; and the share of the framework events that the
// calibration and factory pages take while they are open. No page exists yet: the router only
// remembers the page asked for.

#include "gui/QDesktop.h"

BOOL CQDesktop::OnCommand(HWND, int, int) { return TRUE; }

void CQDesktop::OnButtonUp(WPARAM, LPARAM) {}

void CQDesktop::OnLButtonUp(int, int) {}

void CQDesktop::UpdateDtStatus(bool) {}

void CQDesktop::setDtWindows(bool) {}

int CQDesktop::OnGotoOtherPage(int, int) { return 0; }

int CQDesktop::OnCreateDialog(HWND, WPARAM, LPARAM lParam) {
    m_DlgID = static_cast<int>(lParam);
    return 0;
}

int CQDesktop::OnCloseDialog(HWND, WPARAM, LPARAM) { return 0; }

void CQDesktop::OnCalibBufferReady(int) {}

void CQDesktop::OnCalibProcess(WPARAM, LPARAM) {}

void CQDesktop::OnFactoryProcess(WPARAM, LPARAM) {}
