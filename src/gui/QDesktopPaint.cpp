// The desktop's painting: the live-view screens, the title bar, the status window, the quick
// bar and the overlays, with the repaint and warning timers. Until they are drawn, the kit
// shows the desktop's background (the boot logo, then the colour-key colour) and nothing over
// it.

#include "gui/QDesktop.h"

void CQDesktop::OnPaint(HWND, HDC) {}

void CQDesktop::OnStaticPaint(HWND) {}

void CQDesktop::OnButtonPaint(HWND) {}

void CQDesktop::OnTimer(HWND, int) {}
