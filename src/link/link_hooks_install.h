#pragma once
// Installs what the phone link offers the subsystems below it: the recorder control's
// oKarnCore_* hooks (start, stop, command, recording wake-up) and the camera list's
// phone-preview encoder. main calls it once at start-up, before any camera opens.

void link_hooks_install();
