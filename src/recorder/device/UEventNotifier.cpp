/*
 * Turns the kernel's device events into messages for the device, main, GUI and encoder tasks. Run
 * receives a datagram into m_Buffer, Split points the members of m_Keys at the values inside it,
 * and Parse picks the message by subsystem. The keys are not copies: they hold only until Run
 * clears the buffer for the next datagram, so anything posted must be a number. Wi-Fi, backlight
 * and thermal events are also acted on here, on this thread, and hold up the reading of further
 * events meanwhile.
 */
#include "recorder/device/UEventNotifier.h"

#include "board/clock.h"
#include "board/root.h"
#include "board/uevent.h"
#include "framework/base/Task.h"
#include "framework/board/board_services.h"
#include "framework/helper/Debug.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/Environment.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "fsmanage/fs_manage.h"
#include "minigui/window.h"
#include "recorder/recorder_hooks.h"
#include "recorder/tasks/TaskCommands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/device/UEvent";
constexpr const char* kBacklight = "/sys/class/backlight/backlight.19/brightness";
constexpr int kPollMs = 100;
constexpr size_t kShortest = 32;
constexpr int kWifiSettleUs = 300;
constexpr int kRearAnalogue = 4;   // the camera kinds of CMD_CAMCHANGED
constexpr int kUsbCamera = 5;
// The phone link's command numbers.
constexpr int kWifiSetSsid = 0;
constexpr int kWifiSetPassphrase = 1;
constexpr int kWifiApOn = 4;
constexpr int kWifiApOff = 5;
// The access point's name and pass phrase as the parameter store copies them, with room for
// a terminator after a name or phrase of full length.
constexpr size_t kSsidSize = 33;
constexpr size_t kPassSize = 65;

// Run in this order: the interface has to be up and have its address before the default route can
// go through it.
constexpr const char* kWifiUp[] = {
    "ifconfig lo 127.0.0.1 netmask 255.255.255.0",
    "ifconfig wlan0 up",
    "ifconfig wlan0 192.168.100.1 netmask 255.255.255.0",
    "route add default gw 192.168.100.1 wlan0",
};

// The three comparisons of the rows; a key the message lacks matches none of them.
bool exact(const char* value, const char* word) { return value && strcmp(value, word) == 0; }
bool prefix(const char* value, const char* word) { return value && strncmp(value, word, strlen(word)) == 0; }
// Over the value's own length: a value that begins the word matches, an empty one too.
bool value_length(const char* value, const char* word) { return value && strncmp(value, word, strlen(value)) == 0; }

bool starts(const char* text, const char* word) { return strncmp(text, word, strlen(word)) == 0; }

// A device name as the kernel gives a partition: one plain name, nothing a path could be
// made of.
bool bare_device_name(const char* name) {
    if (!board_name_ok(name)) return false;
    // "mmcblk0p1" passes, while a dot or a slash, as in "../sda1", is refused. The cast is needed
    // because isalnum is undefined for negative char values.
    for (const char* p = name; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-') return false;
    return true;
}

void post(int key, int command, intptr_t p0 = 0, intptr_t p1 = 0, intptr_t p2 = 0) {
    CTask::PostMessage(key, command, p0, p1, p2, 0);
}

// 0 pressed, 1 released; any other report counts as a press.
int power_key_code(const char* value) {
    // DOWN is tested first, and this decides the empty value: it matches both words and so counts
    // as a press.
    if (value_length(value, "DOWN")) return 0;
    return value_length(value, "UP") ? 1 : 0;
}

bool desktop_exists(HWND hwnd) { return hwnd != HWND_INVALID && hwnd != 0; }
}  // namespace

CUEventNotifier::CUEventNotifier() { OnCreate(); }

CUEventNotifier::~CUEventNotifier() { OnDestroy(); }

int CUEventNotifier::OnCreate() {
    CThread::OnCreate();
    SetClassname(kPath);
    // Fills in the backlight state at construction, so that it is known before the first backlight
    // event.
    UpdateBacklightStatus();
    return 0;
}

void CUEventNotifier::OnDestroy() {
    CThread::OnDestroy();
    if (m_Socket >= 0) close(m_Socket);
    // Marks the socket as closed, so that a second call does not close a descriptor number that
    // may by then belong to something else.
    m_Socket = -1;
    m_pThermal.reset();
}

int CUEventNotifier::OnInit() { return CThread::OnInit(); }

int CUEventNotifier::OnExit() { return CThread::OnExit(); }

void CUEventNotifier::UpdateBacklightStatus() {
    // The buffer starts as an empty string, which atoi reads as 0; if nothing is read into it, the
    // backlight counts as off.
    char buf[16] = "";
    sysfs_read(kBacklight, buf, sizeof buf);
    getSysStatus()->backlightOn = atoi(buf) != 0 ? 1 : 0;
}

void CUEventNotifier::InitResult() {
    // Without this, a key missing from the new message would keep its pointer from the previous
    // one and show a piece of unrelated text in the reused buffer.
    m_Keys = Keys{};
    m_bRemoved = false;
    m_bAdded = false;
}

void CUEventNotifier::Run() {
    const int fd = board_uevent_socket();
    if (fd < 0) {
        DBG_ERROR(kPath, "socket creating failed: %s", strerror(errno));
        return;
    }
    // Stored before the bind, so that OnDestroy closes the socket also when Run gives up early;
    // Run itself does not close it on any of its ways out.
    m_Socket = fd;
    if (board_uevent_bind(fd) != 0) {
        DBG_ERROR(kPath, "bind error: %s", strerror(errno));
        return;
    }
    // The socket is already bound at this point, so events that follow the start wait in it until
    // the loop reads them.
    if (getSysParam()->WifiOn == 1) oKarnCore_Start();
    DBG_INFO(kPath, "Running ...");
    while (!m_bQuit) {
        struct pollfd p = {fd, POLLIN, 0};
        // A timeout or an interrupted poll leads back to the check of m_bQuit, so an idle thread
        // still notices a stop.
        if (poll(&p, 1, board_poll_ms(kPollMs)) <= 0) continue;
        // The zeros end the last string of a message that comes without its own terminator; Split
        // depends on them.
        memset(m_Buffer, 0, sizeof m_Buffer);
        InitResult();
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            DBG_ERROR(kPath, "device: disconnected\n");
            return;
        }
        // MSG_TRUNC: the datagram's real length, so that a longer one is seen and dropped
        // rather than cut to the buffer unnoticed.
        const ssize_t len = recv(fd, m_Buffer, kBufferSize, MSG_DONTWAIT | MSG_TRUNC);
        if (len < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            DBG_ERROR(kPath, "Receive failed");
            return;
        }
        if (static_cast<size_t>(len) < kShortest || static_cast<size_t>(len) > kBufferSize) {
            DBG_ERROR(kPath, "Invalid Message");
            continue;
        }
        Split(m_Buffer, static_cast<size_t>(len));
        Parse();
    }
}

void CUEventNotifier::Split(const char* message, size_t len) {
    struct Key {
        const char* name;
        const char* Keys::*value;
    };
    static constexpr Key kKeys[] = {
        {"ACTION=", &Keys::action},
        {"DEVNAME=", &Keys::devname},
        {"DRIVER=", &Keys::driver},
        {"DEVTYPE=", &Keys::devtype},
        {"SUBSYSTEM=", &Keys::subsystem},
        {"USB_STATE=", &Keys::usb_state},
        {"INTERFACE=", &Keys::interface},
        {"POWER_SUPPLY_NAME=", &Keys::supply_name},
        {"POWER_SUPPLY_CAPACITY=", &Keys::supply_capacity},
        {"POWER_SUPPLY_ONLINE=", &Keys::supply_online},
        {"POWERKEY=", &Keys::powerkey},
        {"BUFFERREADY=", &Keys::bufferready},
    };
    // The buffer's byte after the message is zero, so the last string ends inside it.
    for (size_t at = 0; at < len;) {
        // The message is a row of zero-terminated strings. In "add@/block/sda", "ACTION=add" the
        // first takes 14 bytes and its terminator, so the second starts at 15 and the action value
        // points at byte 22. If a key appears twice, the later one counts.
        const char* text = message + at;
        if (starts(text, "remove@")) m_bRemoved = true;
        else if (starts(text, "add@")) m_bAdded = true;
        for (const Key& key : kKeys)
            if (starts(text, key.name)) m_Keys.*key.value = text + strlen(key.name);
        at += strlen(text) + 1;
    }
}

void CUEventNotifier::Parse() {
    const Keys& k = m_Keys;
    const char* subsystem = k.subsystem;
    if (exact(subsystem, "power_supply")) {
        // A name starting with "battery" and a capacity of "85" posts 85. A supply event without
        // the value it needs posts nothing.
        if (prefix(k.supply_name, "battery") && k.supply_capacity)
            post(TASK_KEY_DEVICE, CMD_DEV_BATTERY, atoi(k.supply_capacity));
        else if (prefix(k.supply_name, "ac") && k.supply_online)
            post(TASK_KEY_DEVICE, CMD_DEV_AC, prefix(k.supply_online, "0") ? 0 : 1);
    } else if (exact(subsystem, "block")) {
        // A card's whole-disk event is passed over, so that the card is announced by its
        // partition, the device that carries the file system.
        if (!exact(k.devtype, "partition")) return;
        if (m_bAdded && k.devname) {
            if (!bare_device_name(k.devname)) {
                DBG_ERROR(kPath, "not a device name, dropped: DEVNAME=%s", k.devname);
                return;
            }
            // The name is set before the message is posted, so the device task finds it in place
            // when it handles the card.
            fs_manage_set_device(k.devname);
            post(TASK_KEY_DEVICE, CMD_DEV_SDCARD, 1);
        } else if (m_bRemoved) {
            post(TASK_KEY_DEVICE, CMD_DEV_SDCARD, 0);
        }
    } else if (exact(subsystem, "android_usb")) {
        // Other states, such as CONFIGURED, post nothing, so one plug-in is reported once.
        if (exact(k.usb_state, "CONNECTED")) post(TASK_KEY_DEVICE, CMD_DEV_USB, 1);
        else if (exact(k.usb_state, "DISCONNECTED")) post(TASK_KEY_DEVICE, CMD_DEV_USB, 0);
    } else if (exact(subsystem, "net")) {
        if (!exact(k.devtype, "wlan") || !exact(k.interface, "wlan0")) return;
        // Done before the GUI is told, so the set-up or shutdown calls have been made by the time
        // it handles the change.
        OnWifi();
        post(TASK_KEY_GUI, CMD_NOTIFY, MSG_WLANCHANGED, 0, m_bAdded ? 1 : 0);
    } else if (exact(subsystem, "video4linux")) {
        if (!(m_bAdded || m_bRemoved) || !k.devname) return;
        if (m_bAdded) DBG_INFO(kPath, "Add %s", k.devname);
        else DBG_INFO(kPath, "Removed %s", k.devname);
        if (prefix(k.devname, "video")) post(TASK_KEY_MAIN, CMD_CAMCHANGED, m_bAdded ? 1 : 0, kUsbCamera);
    } else if (exact(subsystem, "backlight")) {
        // The level is read again from the attribute; the event serves only as the sign to do so.
        UpdateBacklightStatus();
    } else if (exact(subsystem, "platform")) {
        if (value_length(k.driver, "tsadc") && value_length(k.action, "change")) {
            if (m_pThermal) m_pThermal->UpdateState();
        } else if (value_length(k.driver, "rk8xx-pwrkey") && value_length(k.powerkey, "TOUCH")) {
            // A touch of the key is honoured also while an ignition change locks the key.
            Environment::g_pwk_touch = true;
            post(TASK_KEY_GUI, CMD_NOTIFY, MSG_GOTOTOUCH);
        } else if (value_length(k.driver, "rk8xx-pwrkey") && k.powerkey) {
            // Touches were taken by the branch above, so only presses and releases get here. While
            // the lock is set both are dropped, not kept for later.
            if (!Environment::g_flagAccPowerKeyLock) post(TASK_KEY_DEVICE, CMD_DEV_POWERKEY, power_key_code(k.powerkey));
        } else if (value_length(k.driver, "vexmora") && k.bufferready) {
            post(TASK_KEY_ENDECODER, CMD_ENCORD_BUFFER_READY, value_length(k.bufferready, "true") ? 1 : 0);
        }
    } else if (exact(subsystem, "i2c")) {
        if (!value_length(k.driver, "tp2825")) return;
        // Only for the log lines: a null pointer must not reach %s. The message is posted without
        // a name as well.
        const char* name = k.devname ? k.devname : "";
        if (m_bAdded) DBG_INFO(kPath, "Add %s", name);
        else if (m_bRemoved) DBG_INFO(kPath, "Removed %s", name);
        post(TASK_KEY_MAIN, CMD_CAMCHANGED, m_bAdded ? 1 : 0, kRearAnalogue);
    }
}

void CUEventNotifier::OnWifi() {
    const char* interface = m_Keys.interface;
    if (m_bAdded) {
        // Zeroed and one byte larger than the store's copy needs, so that strlen below finds an
        // end.
        char ssid[kSsidSize + 1] = {};
        char pass[kPassSize + 1] = {};
        CThread::USleep(kWifiSettleUs);
        parameter_getwifiinfo(ssid, pass);
        // The name and pass phrase go to the link, and the interface gets its address, before the
        // access point is switched on at the end of this branch. The lengths passed leave out the
        // terminator.
        oKarnCore_Command(kWifiSetSsid, ssid, static_cast<int>(strlen(ssid)));
        oKarnCore_Command(kWifiSetPassphrase, pass, static_cast<int>(strlen(pass)));
        DBG_INFO(kPath, "add %s driver", interface);
        for (const char* command : kWifiUp) System(command);
        oKarnCore_Command(kWifiApOn, nullptr, 0);
    } else if (m_bRemoved) {
        DBG_INFO(kPath, "remove %s driver", interface);
        // Cleared in both settings and saved, since Run starts the phone link only when WifiOn is
        // 1. This comes before the repaint is requested, so a window drawn from the flag shows the
        // new state.
        getSysParam()->WifiOn = 0;
        getNandConfig()->WifiOn = 0;
        saveSysConfigFile();
        saveNandConfig();
        const HWND desktop = desktop_window_handle();
        if (desktop_exists(desktop)) InvalidateRect(desktop, nullptr, TRUE);
        oKarnCore_Command(kWifiApOff, nullptr, 0);
    }
}
