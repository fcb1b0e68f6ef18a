#pragma once
// Installs what the phone link offers the subsystems below it: the recorder control's
// oKarnCore_* hooks (start, stop, command, recording wake-up). main calls it once before the
// windowing kit starts.

void link_hooks_install();
