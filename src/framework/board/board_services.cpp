/*
 * Kernel attributes are read and written here with plain file calls, while the backlight, the
 * settings copies and the decoder probe run as command lines through the shell runner. Output of a
 * command comes back through CShellPipe, which closes its stream on every return path. The name
 * tables are indexed directly by mode or event id, so their order is part of the contract. The
 * preview layout lives in two file-level arrays that are passed on to the camera hooks by pointer.
 */
#include "framework/board/board_services.h"

#include "board/files.h"
#include "board/shell.h"
#include "framework/camera_hooks/camera_hooks.h"
#include "framework/parameter/parameter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kBacklight = "/sys/class/backlight/backlight.19/brightness";
constexpr const char* kDecoderMode = "/sys/bus/i2c/drivers/tp2825/3-0044/mode";
constexpr size_t kCommandSize = 128;

// A stream of the shell runner closed when it goes out of scope.
class CShellPipe {
public:
    // A command that could not start leaves a null stream, so callers test get() before reading;
    // the destructor skips the close in that case.
    explicit CShellPipe(const char* cmd) : m_File(board_popen(cmd, "r")) {}
    ~CShellPipe() {
        if (m_File) board_pclose(m_File);
    }
    // A copy would hold the same FILE pointer and close it a second time.
    CShellPipe(const CShellPipe&) = delete;
    CShellPipe& operator=(const CShellPipe&) = delete;
    FILE* get() const { return m_File; }

private:
    FILE* m_File;
};

// Not const, because the display hook takes a pointer to mutable rectangles. Entry i belongs with
// flag i of cvr_position.
display_window cvr_window[] = {
    {0, 0, 480, 320}, {300, 30, 180, 120}, {300, 150, 180, 120}, {0, 0, 480, 320}, {0, 0, 480, 320},
};
// The count handed to the hook is taken from cvr_window alone, so this array must grow together
// with it or the hook would be told of flags that do not exist.
bool cvr_position[] = {false, false, false, false, false};
constexpr int kCvrWindowCount = sizeof cvr_window / sizeof cvr_window[0];

// The position is the mode number, from MODE_RECORDING at 0 to MODE_CHARGING at 8; inserting a
// name in the middle shifts the ones after it.
const char* const kModeNames[] = {
    "MODE_RECORDING", "MODE_PHOTO", "MODE_EXPLORER", "MODE_PREVIEW", "MODE_PLAY",
    "MODE_USBDIALOG", "MODE_USBCONNECTION", "MODE_SUSPEND", "MODE_CHARGING",
};

// One printable name per event id, 0 to 115.
const char* const kMsgIdNames[] = {
    "MSG_DEBUG_REBOOT", "MSG_DEBUG_RECOVER", "MSG_DEBUG_AWAKE_1", "MSG_DEBUG_STANDBY",
    "MSG_DEBUG_MODE_CHANGE", "MSG_DEBUG_VIDEO", "MSG_DEBUG_MODE_BEGIN_END_VIDEO", "MSG_DEBUG_PHOTO",
    "MSG_DEBUG_TEMP", "MSG_DEBUG_VIDEO_BIT_RATE", "MSG_VIDEO_TIME_LENGTH", "MSG_SET_3DNR",
    "MSG_SET_WHITE_BALANCE", "MSG_SET_BACKLIGHT", "MSG_SET_PIP", "MSG_SET_EXPOSURE", "MSG_SET_SYS_TIME",
    "MSG_VIDEO_FRONT_REC_RESOLUTION", "MSG_VIDEO_BACK_REC_RESOLUTION", "MSG_VIDEO_CIF_REC_RESOLUTION",
    "MSG_SET_USB_MODE", "MSG_SET_PHOTO_RESOLUTION", "MSG_SET_FREQ", "MSG_VIDEO_AUTO_RECODE",
    "MSG_COLLISION_LEVEL", "MSG_LEAVECARREC_ONOFF", "MSG_VIDEO_QUAITY", "MSG_VIDEO_IDC", "MSG_VIDEO_FLIP",
    "MSG_VIDEO_CVBSOUT", "MSG_VIDEO_AUTOOFF_SCREEN", "MSG_VIDEO_LICENSE_PLATE", "MSG_SET_LICENSE_PLATE",
    "MSG_SET_LANGUAGE", "MSG_SDCARDFORMAT_START", "MSG_SDCARD_FACATORYFORMAT_START",
    "MSG_SDCARDFORMAT_NOTIFY", "MSG_VIDEO_REC_START", "MSG_VIDEO_REC_STOP", "MSG_VIDEO_REC_RESPONSE",
    "MSG_VIDEO_MIC_ONOFF", "MSG_VIDEO_SET_ABMODE", "MSG_VIDEO_SET_MOTION_DETE", "MSG_VIDEO_MARK_ONOFF",
    "MSG_VIDEO_ADAS_ONOFF", "MSG_SET_KEY_TONE", "MSG_SET_CAR_MODE_ONOFF", "MSG_VIDEO_DVS_ONOFF",
    "MSG_SET_VIDEO_DVS_ONOFF", "MSG_SET_VIDEO_DVS_CALIB", "MSG_ACK_VIDEO_DVS_CALIB",
    "MSG_MODE_CHANGE_VIDEO_NORMAL_NOTIFY", "MSG_MODE_CHANGE_TIME_LAPSE_NOTIFY",
    "MSG_MODE_CHANGE_PHOTO_NORMAL_NOTIFY", "MSG_MODE_CHANGE_PHOTO_BURST_NOTIFY", "MSG_TAKE_PHOTO_START",
    "MSG_TAKE_PHOTO_WARNING", "MSG_VIDEO_UPDATETIME", "MSG_ADAS_UPDATE", "MSG_VIDEO_PHOTO_END",
    "MSG_SDCORD_MOUNT_FAIL", "MSG_SDCORD_ERROR", "MSG_SDCORD_MOUNT_RO", "MSG_SDCORD_CHANGE",
    "MSG_HDMI_EVENT", "MSG_CVBSOUT_EVENT", "MSG_POWEROFF", "MSG_BATT_UPDATE_CAP", "MSG_BATT_LOW",
    "MSG_BATT_DISCHARGE", "MSG_CAMERE_EVENT", "MSG_USB_EVENT", "MSG_USER_RECORD_RATE_CHANGE",
    "MSG_USER_MDPROCESSOR", "MSG_USER_MUXER", "MSG_VIDEOPLAY_EXIT", "MSG_VIDEOPLAY_UPDATETIME",
    "MSG_FS_INITFAIL", "MSG_FS_NOTIFY", "MSG_FS_SPEED", "MSG_MODE_CHANGE_NOTIFY", "MSG_SET_DVS_NOTIFY",
    "MSG_GPS_INFO", "MSG_GPS_RAW_INFO", "MSG_KEY_EVENT_INFO", "MSG_GPIOS_EVENT", "MSG_VIDEO_START",
    "MSG_VIDEO_STOP", "MSG_VIDEOPLAY_GETIC", "MSG_VIDEOPLAY_FILEERROR", "MSG_COLLISION", "MSG_MOTION",
    "MSG_SYSTEM_UPDATE", "MSG_POWERSUPPLY", "MSG_MODENOTIFY", "MSG_ADAS_OUTPUT", "MSG_FILE_OPEN",
    "MSG_FILE_CLOSE", "MSG_OPER_CHANGED", "MSG_TOPARK_READY", "MSG_GPSFIXED", "MSG_CAMCHANGED",
    "MSG_THERMAL_LCD", "MSG_ADAS_CATION", "MSG_BUFFERREADY", "MSG_WLANCHANGED", "MSG_FREESPACE",
    "MSG_GOTOTOUCH", "MSG_FS_SYSTEM_EXFAT_SDCARD_FIND", "MSG_FS_AUTO_FORMAT_VFAT",
    "MSG_FS_SYSTEM_NOSAME_SDCARD", "MSG_WIFI_TEMP_LCD_OFF", "MSG_WIFI_TEMP_LCD_NORMAL", "MSG_LCD_NORMAL",
    "MSG_DUALSAVE", "MSG_NOSAME_NAND_AND_SYS",
};
// Stops the build when a name is added or dropped by mistake. Two swapped names still pass, so the
// order has to be kept by hand.
static_assert(sizeof kMsgIdNames / sizeof kMsgIdNames[0] == 116, "one name per event id");

// The result points into the string passed in and is valid only while that string lives unchanged.
// For "/a/b.mp4" the last separator is at 2, which gives "b.mp4"; without a separator the whole
// text is returned, and a trailing one gives an empty text.
const char* base_name(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return path.c_str() + (p == std::string::npos ? 0 : p + 1);
}
}  // namespace

int sysfs_read(const char* path, char* buf, int n) {
    if (!path || !buf || n <= 0) return -1;
    int fd = board_open(path, O_RDONLY);
    if (fd < 0) {
        printf("Failed to open %s: %d\n", path, fd);
        return -1;
    }
    ssize_t got;
    // A signal can interrupt the read before any data arrives, which is no failure of the
    // attribute, so the read is repeated.
    do {
        got = read(fd, buf, static_cast<size_t>(n - 1));
    } while (got < 0 && errno == EINTR);
    // close may overwrite errno, so the value for the message is kept first.
    int saved = errno;
    close(fd);
    if (got < 0) {
        printf("Error reading from  %s: %s\n", path, strerror(saved));
        return -1;
    }
    // got is at most n - 1, so the terminator fits. An empty attribute, or n equal to 1, yields an
    // empty text and still counts as success.
    buf[got] = '\0';
    return 0;
}

void sysfs_write(const char* path, const char* text) {
    if (!path || !text) return;
    // An attribute is never created by writing it: a missing one is an error, as in sysfs.
    if (board_access(path, F_OK) != 0) {
        printf("Error opening %s: %s\n", path, strerror(errno));
        return;
    }
    if (board_write_file(path, text, strlen(text), false) < 0) printf("Error writing to %s: %s\n", path, strerror(errno));
}

// The trailing "&" lets the shell return without waiting, so the status tells nothing about
// whether the brightness value was written.
int lcdBrightness(bool on) { return board_system_fmt(kCommandSize, "echo %d > %s &", on ? 7 : 0, kBacklight); }

int envBackup() {
    // cp places the folder itself under /tmp, giving /tmp/Configs, which is the path envRestore
    // reads; the two must be changed together.
    board_system_fmt(kCommandSize, "/bin/cp -a %s /tmp", "/mnt/sdcard/Configs");
    return 0;
}

int envRestore() {
    board_system("/bin/cp -a /tmp/Configs /mnt/sdcard");
    // Pushes the copied files out of the page cache to the card before the function returns.
    board_system("/bin/sync");
    return 0;
}

int System(const char* cmd) {
    if (!cmd) return 1;
    return board_system(cmd);
}

int runapp_result(const char* cmd) {
    if (!cmd) return -1;
    CShellPipe pipe(cmd);
    if (!pipe.get()) return -1;
    char buf[4096];
    // Only whether something was read matters; the text is dropped, and a single newline already
    // counts as output.
    size_t n = fread(buf, 1, sizeof buf - 1, pipe.get());
    return n > 0 ? 1 : -1;
}

int check_tp2825_alive() {
    char cmd[kCommandSize];
    snprintf(cmd, sizeof cmd, "cat %s", kDecoderMode);
    CShellPipe pipe(cmd);
    if (!pipe.get()) {
        printf("error TP2825 NULL\n");
        return -1;
    }
    // Room for 20 characters and the terminator, which fread does not add itself.
    char mode[21] = "";
    size_t n = fread(mode, 1, sizeof mode - 1, pipe.get());
    mode[n] = '\0';
    // Only the first two characters are compared, so the newline after the value does no harm:
    // "21\n" gives 2. Empty output matches none of the three tests and ends in -1.
    if (strncmp(mode, "21", 2) == 0) {
        printf("2CH => rear cam off\n");
        return 2;
    }
    if (strncmp(mode, "27", 2) == 0) {
        printf("1CH\n");
        return 1;
    }
    if (mode[0] == 'F') {
        printf("1CH => rear cam on\n");
        return 3;
    }
    printf("error TP2825\n");
    return -1;
}

int isDirectory(const char* path) {
    struct stat st;
    return path && board_stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Both arrays have static storage, so the pointers stay valid after the call returns.
void set_display_cvr_window() { set_display_window(cvr_window, kCvrWindowCount, cvr_position); }

void get_licenseplate_str(const char* plate, int n, char* out, size_t out_size) {
    if (!out || out_size == 0 || !plate || n <= 0 || parameter_get_licence_plate_flag() != 1) return;
    // Appending starts at the present end of the text. The search stops at out_size - 1, which
    // keeps used inside the buffer even if no terminator is found.
    size_t used = strnlen(out, out_size - 1);
    for (int i = 0; i < n; ++i) {
        // Entries lie at a fixed distance of 3 bytes, and one that fills all three has no
        // terminator, hence the bounded length.
        const char* entry = plate + 3 * i;
        size_t len = strnlen(entry, 3);
        // One byte stays reserved for the terminator. With out_size 8, used 6 and len 3, the
        // length is cut to 1 and used becomes 7; later entries then add nothing.
        if (used + len >= out_size) len = out_size - 1 - used;
        memcpy(out + used, entry, len);
        used += len;
    }
    out[used] = '\0';
}

const char* get_mode_string(int mode) {
    return mode >= 0 && mode < static_cast<int>(sizeof kModeNames / sizeof kModeNames[0]) ? kModeNames[mode] : nullptr;
}

const char* get_msgid_string(int id) {
    return id >= 0 && id < static_cast<int>(sizeof kMsgIdNames / sizeof kMsgIdNames[0]) ? kMsgIdNames[id] : "UNKNOWN";
}

// Folders play no part in the order: "/x/b" sorts before "/y/a", since "b" is greater than "a".
bool strCompare(const std::string& a, const std::string& b) { return strcmp(base_name(a), base_name(b)) > 0; }
