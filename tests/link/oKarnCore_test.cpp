// The link's core with the Wi-Fi driver stand-in: switching Wi-Fi on brings the listener,
// the driver, and (on the interface's arrival) the access point up; switching it off takes
// them down. A small notifier here plays the recorder's uevent watcher for wlan0.

#include "link_fixture.h"

#include "board/shell.h"
#include "framework/parameter/parameter.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "link/link_hooks_install.h"
#include "recorder/recorder_hooks.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr const char* kNetCommands[] = {
    "ifconfig lo 127.0.0.1 netmask 255.255.255.0",
    "ifconfig wlan0 up",
    "ifconfig wlan0 192.168.100.1 netmask 255.255.255.0",
    "route add default gw 192.168.100.1 wlan0",
};

// What the recorder's uevent watcher does for wlan0: on "add" it hands the stored name and
// passphrase to the link, addresses the interface and starts the access point; on "remove"
// it clears WifiOn in both stores and stops the access point.
class WlanNotifier {
public:
    explicit WlanNotifier(const TestRoot& root) {
        m_Sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", root.path("/run/uevent").c_str());
        unlink(a.sun_path);
        bind(m_Sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        m_Thread = std::thread([this] { Run(); });
    }
    ~WlanNotifier() {
        m_Stop = true;
        m_Thread.join();
        close(m_Sock);
    }
    int adds() const { return m_Adds.load(); }
    int removes() const { return m_Removes.load(); }

private:
    void Run() {
        while (!m_Stop) {
            pollfd p = {m_Sock, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            char buf[2048];
            ssize_t n = recv(m_Sock, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string ev(buf, static_cast<size_t>(n));
            if (ev.find(std::string("INTERFACE=wlan0") + '\0') == std::string::npos) continue;
            if (ev.rfind("add@", 0) == 0) Added();
            if (ev.rfind("remove@", 0) == 0) Removed();
        }
    }
    void Added() {
        char ssid[33] = {0}, pass[65] = {0};
        parameter_getwifiinfo(ssid, pass);
        oKarnCore_Command(0, ssid, static_cast<int>(strnlen(ssid, sizeof ssid)));
        oKarnCore_Command(1, pass, static_cast<int>(strnlen(pass, sizeof pass)));
        for (const char* cmd : kNetCommands) board_system(cmd);
        oKarnCore_Command(4, nullptr, 0);
        m_Adds.fetch_add(1);
    }
    void Removed() {
        getSysParam()->WifiOn = 0;
        getNandConfig()->WifiOn = 0;
        saveSysConfigFile();
        saveNandConfig();
        oKarnCore_Command(5, nullptr, 0);
        m_Removes.fetch_add(1);
    }

    int m_Sock = -1;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Adds{0}, m_Removes{0};
    std::thread m_Thread;
};

// Ends a process of the sandbox's /proc as soon as the shell runner records its kill.
class Ender {
public:
    Ender(const TestRoot& root, int pid) : m_Thread([this, &root, pid] {
        std::string kill = "kill -15 " + std::to_string(pid) + "\n";
        wait_until([&] { return m_Done || root.read("/run/shell.log").find(kill) != std::string::npos; }, 20000);
        system(("rm -rf " + root.path(("/proc/" + std::to_string(pid)).c_str())).c_str());
    }) {}
    ~Ender() {
        m_Done = true;
        m_Thread.join();
    }

private:
    std::atomic<bool> m_Done{false};
    std::thread m_Thread;
};

int wifi_mode() {
    int mode = -1;
    oKarnCore_Command(8, &mode, sizeof mode);
    return mode;
}

mode_t file_mode(const TestRoot& root, const char* devpath) {
    struct stat st;
    return stat(root.path(devpath).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

const std::string kHostapd =
    "ctrl_interface=/tmp/hostapd\ninterface=wlan0\ndriver=nl80211\nssid=TELQ_1A2B\nchannel=6\nhw_mode=g\n"
    "ieee80211n=1\nignore_broadcast_ssid=0\nwpa=2\nwpa_passphrase=13572468\nrsn_pairwise=CCMP\n";
}  // namespace

// The whole road: on, the interface comes, the access point runs, phones are served, and
// off again. Daemons and network commands are only recorded; the passphrase is never
// printed.
TEST(LinkCore, WifiOnAndOff) {
    TestRoot root;
    resetSettingsRecords();
    root.write("/mnt/sdcard/Configs/.keep", "");
    getSysParam()->WifiOn = 1;
    getNandConfig()->WifiOn = 1;
    strcpy(get_parameter()->WIFI_SSID, "TELQ_1A2B");
    ASSERT_EQ(parameter_savewifipass("13572468"), 0);
    PostRecorder posts;
    link_hooks_install();
    setenv("VEXMORA_LINK_PORT", "0", 1);
    WlanNotifier notifier(root);

    testing::internal::CaptureStdout();
    oKarnCore_Start();
    ASSERT_TRUE(wait_until([&] { return notifier.adds() == 1; }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("13572468"), std::string::npos) << "passphrase printed";

    EXPECT_EQ(root.read("/sys/class/rkwifi/driver"), "1\n");
    EXPECT_EQ(root.read("/tmp/hostapd.conf"), kHostapd);
    EXPECT_EQ(file_mode(root, "/tmp/hostapd.conf"), 0600u);
    std::string log = root.read("/run/shell.log");
    size_t last = 0;
    for (const char* line : {"echo 1 > /sys/class/rkwifi/driver", kNetCommands[0], kNetCommands[3],
                             "/usr/local/sbin/dnsmasq -O 6 -C /etc/dnsmasq.conf",
                             "/usr/local/sbin/hostapd -B /tmp/hostapd.conf"}) {
        size_t at = log.find(std::string(line) + "\n", last);
        ASSERT_NE(at, std::string::npos) << line << " after " << last << " in\n" << log;
        last = at;
    }
    EXPECT_EQ(wifi_mode(), WIFI_AP);

    const int port = std::stoi(root.read("/run/link.port"));
    auto a = phone(port), b = phone(port);
    a->SendTag("CONN");
    EXPECT_EQ(reply(*a).kind, Msg::ACKS);
    b->SendTag("SCFM");
    b->SendTag("PING");
    EXPECT_EQ(reply(*b).kind, Msg::PING);

    // Command 9 reaches sessions not in STATUS_CONFIG; 8 with a short size and 11 do nothing.
    int32_t ev[3] = {102, 1, 0};
    oKarnCore_Command(9, ev, sizeof ev);
    Msg e = reply(*a);
    EXPECT_EQ(e.kind, Msg::EVNT);
    EXPECT_EQ(e.a, 102);
    EXPECT_EQ(reply(*b, 300).kind, Msg::TIMEOUT);
    oKarnCore_Command(9, ev, 8);   // too short to hold an event
    EXPECT_EQ(reply(*a, 300).kind, Msg::TIMEOUT);
    int untouched = -5;
    EXPECT_EQ(oKarnCore_Command(8, &untouched, 2), 0);
    EXPECT_EQ(untouched, -5);
    const std::string before = root.read("/run/shell.log");
    EXPECT_EQ(oKarnCore_Command(11, nullptr, 0), 0);
    EXPECT_EQ(root.read("/run/shell.log"), before);

    // Off: LED off, no listener, both daemons stopped, driver off, WifiOn 0 in both stores.
    root.write("/proc/120/cmdline", std::string("/usr/local/sbin/hostapd\0", 24));
    root.write("/proc/130/cmdline", std::string("/usr/local/sbin/dnsmasq\0", 24));
    root.write("/sys/class/leds/vexmora,wifi/trigger", "timer\n");
    {
        Ender h(root, 120), d(root, 130);
        testing::internal::CaptureStdout();
        oKarnCore_Stop();
        testing::internal::GetCapturedStdout();
    }
    ASSERT_TRUE(wait_until([&] { return notifier.removes() == 1; }));
    EXPECT_TRUE(wait_until([&] { return root.read("/sys/class/leds/vexmora,wifi/trigger") == "none\n"; }));
    PhoneClient late;
    EXPECT_FALSE(late.Connect("127.0.0.1", port, 1000));
    log = root.read("/run/shell.log");
    EXPECT_LT(log.find("kill -15 120"), log.find("echo 0 > /sys/class/rkwifi/driver"));
    EXPECT_NE(log.find("kill -15 130"), std::string::npos);
    EXPECT_EQ(root.read("/sys/class/rkwifi/driver"), "0\n");
    EXPECT_FALSE(root.exists("/sys/class/net/wlan0/address"));
    EXPECT_EQ(wifi_mode(), WIFI_NONE);
    EXPECT_EQ(getNandConfig()->WifiOn, 0);
    EXPECT_EQ(root.read("/mnt/sdcard/Configs/sysenv.cfg").substr(4, sizeof(SysParam)),
              std::string(reinterpret_cast<const char*>(getSysParam()), sizeof(SysParam)));
    EXPECT_EQ(root.read("/dev/vendor_storage.d/item6.bin"),
              std::string(reinterpret_cast<const char*>(getNandConfig()), sizeof(SysNandParam)));
    // A connected phone keeps its session after the listener went.
    a->SendTag("PING");
    EXPECT_EQ(reply(*a).kind, Msg::PING);
    unsetenv("VEXMORA_LINK_PORT");
}

// The access point's values: the build's default passphrase until command 1, a refused one
// starts nothing, and a daemon that does not start is reported.
TEST(LinkCore, AccessPointValuesAndFailures) {
    TestRoot root;
    oKarnServer server;
    const char* ssid = "TELQ_9F9F";
    server.Command(0, const_cast<char*>(ssid), static_cast<int>(strlen(ssid)));
    testing::internal::CaptureStdout();
    EXPECT_EQ(server.Command(4, nullptr, 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(root.read("/tmp/hostapd.conf").find("\nwpa_passphrase=90817263\n"), std::string::npos);
    EXPECT_EQ(out.find("90817263"), std::string::npos);
    EXPECT_EQ(server.WifiMode(), WIFI_AP);
    server.Command(5, nullptr, 0);

    char bad[] = "short";
    server.Command(1, bad, 5);
    root.write("/run/shell.log", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(server.Command(4, nullptr, 0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(root.read("/run/shell.log").find("hostapd -B"), std::string::npos);
    EXPECT_EQ(server.WifiMode(), WIFI_NONE);

    char good[] = "24681357";
    server.Command(1, good, 8);
    board_shell_fail("/usr/local/sbin/dnsmasq -O 6 -C /etc/dnsmasq.conf");
    testing::internal::CaptureStdout();
    EXPECT_EQ(server.Command(4, nullptr, 0), 1 << 8);
    out = testing::internal::GetCapturedStdout();
    board_shell_fail(nullptr);
    EXPECT_NE(out.find("\"/usr/local/sbin/dnsmasq -O 6 -C /etc/dnsmasq.conf\" failed (status 256)"),
              std::string::npos)
        << out;
}

// Commands 0 and 1 read no further than the size given, nor past the name's 33 or the
// passphrase's 65 bytes.
TEST(LinkCore, NameAndPassphraseAreReadWithinTheirBounds) {
    TestRoot root;
    oKarnServer server;
    char name[40];
    memset(name, 'N', sizeof name);   // no terminator anywhere
    server.Command(0, name, sizeof name);
    EXPECT_EQ(server.WifiSsid(), std::string(33, 'N'));
    server.Command(0, const_cast<char*>("TELQ_ABCD"), 4);
    EXPECT_EQ(server.WifiSsid(), "TELQ");
    server.Command(0, nullptr, 5);
    EXPECT_EQ(server.WifiSsid(), "");
}

// Station mode: the supplicant's file (owner only) and its two commands; a name that would
// break out of its quotes starts nothing.
TEST(LinkCore, StationMode) {
    TestRoot root;
    oKarnServer server;
    char ssid[] = "HomeNet", pass[] = "abcdefgh12";
    server.Command(0, ssid, 7);
    server.Command(1, pass, 10);
    EXPECT_EQ(server.Command(6, nullptr, 0), 0);
    EXPECT_EQ(root.read("/tmp/wpa_supplicant.config"),
              "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={\nproto=RSN\nkey_mgmt=WPA-PSK\n"
              "pairwise=CCMP TKIP\ngroup=CCMP TKIP\nssid=\"HomeNet\"\npsk=\"abcdefgh12\"\n}\n");
    EXPECT_EQ(file_mode(root, "/tmp/wpa_supplicant.config"), 0600u);
    std::string log = root.read("/run/shell.log");
    EXPECT_LT(log.find("wpa_supplicant -Dnl80211 -c /tmp/wpa_supplicant.config -iwlan0 -B\n"),
              log.find("udhcpc -i wlan0 -b\n"));
    EXPECT_EQ(server.WifiMode(), WIFI_STA);
    EXPECT_EQ(server.Command(7, nullptr, 0), 0);
    EXPECT_EQ(server.WifiMode(), WIFI_NONE);

    char quoted[] = "Home\"Net";
    server.Command(0, quoted, 8);
    root.write("/run/shell.log", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(server.Command(6, nullptr, 0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(root.read("/run/shell.log"), "");
    EXPECT_EQ(server.WifiMode(), WIFI_NONE);
}

// The web pages: one playable entry per recording, the card's names escaped.
TEST(LinkCore, WebPagesListTheRecordingsEscaped) {
    TestRoot root;
    root.write("/mnt/sdcard/Configs/.keep", "");
    root.write("/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4", "x");
    root.write("/mnt/sdcard/Drive/a\"><script>x.mp4", "x");
    root.write("/mnt/sdcard/Event/20240305-140800_EVT_D2R.mp4", "x");
    EXPECT_EQ(makeHtml(1), 1);
    EXPECT_EQ(makeHtml(2), 1);
    EXPECT_EQ(makeHtml(3), 0);
    const std::string drive = root.read("/mnt/sdcard/Drive.htm");
    EXPECT_EQ(drive.rfind("<html>\r\n<body>\r\n", 0), 0u) << drive;
    EXPECT_NE(drive.find("<video width=\"640\" height=\"480\" controls autoplay><source "
                         "src=\"/Drive/20240305-140709_DRV_D2R.mp4\" type=\"video/mp4\"></video><br>\r\n"),
              std::string::npos)
        << drive;
    EXPECT_NE(drive.find("src=\"/Drive/a%22%3E%3Cscript%3Ex.mp4\""), std::string::npos) << drive;
    EXPECT_EQ(drive.find("<script>"), std::string::npos);
    EXPECT_NE(root.read("/mnt/sdcard/Event.htm").find("src=\"/Event/20240305-140800_EVT_D2R.mp4\""),
              std::string::npos);
}
