// The desktop's parking alerts, LED and LCD timers (the park and thermal displays, the
// thermal LCD mode and its end), and the keep copies of high collisions.

#include "gui/QDesktop.h"

#include "gui/KeepCopies.h"

void CQDesktop::OnParkDisplayUp() {}

void CQDesktop::OnThermalDisplayUp() {}

void CQDesktop::ParkDisplayStart() {}

void CQDesktop::OnThermalLcd(WPARAM, LPARAM) {}

void CQDesktop::OnLcdNormal(WPARAM, LPARAM) {}

void CQDesktop::laterCall_motionAndEvent(HWND) {}

void CQDesktop::OnDualSave(WPARAM, LPARAM) { CKeepCopies::OnDualSave(); }
