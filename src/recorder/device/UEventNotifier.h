#pragma once
// The kernel uevent notifier ("UEvent"): listens to the kernel's device events and turns the
// few that matter into task commands: the card's partition added or removed, battery and AC
// adapter reports, the USB gadget's connection, the Wi-Fi interface coming and going, a
// camera added or removed, the power key, the board driver's buffers-ready flag and the
// backlight. At its start it starts the phone link when Wi-Fi is on. The device task creates,
// starts and deletes it; it only posts commands, sets the power key's touch flag, writes
// SysStatus.backlightOn and the Wi-Fi setting, and calls the phone link's command entry.
// On the host the events arrive on the board's uevent socket (board/uevent.h), in the
// kernel's format.

#include "framework/base/Thread.h"
#include "recorder/device/Thermal.h"

#include <cstddef>
#include <memory>

class CUEventNotifier : public CThread {
public:
    // The receive buffer: a longer message is dropped, by its real length.
    static constexpr size_t kBufferSize = 1024;

    CUEventNotifier();
    ~CUEventNotifier() override;

    int OnCreate() override;
    void OnDestroy() override;
    int OnInit() override;
    int OnExit() override;
    void Run() override;

    void InitResult();
    // Turns the parsed event into at most one command.
    void Parse();
    void UpdateBacklightStatus();
    // Installs a thermal governor, run on the SoC sensor's change events (none is installed in
    // the running system). Call before Start.
    void SetThermal(std::unique_ptr<CThermal> thermal) { m_pThermal = std::move(thermal); }

private:
    // The event's strings: the action flags and each known key's value.
    void Split(const char* message, size_t len);
    void OnWifi();

    int m_Socket = -1;
    std::unique_ptr<CThermal> m_pThermal;
    // Values just after each key's "=", null when the message lacks the key.
    struct Keys {
        const char* action;
        const char* devname;
        const char* driver;
        const char* devtype;
        const char* subsystem;
        const char* usb_state;
        const char* interface;
        const char* supply_name;
        const char* supply_capacity;
        const char* supply_online;
        const char* powerkey;
        const char* bufferready;
    } m_Keys{};
    bool m_bRemoved = false;
    bool m_bAdded = false;
    // One byte more than a message may hold, so that every string found ends inside it.
    char m_Buffer[kBufferSize + 1] = {};
};
