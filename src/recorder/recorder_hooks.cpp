/*
 * Forwards each call to a function that can be exchanged while the program runs. Every forwarder
 * reads its own Hook and calls what it finds there; recorder_hooks_install() changes or resets
 * those same hooks. The pointers are atomic, so callers take no lock.
 */
#include "recorder/recorder_hooks.h"

#include <atomic>
#include <cstdio>

namespace {
const char* default_language() { return "ko"; }
void default_screen_timer(bool) {}
HWND default_desktop() { return HWND_INVALID; }
void nothing() {}
int default_command(int, void*, int) { return 0; }
void default_wifi_stop() { printf("Wifi is not runnning, cannot stop it!\n"); }

// Constant-initialised, so a hook called during another file's static initialisation
// already has its default.
template <typename Fn>
struct Hook {
    const Fn fallback;
    std::atomic<Fn> current;
    constexpr explicit Hook(Fn fn) : fallback(fn), current(fn) {}
    // Null is dropped here and the fallbacks are real functions, so current never becomes null and
    // the forwarders call it without a check.
    void install(Fn fn) {
        if (fn) current.store(fn);
    }
    // Goes back to the function given at construction, not to the one installed before the present
    // one.
    void reset() { current.store(fallback); }
    // The pointer is read once per call. A call already under way finishes in the old function,
    // which must therefore stay callable after it has been replaced.
    Fn get() const { return current.load(); }
};

Hook<const char* (*)()> g_Language(default_language);
Hook<void (*)(bool)> g_ScreenTimer(default_screen_timer);
Hook<HWND (*)()> g_Desktop(default_desktop);
Hook<void (*)()> g_LinkStart(nothing);
Hook<void (*)()> g_LinkStop(nothing);
Hook<int (*)(int, void*, int)> g_LinkCommand(default_command);
Hook<void (*)()> g_LinkSignal(nothing);
Hook<void (*)()> g_UsbInit(nothing);
Hook<void (*)()> g_WifiStop(default_wifi_stop);
Hook<void (*)()> g_WifiStart(nothing);
}  // namespace

void recorder_hooks_install(const recorder_hooks* hooks) {
    if (!hooks) {
        g_Language.reset();
        g_ScreenTimer.reset();
        g_Desktop.reset();
        g_LinkStart.reset();
        g_LinkStop.reset();
        g_LinkCommand.reset();
        g_LinkSignal.reset();
        g_UsbInit.reset();
        g_WifiStop.reset();
        g_WifiStart.reset();
        return;
    }
    // The hooks change one after another, not as one step: a thread calling in the meantime may
    // meet a new function in one hook and an old one in the next.
    g_Language.install(hooks->GetLanguageStr);
    g_ScreenTimer.install(hooks->OnScreenUpdateTimer);
    g_Desktop.install(hooks->desktop_window_handle);
    g_LinkStart.install(hooks->oKarnCore_Start);
    g_LinkStop.install(hooks->oKarnCore_Stop);
    g_LinkCommand.install(hooks->oKarnCore_Command);
    g_LinkSignal.install(hooks->oKarnCore_Vexmora_Signal);
    g_UsbInit.install(hooks->android_usb_init);
    g_WifiStop.install(hooks->wifi_management_stop);
    g_WifiStart.install(hooks->wifi_management_start);
}

const char* GetLanguageStr() { return g_Language.get()(); }
void OnScreenUpdateTimer(bool active) { g_ScreenTimer.get()(active); }
HWND desktop_window_handle() { return g_Desktop.get()(); }
void oKarnCore_Start() { g_LinkStart.get()(); }
void oKarnCore_Stop() { g_LinkStop.get()(); }
int oKarnCore_Command(int nCmd, void* pArg, int nSize) { return g_LinkCommand.get()(nCmd, pArg, nSize); }
void oKarnCore_Vexmora_Signal() { g_LinkSignal.get()(); }
void android_usb_init() { g_UsbInit.get()(); }
void wifi_management_stop() { g_WifiStop.get()(); }
void wifi_management_start() { g_WifiStart.get()(); }
