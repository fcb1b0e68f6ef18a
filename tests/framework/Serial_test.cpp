/*
 * Runs CSerial against a pseudo terminal, so that reading, writing, line speed and closing can be
 * checked without hardware. Each test gets a fresh pair: it opens the port on the slave through
 * the sandbox link and exchanges bytes with the master. Reads of the port do not block, so the
 * helpers poll its handle first. Settings are inspected through a second descriptor on the slave,
 * since they belong to the terminal and not to one descriptor.
 */
#include "framework/base/Serial.h"

#include "support/test_root.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr const char* kPort = "/dev/ttyS3";

// A pty pair stands in for the UART: the test writes the far end (the master) and the port
// opens the slave, linked into the sandbox's /dev.
class SerialPort : public testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
        m_Master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_Master, 0);
        ASSERT_EQ(grantpt(m_Master), 0);
        ASSERT_EQ(unlockpt(m_Master), 0);
        m_Slave = ptsname(m_Master);
        ASSERT_EQ(symlink(m_Slave.c_str(), m_Root.path(kPort).c_str()), 0);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and the master is then still -1.
        if (m_Master >= 0) close(m_Master);
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(write(m_Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the port reads within a bound: one read once data is waiting.
    static std::string read_once(CSerial& port) {
        struct pollfd p = {port.GetHandle(), POLLIN, 0};
        // Waits up to five seconds. Failures come back as text starting with '<', which read_bytes
        // takes as its signal to stop, so bytes sent for that helper must not begin with that
        // character.
        if (poll(&p, 1, 5000) != 1) return "<nothing>";
        unsigned char buf[256];
        int n = port.Read(buf, sizeof buf);
        return n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) : "<read failed>";
    }

    // Reads until want bytes arrived or the bound passed.
    static std::string read_bytes(CSerial& port, size_t want) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < want && std::chrono::steady_clock::now() < until) {
            std::string part = read_once(port);
            if (part[0] == '<') break;
            got += part;
        }
        return got;
    }

    TestRoot m_Root;
    int m_Master = -1;
    std::string m_Slave;
};

// Opens the slave separately to see the settings in force. If the open fails the result is all
// zero.
struct termios slave_settings(const std::string& slave) {
    struct termios t;
    memset(&t, 0, sizeof t);
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        tcgetattr(fd, &t);
        close(fd);
    }
    return t;
}
}  // namespace

TEST_F(SerialPort, LineModeDeliversWholeLinesWithCarriageReturnsAsLineFeeds) {
    CSerial port(kPort, BR9600, DB8, true);
    ASSERT_GE(port.Open(), 0);
    // Sends one full line ended by a carriage return and the start of a second. Line mode turns
    // the return into a line feed and gives out one finished line per read.
    send("$GPRMC,081836,A,3751.65,S,14507.36,E\r$GPGGA,1");
    EXPECT_EQ(read_once(port), "$GPRMC,081836,A,3751.65,S,14507.36,E\n");
    unsigned char buf[64];
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);   // the half line waits for its end
    send("23\n");
    EXPECT_EQ(read_once(port), "$GPGGA,123\n");
}

TEST_F(SerialPort, RawModePassesBytesUnchanged) {
    CSerial port;
    ASSERT_GE(port.Open(kPort, BR9600, DB8, false), 0);
    // The length is given because the text contains a zero byte. Line mode would alter or swallow
    // some of these: it translates the carriage return and treats 0x04 as end of file.
    std::string bytes("a\rb\nc\x00\x04\xff", 8);
    send(bytes);
    EXPECT_EQ(read_bytes(port, bytes.size()), bytes);
}

TEST_F(SerialPort, WritesReachTheFarEnd) {
    CSerial port(kPort, BR9600, DB8, false);
    ASSERT_GE(port.Open(), 0);
    unsigned char text[] = "PMTK220,1000";
    // Twelve bytes are the text without its terminating zero.
    EXPECT_EQ(port.Write(text, 12), 12);
    struct pollfd p = {m_Master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[32];
    EXPECT_EQ(read(m_Master, buf, sizeof buf), 12);
    EXPECT_EQ(std::string(buf, 12), "PMTK220,1000");
}

// A pty always keeps 8 data bits, so only the speed and the receiver flags can be seen on it.
TEST_F(SerialPort, SpeedGoesToTheLine) {
    struct Case {
        _tagSerialBaudrateType baud;
        speed_t speed;
    } cases[] = {
        {BR9600, B9600},
        {BR57600, B57600},
        {BR115200, B115200},
    };
    for (const Case& c : cases) {
        CSerial port(kPort, c.baud, DB8, false);
        ASSERT_GE(port.Open(), 0);
        // Has to be read while the port is open, because closing restores the earlier settings.
        struct termios t = slave_settings(m_Slave);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
    }
}

TEST_F(SerialPort, CloseRestoresTheSettingsFoundAtOpen) {
    struct termios before = slave_settings(m_Slave);
    CSerial port(kPort, BR115200, DB8, true);
    ASSERT_GE(port.Open(), 0);
    // Shows that Open did change the line; without this the comparisons after Close would also
    // hold for a port that never touched it.
    EXPECT_NE(slave_settings(m_Slave).c_lflag, before.c_lflag);
    EXPECT_EQ(port.Close(), 0);
    struct termios after = slave_settings(m_Slave);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(SerialPort, DestructionClosesAnOpenPort) {
    int fd;
    {
        CSerial port(kPort, BR9600, DB8, false);
        fd = port.Open();
        ASSERT_GE(fd, 0);
    }
    // Asking for the flags of a closed descriptor fails, which proves that the destructor released
    // it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(SerialPort, MisuseIsRefusedQuietly) {
    unsigned char buf[16];
    CSerial closed;
    testing::internal::CaptureStdout();
    // Opening without a device fails silently, unlike a device that is named but missing, which is
    // logged.
    EXPECT_EQ(closed.Open(), -1);   // no device set
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(closed.Read(buf, sizeof buf), -1);
    EXPECT_EQ(closed.Write(buf, sizeof buf), -1);
    EXPECT_EQ(closed.Close(), -1);

    CSerial port(kPort, BR9600, DB8, false);
    ASSERT_GE(port.Open(), 0);
    EXPECT_EQ(port.Read(nullptr, 10), -1);
    // A length of zero is no error and answers 0, while a null buffer answers -1.
    EXPECT_EQ(port.Read(buf, 0), 0);
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);   // nothing waiting: a non-blocking read
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(port.Close(), -1);
}

TEST_F(SerialPort, AMissingDeviceIsReported) {
    CSerial port("/dev/ttyS9", BR9600, DB8, false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(port.Open(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vexmora/base/Serial:Open:"), std::string::npos) << out;
    EXPECT_NE(out.find(": error: error: Cannot open device /dev/ttyS9."), std::string::npos) << out;
    EXPECT_EQ(port.GetHandle(), -1);
}
