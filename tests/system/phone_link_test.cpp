// The program with Wi-Fi on, on a fresh root: the link listens on loopback, the Wi-Fi driver
// brings wlan0 and with it the access point (its daemons only recorded), and phone-sim is
// served: settings change in both stores and both cameras stream 800x450 previews.

#include "support/program.h"
#include "support/test_root.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {
// Hands cmd to the shell and collects its standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers add 2>&1 to let error text spoil their comparison.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// One complete run up to a clean exit, so that no program holds the stores while switch_wifi_on
// edits them. A failed ASSERT returns from this helper only; the calling test goes on.
void first_start(const TestRoot& root) {
    Program prog(root.dir(), {program_path()}, {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base())});
    ASSERT_TRUE(prog.wait_for_output(": info: started", 30000)) << prog.output();
    kill(prog.pid(), SIGTERM);
    ASSERT_EQ(prog.wait_exit(30000), 0) << prog.output();
}

// WifiOn in both stores: the NAND bit (byte 40, bit 7) and the file's integer.
void switch_wifi_on(const TestRoot& root) {
    std::string nand = root.read("/dev/vendor_storage.d/item6.bin");
    std::string cfg = root.read("/mnt/sdcard/Configs/sysenv.cfg");
    // The sizes pin the layouts that the fixed offsets below rely on, and keep the index and the
    // replace in range.
    ASSERT_EQ(nand.size(), 60u);
    ASSERT_EQ(cfg.size(), 748u);
    // Only bit 7 is set; the byte's other seven settings stay as the first run left them.
    nand[40] = static_cast<char>(static_cast<unsigned char>(nand[40]) | 0x80);
    const int32_t on = 1;
    // Overwrites bytes 72 to 75 in host byte order; four bytes for four, so the length stays 748.
    cfg.replace(4 + 68, 4, reinterpret_cast<const char*>(&on), 4);
    root.write("/dev/vendor_storage.d/item6.bin", nand);
    root.write("/mnt/sdcard/Configs/sysenv.cfg", cfg);
}

// An empty file counts as not there yet. Only the sleeps are counted: 20000 ms means 400 checks,
// plus the time they take.
bool wait_for_file(const TestRoot& root, const char* devpath, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (root.exists(devpath) && !root.read(devpath).empty()) return true;
        usleep(50000);
    }
    return false;
}

// Copies in host order, so it reads little-endian only on such a host; off + 4 must lie within s.
int32_t le32(const std::string& s, size_t off) {
    int32_t v;
    memcpy(&v, s.data() + off, 4);
    return v;
}
}  // namespace

TEST(PhoneLink, ProgramWithWifiOnServesAPhone) {
    TestRoot root;
    first_start(root);
    switch_wifi_on(root);
    root.plug_wifi_adapter();
    Program prog(root.dir(), {program_path()},
                 {"VEXMORA_IPC_KEY_BASE=" + std::to_string(test_key_base()), "VEXMORA_LINK_PORT=0"});
    ASSERT_TRUE(prog.wait_for_output("Listen Start (", 30000)) << prog.output();
    ASSERT_TRUE(wait_for_file(root, "/tmp/hostapd.conf", 20000)) << prog.output();
    const std::string conf = root.read("/tmp/hostapd.conf");
    EXPECT_EQ(conf.rfind("ctrl_interface=/tmp/hostapd\ninterface=wlan0\n", 0), 0u) << conf;
    EXPECT_NE(conf.find("\nssid="), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(root.path("/tmp/hostapd.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = root.read("/run/shell.log");
    const size_t dns = log.find("/usr/local/sbin/dnsmasq -O 6 -C /etc/dnsmasq.conf\n");
    ASSERT_NE(dns, std::string::npos) << log;
    // Searching from dns on also proves the order: hostapd must come after dnsmasq.
    EXPECT_NE(log.find("/usr/local/sbin/hostapd -B /tmp/hostapd.conf\n", dns), std::string::npos) << log;
    EXPECT_EQ(root.read("/sys/class/rkwifi/driver"), "1\n");

    const std::string port = root.read("/run/link.port");
    // The file's last character, its line end, is cut off so that the options stay on one command
    // line.
    const std::string phone = std::string(PHONE_SIM) + " --port " + port.substr(0, port.size() - 1) + " ";
    EXPECT_EQ(run(phone + "conn gchl scfg 12 0 gcfg 12 2>&1"), "ACKS\nSCHL 3\nSCOK\nSCFG 12 4 0\n");
    // sndTouch 0 in both stores: the NAND bit (byte 42, bit 6) and the file's integer.
    EXPECT_EQ(root.read("/dev/vendor_storage.d/item6.bin")[42] & 0x40, 0);
    EXPECT_EQ(le32(root.read("/mnt/sdcard/Configs/sysenv.cfg"), 4 + 76), 0);

    for (int cam : {3, 4}) {
        const std::string file = root.path(("/tmp/cam" + std::to_string(cam) + ".h264").c_str());
        std::string out = run(phone + "svss " + std::to_string(cam) + " frames 15 " + file + " 2>&1");
        // Only the start is compared; what follows the frame count is left open.
        EXPECT_EQ(out.rfind("FRAMES 15 ", 0), 0u) << out;
        EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + file + " 2>&1"),
                  "h264,800,450\n")
            << "camera " << cam;
    }
    kill(prog.pid(), SIGTERM);
    EXPECT_EQ(prog.wait_exit(30000), 0) << prog.output();
}
