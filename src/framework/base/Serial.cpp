/*
 * Opens a terminal device through termios, remembers the settings it found, installs its own and
 * puts the old ones back on closing. SetPort only fills the members that the next Open reads; Open
 * then sets the handle that Read, Write and Close test before they touch the device. A handle
 * below 0 means closed throughout, so a late or repeated call returns early.
 */
#include "framework/base/Serial.h"

#include "board/files.h"
#include "framework/helper/Debug.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr const char* kPath = "vexmora/base/Serial";
constexpr int kFirstUnusedCc = 7;    // VSWTC
constexpr int kLastUnusedCc = 16;    // VEOL2
constexpr cc_t kEofChar = 4;         // control-D
}  // namespace

CSerial::CSerial() { OnCreate(); }

CSerial::CSerial(const char* device, _tagSerialBaudrateType baudrate, _tagSerialDatabitsType databits,
                 bool lineMode) {
    OnCreate();
    SetPort(device, baudrate, databits, lineMode);
}

CSerial::~CSerial() { OnDestroy(); }

int CSerial::OnCreate() {
    CObject::OnCreate();
    SetClassname(kPath);
    return 0;
}

// A port still open at destruction would leak its descriptor and keep the line's settings.
void CSerial::OnDestroy() {
    CObject::OnDestroy();
    Close();
}

void CSerial::SetPort(const char* device, _tagSerialBaudrateType baudrate, _tagSerialDatabitsType databits,
                      bool lineMode) {
    // A null device becomes the empty text, which Open refuses. A port already open keeps its
    // settings until the next Open.
    m_Device = device ? device : "";
    m_Baudrate = baudrate;
    m_Databits = databits;
    m_bLineMode = lineMode;
}

int CSerial::Open() {
    if (m_Device.empty()) return -1;
    Close();   // a second Open must not leak the first descriptor
    // O_NOCTTY keeps the device from becoming the process's controlling terminal; O_NONBLOCK makes
    // reads and writes return at once.
    int fd = board_open(m_Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        DBG_ERROR(kPath, "error: Cannot open device %s.", m_Device.c_str());
        return -1;
    }
    m_Handle = fd;
    tcgetattr(fd, &m_OldTermios);

    memset(&m_NewTermios, 0, sizeof m_NewTermios);
    // The enum values are already flag bits: BR115200 and DB8 give 4098 | 48 = 4146. CLOCAL
    // ignores the modem lines and CREAD enables the receiver.
    m_NewTermios.c_cflag = static_cast<tcflag_t>(m_Baudrate) | static_cast<tcflag_t>(m_Databits) | CLOCAL | CREAD;
    m_NewTermios.c_oflag = 0;
    if (m_bLineMode) {
        m_NewTermios.c_iflag = IGNPAR | ICRNL;
        m_NewTermios.c_lflag = ICANON;
        m_NewTermios.c_cc[VINTR] = 0;
        m_NewTermios.c_cc[VQUIT] = 0;
        m_NewTermios.c_cc[VERASE] = 0;
        m_NewTermios.c_cc[VKILL] = 0;
        for (int i = kFirstUnusedCc; i <= kLastUnusedCc; ++i) m_NewTermios.c_cc[i] = 0;
        m_NewTermios.c_cc[VEOF] = kEofChar;
    } else {
        m_NewTermios.c_iflag = IGNPAR;
        m_NewTermios.c_lflag = 0;
    }
    m_NewTermios.c_cc[VMIN] = 1;
    m_NewTermios.c_cc[VTIME] = 0;
    // The speed also lives in the speed fields, which the C library hands to the kernel.
    cfsetispeed(&m_NewTermios, static_cast<speed_t>(m_Baudrate));
    cfsetospeed(&m_NewTermios, static_cast<speed_t>(m_Baudrate));

    // Drops input received before this point, which would otherwise reach the first Read.
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &m_NewTermios);
    return fd;
}

int CSerial::Open(const char* device, _tagSerialBaudrateType baudrate, _tagSerialDatabitsType databits,
                  bool lineMode) {
    SetPort(device, baudrate, databits, lineMode);
    return Open();
}

int CSerial::Read(unsigned char* buffer, unsigned size) {
    if (m_Handle < 0 || !buffer) return -1;
    if (size == 0) return 0;
    return static_cast<int>(read(m_Handle, buffer, size));
}

int CSerial::Write(unsigned char* data, unsigned length) {
    if (m_Handle < 0 || !data) return -1;
    if (length == 0) return 0;
    // The device may take fewer than length bytes; the caller has to send the rest.
    return static_cast<int>(write(m_Handle, data, length));
}

int CSerial::Close() {
    if (m_Handle < 0) return m_Handle;
    // Needs the descriptor, so it comes before close.
    tcsetattr(m_Handle, TCSANOW, &m_OldTermios);
    int rc = close(m_Handle);
    // Reset even when close fails, so a number that another open may have reused is not closed
    // again.
    m_Handle = -1;
    return rc;
}
