/*
 * Turns Linux input event records into key codes for the kit, through one table of channels. The
 * single-device calls are bound to channel 0 and the others take a channel number, but both go
 * through OpenInto, CloseChannel and ReadRecord and so share descriptors: opening by one route
 * closes what the other had on channel 0. A successful opening also stores the device name, which
 * EVENT_Resumes needs to open the channel again after a suspension.
 */
#include "gui/engines/kbddev_event.h"

#include "board/files.h"
#include "board/shell.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

char event_dev[MAX_PATH + 1] = "";

namespace {

// The record size is fixed rather than taken from the system's input_event, whose time field is
// wider on 64-bit systems.
constexpr int kRecordBytes = 16;   // the board's event: time 8, type 2, code 2, value 4
constexpr uint16_t kTypeSync = 0;

int kbd_fd[KBD_CHANNELS] = {-1, -1, -1, -1, -1, -1};
// Outlives CloseChannel on purpose: a suspended channel is reopened by this name.
char kbd_dev[KBD_CHANNELS][MAX_PATH + 1];

using CFile = std::unique_ptr<FILE, int (*)(FILE*)>;

bool ValidChannel(int channel) { return channel >= 0 && channel < KBD_CHANNELS; }

// Whether input device N reports keys: a line of its uevent file names them.
bool ReportsKeys(int channel) {
    char path[64];
    snprintf(path, sizeof path, "/sys/class/input/input%d/uevent", channel);
    CFile f(board_fopen(path, "r"), fclose);
    if (!f) return false;
    char piece[1024];
    // A missing uevent file and one without the text both count as no keys.
    while (fgets(piece, sizeof piece, f.get()))
        if (strstr(piece, "KEY")) return true;
    return false;
}

int OpenInto(int channel, const char* device, int flags) {
    // O_NOCTTY keeps a terminal opened under this name from becoming the process's controlling
    // terminal.
    int fd = board_open(device, flags | O_NOCTTY);
    kbd_fd[channel] = fd < 0 ? -1 : fd;
    // A failed opening leaves the last good name in place for a later resume.
    if (fd >= 0) snprintf(kbd_dev[channel], sizeof kbd_dev[channel], "%s", device);
    return kbd_fd[channel];
}

void CloseChannel(int channel) {
    if (!ValidChannel(channel)) return;
    if (kbd_fd[channel] >= 0) close(kbd_fd[channel]);
    kbd_fd[channel] = -1;
}

// Reads one record; 1 with its type, code and value, else the driver's result for a
// failed read (-1 to try again later, 0 otherwise).
int ReadRecord(int channel, uint16_t* type, uint16_t* code, int32_t* value) {
    if (!ValidChannel(channel) || kbd_fd[channel] < 0) return 0;
    unsigned char rec[kRecordBytes];
    ssize_t n = read(kbd_fd[channel], rec, sizeof rec);
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? -1 : 0;
    // A short read or the end of the device yields 0, so the fields are never filled from a
    // partial record.
    if (n != kRecordBytes) return 0;
    // Copied bytewise, since the buffer has no alignment guarantee for wider types.
    memcpy(type, rec + 8, 2);
    memcpy(code, rec + 10, 2);
    memcpy(value, rec + 12, 4);
    return 1;
}

}  // namespace

int EVENT_FindDevice(char* device, int size) {
    CFile f(board_fopen("/proc/bus/input/devices", "r"), fclose);
    if (!f || size <= 0) return -1;
    char line[1024];
    while (fgets(line, sizeof line, f.get())) {
        // Lines of other kinds, and handlers that also serve a mouse, are passed over.
        if (!strstr(line, "Handlers=") || strstr(line, "mouse")) continue;
        const char* ev = strstr(line, "event");
        if (!ev) continue;
        // The digits follow the five letters of "event"; at most six are taken, which keeps n far
        // from overflow.
        const char* digits = ev + 5;
        int n = 0, len = 0;
        while (isdigit(static_cast<unsigned char>(digits[len])) && len < 6) n = n * 10 + (digits[len++] - '0');
        snprintf(device, static_cast<size_t>(size), "/dev/input/event%.*s", len, digits);
        char cmd[128];
        // Linux event nodes have character major 13 and minors from 64 on, so event3 gets minor
        // 67.
        snprintf(cmd, sizeof cmd, "mknod %s c 13 %d > /dev/null 2>&1", device, 64 + n);
        fprintf(stderr, "%s\n", cmd);
        board_system(cmd);
        return 0;
    }
    return -1;
}

int EVENT_Open(const char* device) {
    char found[MAX_PATH + 1];
    if (!device || !*device) {
        if (EVENT_FindDevice(found, sizeof found) < 0) return -1;
        device = found;
    }
    // The former descriptor is closed first, or it would be lost when OpenInto overwrites the
    // entry.
    CloseChannel(0);
    return OpenInto(0, device, O_RDONLY);
}

void EVENT_Close(void) { CloseChannel(0); }

void EVENT_GetModifierInfo(int* modifiers) {
    if (modifiers) *modifiers = 0;
}

int EVENT_Read(unsigned char* code, int* modifiers) {
    *code = 0;
    if (modifiers) *modifiers = 0;
    uint16_t type = 0, key = 0;
    int32_t value = 0;
    int rc = ReadRecord(0, &type, &key, &value);
    if (rc != 1) return rc;
    // Other record types are not filtered out; a synchronisation record carries no key. Code 30
    // gives 0x1E when pressed and 0x9E when released, and a nonzero repeat value counts as
    // pressed.
    if (type == kTypeSync) return 0;
    *code = static_cast<unsigned char>((key & 0x7F) | (value == 0 ? 0x80 : 0));
    return 1;
}

void EVENT_Suspend(void) { CloseChannel(0); }

int EVENT_Resume(void) {
    CloseChannel(0);
    if (!event_dev[0]) return -1;
    // Non-blocking here, so a read with nothing waiting returns -1 instead of holding up the
    // caller.
    return OpenInto(0, event_dev, O_RDONLY | O_NONBLOCK);
}

int EVENT_Opens(int channel, const char* device) {
    if (!ValidChannel(channel)) return -1;
    char found[MAX_PATH + 1];
    if (!device || !*device) {
        if (EVENT_FindDevice(found, sizeof found) < 0) {
            kbd_fd[channel] = -1;
            return -1;
        }
        device = found;
    }
    CloseChannel(channel);
    // The old device is already closed by now, so a channel whose input device reports no keys
    // ends up closed.
    if (!ReportsKeys(channel)) return -1;
    return OpenInto(channel, device, O_RDONLY);
}

void EVENT_Closes(int channel) { CloseChannel(channel); }

int EVENT_Reads(int channel, int* code, int* modifiers) {
    *code = 0;
    if (modifiers) *modifiers = 0;
    uint16_t type = 0, key = 0;
    int32_t value = 0;
    int rc = ReadRecord(channel, &type, &key, &value);
    if (rc != 1) return rc;
    // Code 30 released becomes 0x801E. A code above 255 loses its upper bits: 300 (0x12C) arrives
    // as 0x2C.
    if (type == kTypeSync) return 0;
    *code = (key & 0xFF) | (value == 0 ? 0x8000 : 0);
    return 1;
}

void EVENT_Suspends(int channel) { CloseChannel(channel); }

int EVENT_Resumes(int channel) {
    if (!ValidChannel(channel)) return -1;
    CloseChannel(channel);
    // Channel 0 can fall back on event_dev; the others need an earlier successful opening.
    const char* device = kbd_dev[channel][0] ? kbd_dev[channel] : (channel == 0 ? event_dev : "");
    if (!*device) return -1;
    char path[MAX_PATH + 1];
    // A copy is needed because OpenInto prints the name into kbd_dev[channel], and snprintf must
    // not read from the buffer it writes.
    snprintf(path, sizeof path, "%s", device);
    return OpenInto(channel, path, O_RDONLY | O_NONBLOCK);
}

KBDDEVICE kbddev_event = {EVENT_Open,    EVENT_Close,  EVENT_GetModifierInfo, EVENT_Read,
                          EVENT_Suspend, EVENT_Resume, EVENT_Opens,           EVENT_Closes,
                          EVENT_Reads,   EVENT_Suspends, EVENT_Resumes};
