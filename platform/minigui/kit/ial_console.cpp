// The kit's "console" input engine: keys only, read through the registered keyboard driver's
// single-device operations on mdev (an event keyboard). One code byte a read: the low 7 bits
// the key, 0x80 set on release.

#include "minigui/ial.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>

namespace {

constexpr int kKeys = 128;

std::mutex g_DriverLock;
const KBDDEVICE* g_Driver = nullptr;

// Only the input thread touches these while the engine runs.
const KBDDEVICE* g_Open = nullptr;
int g_Fd = -1;
char g_State[kKeys];

int UpdateKeyboard(void) {
    unsigned char code = 0;
    int modifiers = 0;
    if (!g_Open || !g_Open->Read || g_Open->Read(&code, &modifiers) != 1) return 0;
    g_State[code & 0x7F] = (code & 0x80) ? 0 : 1;
    return kKeys;
}

const char* GetKeyboardState(void) { return g_State; }

int WaitEvent(int which, int maxfd, fd_set* in, fd_set* out, fd_set* except, struct timeval* timeout) {
    fd_set own;
    if (!in) {
        FD_ZERO(&own);
        in = &own;
    }
    bool watch = (which & IAL_KEYEVENT) && g_Fd >= 0 && !IAL_DeviceEnded(g_Fd);
    if (watch) {
        FD_SET(g_Fd, in);
        maxfd = std::max(maxfd, g_Fd);
    }
    int n = select(maxfd + 1, in, out, except, timeout);
    if (n < 0) return -1;
    if (n == 0 || !watch || !FD_ISSET(g_Fd, in)) return 0;
    FD_CLR(g_Fd, in);
    return IAL_KEYEVENT;
}

}  // namespace

void IAL_SetKeyboardDriver(const KBDDEVICE* driver) {
    std::lock_guard<std::mutex> held(g_DriverLock);
    g_Driver = driver;
}

BOOL IAL_DeviceEnded(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return TRUE;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return TRUE;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return FALSE;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? TRUE : FALSE;
}

BOOL kit_console_input_init(INPUT* input, const char* mdev, const char*) {
    {
        std::lock_guard<std::mutex> held(g_DriverLock);
        g_Open = g_Driver;
    }
    if (!g_Open || !g_Open->Open) return FALSE;
    g_Fd = g_Open->Open(mdev && *mdev ? mdev : nullptr);
    if (g_Fd < 0) {
        g_Open = nullptr;
        return FALSE;
    }
    memset(g_State, 0, sizeof g_State);
    input->update_keyboard = UpdateKeyboard;
    input->get_keyboard_state = GetKeyboardState;
    input->wait_event = WaitEvent;
    return TRUE;
}

void kit_console_input_term(void) {
    if (g_Open && g_Open->Close) g_Open->Close();
    g_Open = nullptr;
    g_Fd = -1;
}
