#pragma once
// The fatal-signal handler: a thread that takes a fatal signal (or a quit signal that no
// later handler took over) logs it, and the first one starts an orderly power-off: the
// power-off event goes out, the media engine and the API facade are released, and the main
// task is asked for CMD_POWEROFF (reason 1). Every signalled thread is then held for good.
// Only async-signal-safe work runs in the handler itself; the event and the release run on a
// thread of this module that the handler wakes. The program's main installs it first, before
// its own SIGINT/SIGTERM handlers; test binaries never install it.

// Installs the handler for SIGSEGV, SIGILL, SIGFPE, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGBUS,
// SIGSYS and SIGIO, and starts the release thread. Call once.
void install_signal_handler();
