// The older Wi-Fi service: the management start and stop, the power states with wlan0
// appearing or not, the mode switch, the daemons' event threads, scans, the station count,
// disconnects, the callback slots and the hardware address, against fake daemons.

#include "fake_daemon.h"
#include "legacy_fixture.h"

#include "link/legacy/wifi_api.h"
#include "link/legacy/wifi_management.h"
#include "link/link_hooks_install.h"
#include "recorder/recorder_hooks.h"

#include <chrono>
#include <thread>

namespace {
// Paths inside the sandbox root. The tests create or remove the first to make the network device
// appear or go; the other two are where the fake daemons stand in for hostapd and wpa_supplicant.
constexpr const char* kWlan = "/sys/class/net/wlan0";
constexpr const char* kHostapd = "/tmp/hostapd/wlan0";
constexpr const char* kWpa = "/var/run/wpa_supplicant/wlan0";

// Guards g_Events, because callbacks run on the service's own threads while the test body reads
// the list.
std::mutex g_EventMutex;
std::vector<std::string> g_Events;

// Stores the callback's letter and the event code as one word, so code 10 given to cb_a becomes
// "a10".
void record(const char* slot, unsigned event) {
    std::lock_guard<std::mutex> lock(g_EventMutex);
    g_Events.push_back(std::string(slot) + std::to_string(event));
}
// The service takes plain function pointers, which cannot carry state, so each callback needs its
// own function. There are seven, one more than the service has slots.
void cb_a(unsigned e, void*) { record("a", e); }
void cb_b(unsigned e, void*) { record("b", e); }
void cb_c(unsigned e, void*) { record("c", e); }
void cb_d(unsigned e, void*) { record("d", e); }
void cb_e(unsigned e, void*) { record("e", e); }
void cb_f(unsigned e, void*) { record("f", e); }
void cb_g(unsigned e, void*) { record("g", e); }

// Returns a copy made under the lock, so that callers can compare it while more events arrive.
std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(g_EventMutex);
    return g_Events;
}

// Polls in real time, not by the sped-up board clock. The condition is tested at least once, and
// false means that it did not hold within ms milliseconds.
bool wait_for(const std::function<bool()>& pred, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
}  // namespace

class LegacyWifi : public LegacyTest {
protected:
    void SetUp() override {
        LegacyTest::SetUp();
        // The service keeps its state in the process, so it is reset on both sides of a test: a
        // thread or callback left over would otherwise act on the next one.
        wifi_api_reset();
        wifi_management_reset();
        {
            std::lock_guard<std::mutex> lock(g_EventMutex);
            g_Events.clear();
        }
        board_clock_reset(100.0);   // the 100 x 100 ms polls and 10 s waits take a tenth of a second
    }
    void TearDown() override {
        wifi_api_reset();
        wifi_management_reset();
        // Takes out the hooks that one of the tests installs, so later tests do not call into this
        // service through them.
        recorder_hooks_install(nullptr);
        LegacyTest::TearDown();
    }
    // The log of shell commands grows for the whole test; reading it does not clear it, unlike
    // recorder.take().
    std::string shell() { return root.read("/run/shell.log"); }
    void wlan0(bool present) {
        if (present) root.write(kWlan, "");
        else unlink(root.path(kWlan).c_str());
    }
    size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search goes on one character after each hit, so overlapping matches count as well.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(LegacyWifi, StopWithoutStartOnlySaysSoAndAStartRunsOnce) {
    testing::internal::CaptureStdout();
    wifi_service_stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wifi is not runnning, cannot stop it!\n");
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(shell(), "");

    // With no ISP camera the live view must fall back to the first CIF device, number 5.
    recorder.isp = {};
    recorder.cif = {5};
    wifi_service_start();
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"WlanServiceSetPower(on)", "WlanServiceSetMode(ap,TELQ_1A2B)"}));
    EXPECT_EQ(shell(), "/usr/local/sbin/lighttpd -f /usr/local/etc/lighttpd.conf\n");
    EXPECT_EQ(tcp_func_get_live_deviceid(), 5) << "no ISP camera: the first CIF camera";
    EXPECT_EQ(get_g_wifi_is_running(), 1);

    testing::internal::CaptureStdout();
    wifi_service_start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wifi is now runnning, don't start again!\n");
    EXPECT_TRUE(recorder.take().empty());

    wifi_service_stop();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"WlanServiceSetPower(off)"}));
    EXPECT_NE(shell().find("kill -15 $(pidof lighttpd)\n"), std::string::npos);

    // The CIF list still holds 5, so getting 2 below shows that an ISP camera is preferred.
    recorder.isp = {2};
    wifi_service_start();
    EXPECT_EQ(recorder.take().size(), 2u) << "after a stop a start runs in full";
    EXPECT_EQ(count(shell(), "lighttpd -f"), 2u);
    EXPECT_EQ(tcp_func_get_live_deviceid(), 2);
}

TEST_F(LegacyWifi, StationModeStartsTheStationDaemonsThread) {
    FakeDaemon wpa(kWpa);
    ASSERT_TRUE(wpa.ok());
    // The station's name and the mode must be stored before the start, which reads them to choose
    // between access point and station.
    ASSERT_EQ(parameter_sav_staewifiinfo("home", "station-pass"), 0);
    parameter_sav_wifi_mode(1);
    wifi_service_start();
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"WlanServiceSetPower(on)", "WlanServiceSetMode(station,home)"}));
    // The event thread connects in its own time, so this cannot be checked straight after the
    // start.
    EXPECT_TRUE(wait_for([&] { return wpa.attached() == 1; }));
    wifi_service_stop();
}

TEST_F(LegacyWifi, ThePowerOffHookIsThisService) {
    // After this the general stop and start calls reach this service; the same message as in the
    // first test and the running flag prove it.
    link_hooks_install();
    testing::internal::CaptureStdout();
    wifi_management_stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wifi is not runnning, cannot stop it!\n");
    wifi_management_start();
    EXPECT_EQ(get_g_wifi_is_running(), 1);
    wifi_management_stop();
    EXPECT_EQ(get_g_wifi_is_running(), 0);
}

TEST_F(LegacyWifi, PowerStatesFollowTheNetworkDevice) {
    ASSERT_EQ(wifi_regevent(cb_a), 0);
    struct Step {
        const char* what;
        std::function<int()> op;
        bool device_before, device_after;
        int rc;
        int state;
        std::vector<std::string> events;
    };
    // The steps run in order, each from the state the last one left. A request refused for its
    // state returns -1 without an event. One that waits in vain for the device also returns -1,
    // but reports 11 for power on or 13 for power off and goes back to the state before it.
    // Success reports 10 or 12.
    const Step steps[] = {
        {"off while idle", [] { return wifi_poweroff(1); }, false, false, -1, WIFI_POWER_STATUS_IDEL, {}},
        {"on, no device", [] { return wifi_poweron(WIFI_MODE_AP, 1); }, false, false, -1, WIFI_POWER_STATUS_IDEL, {"a11"}},
        {"on, device", [] { return wifi_poweron(WIFI_MODE_AP, 1); }, true, true, 0, WIFI_POWER_STATUS_OPENED, {"a10"}},
        {"on while opened", [] { return wifi_poweron(WIFI_MODE_AP, 1); }, true, true, -1, WIFI_POWER_STATUS_OPENED, {}},
        {"off, device stays", [] { return wifi_poweroff(1); }, true, true, -1, WIFI_POWER_STATUS_OPENED, {"a13"}},
        {"off, device goes", [] { return wifi_poweroff(1); }, false, false, 0, WIFI_POWER_STATUS_CLOSED, {"a12"}},
        {"on from closed", [] { return wifi_poweron(WIFI_MODE_STA, 1); }, true, true, 0, WIFI_POWER_STATUS_OPENED, {"a10"}},
    };
    for (const Step& s : steps) {
        {
            std::lock_guard<std::mutex> lock(g_EventMutex);
            g_Events.clear();
        }
        wlan0(s.device_before);
        EXPECT_EQ(s.op(), s.rc) << s.what;
        EXPECT_EQ(wifi_power_status_get(), s.state) << s.what;
        EXPECT_EQ(events(), s.events) << s.what;
    }
}

TEST_F(LegacyWifi, NonBlockingPowerRequestsFinishOnTheirCheckThread) {
    ASSERT_EQ(wifi_regevent(cb_a), 0);
    board_clock_reset(1.0);   // the check must still be polling when the device appears
    wlan0(false);
    // The last argument 0 means do not wait: the call returns 0 while the outcome is still open,
    // and the result comes later as an event.
    EXPECT_EQ(wifi_poweron(WIFI_MODE_AP, 0), 0);
    EXPECT_EQ(wifi_power_status_get(), WIFI_POWER_STATUS_OPENING);
    EXPECT_EQ(wifi_poweron(WIFI_MODE_AP, 0), -1) << "busy while opening";
    wlan0(true);
    EXPECT_TRUE(wait_for([] { return wifi_power_status_get() == WIFI_POWER_STATUS_OPENED; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"a10"}));

    // Speeds the clock up again so that the check for a device that never goes gives up quickly.
    board_clock_reset(100.0);
    EXPECT_EQ(wifi_poweroff(0), 0) << "the threads stop at once";
    EXPECT_TRUE(wait_for([] { return wifi_power_status_get() == WIFI_POWER_STATUS_OPENED; }))
        << "the device stayed: back to opened";
    EXPECT_EQ(events(), (std::vector<std::string>{"a10", "a13"}));
}

TEST_F(LegacyWifi, ModeSwitchRefusalsAndTheAccessPointFromIdle) {
    // Coming from idle, this only sets the address and the mode, and it works without a wlan0
    // device.
    EXPECT_EQ(wifi_switchmode(WIFI_MODE_AP), 0);
    EXPECT_EQ(shell(), "ifconfig wlan0 192.168.100.1 netmask 255.255.255.0\n");
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"WlanServiceSetMode(ap,TELQ_1A2B)"})) << "no power off or on";
    EXPECT_EQ(parameter_get_wifi_mode(), 0);
    EXPECT_EQ(wifi_current_mode_get(), WIFI_MODE_AP);

    struct Case {
        int mode;
        const char* says;
    };
    // A refused switch has to leave both the current and the stored mode as they were, which the
    // loop checks after each call.
    const Case refused[] = {{WIFI_MODE_AP, "wifi is already in 0 mode \n"}, {WIFI_MODE_STA_AP, ""}, {7, "wifi mode unsupport\n"}};
    for (const Case& c : refused) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(wifi_switchmode(c.mode), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(wifi_current_mode_get(), WIFI_MODE_AP);
        EXPECT_EQ(parameter_get_wifi_mode(), 0);
    }
    ASSERT_EQ(parameter_sav_staewifiinfo("home", "station-pass"), 0);
    // The switch to station powers the device on, which fails unless wlan0 is there.
    wlan0(true);
    EXPECT_EQ(wifi_switchmode(WIFI_MODE_STA), 0);
    EXPECT_EQ(parameter_get_wifi_mode(), 1);
    const std::vector<std::string> calls = recorder.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "WlanServiceSetMode(station,home)");
    EXPECT_EQ(calls.front(), "WlanServiceSetPower(on)") << "not opened: the power-off is refused, the power-on runs";
}

TEST_F(LegacyWifi, HostapdEventsBecomeCodesAndTheRouteIsAddedOnce) {
    FakeDaemon hostapd(kHostapd);
    ASSERT_TRUE(hostapd.ok());
    ASSERT_EQ(wifi_regevent(cb_a), 0);
    ASSERT_EQ(wifi_deamon_thread_start(WIFI_MODE_AP), 0);
    // Wait until the thread has attached, or an event sent now would have no receiver.
    ASSERT_TRUE(wait_for([&] { return hostapd.attached() == 1; }));
    hostapd.Event("<3>AP-STA-CONNECTED aa:bb:cc:dd:ee:ff");
    ASSERT_TRUE(wait_for([] { return events().size() == 1; }));
    hostapd.Event("<3>AP-STA-DISCONNECTED aa:bb:cc:dd:ee:ff");
    hostapd.Event("<3>AP-STA-CONNECTED aa:bb:cc:dd:ee:01");
    hostapd.Event("<3>CTRL-EVENT-SCAN-RESULTS ");
    hostapd.Event("<3>AP-STA-CONNECTEDaa:bb");   // no space: no rule
    // Five lines were sent, but four events are expected, as the last line matches no rule.
    ASSERT_TRUE(wait_for([] { return events().size() == 4; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"a0", "a1", "a0", "a2"}));
    // Two connects less one disconnect leave 1.
    EXPECT_EQ(wifi_station_events_get(), 1);
    // Two stations connected: the multicast route is added for the first alone, while the udhcpc
    // command runs for both.
    EXPECT_EQ(count(shell(), "route add -net 224.0.0.0 netmask 240.0.0.0 dev wlan0\n"), 1u);
    EXPECT_EQ(count(shell(), "/sbin/udhcpc -i wlan0 -b\n"), 2u);
    wifi_deamon_thread_stop();
    EXPECT_EQ(wifi_station_events_get(), 0);
}

TEST_F(LegacyWifi, StationDaemonEventsTakeTheFirstRuleOfItsThread) {
    FakeDaemon wpa(kWpa);
    ASSERT_TRUE(wpa.ok());
    ASSERT_EQ(wifi_regevent(cb_a), 0);
    ASSERT_EQ(wifi_deamon_thread_start(WIFI_MODE_STA), 0);
    ASSERT_TRUE(wait_for([&] { return wpa.attached() == 1; }));
    // The order of the rules decides, not the order within the line. The first line gives 2 for
    // its scan results although CONNECTED stands before them, and the last gives 5 for BSS-ADDED
    // although SSID-TEMP-DISABLED comes first.
    const char* lines[] = {
        "<3>CTRL-EVENT-CONNECTED CTRL-EVENT-SCAN-RESULTS ",
        "<3>CTRL-EVENT-DISCONNECTED bssid=aa",
        "<3>CTRL-EVENT-BSS-ADDED 0 aa",
        "<3>CTRL-EVENT-BSS-REMOVED 0 aa",
        "<3>CTRL-EVENT-STATE-CHANGE id=0",
        "<3>CTRL-EVENT-SSID-REENABLED id=0",
        "<3>CTRL-EVENT-SSID-TEMP-DISABLED id=0 CTRL-EVENT-BSS-ADDED ",
    };
    for (const char* l : lines) wpa.Event(l);
    ASSERT_TRUE(wait_for([] { return events().size() == 7; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"a2", "a4", "a5", "a6", "a7", "a8", "a5"}));
    wifi_deamon_thread_stop();
}

TEST_F(LegacyWifi, ScansFillAtMostTheListAndWaitBoundedForTheirResults) {
    // The command handler has to send an event through the daemon it belongs to, which does not
    // exist yet when the handler is written. The pointer is set right after construction, before
    // the service's thread is started.
    FakeDaemon* self = nullptr;
    std::string results;
    bool announce = true;
    // Takes results and announce by reference, so the test can change what the daemon answers
    // between scans.
    FakeDaemon wpa(kWpa, [&](const std::string& cmd) -> std::string {
        if (cmd == "SCAN") {
            if (announce) self->Event("<3>CTRL-EVENT-SCAN-RESULTS ");
            return "OK\n";
        }
        if (cmd == "SCAN_RESULTS") return results;
        return "";
    });
    self = &wpa;
    ASSERT_TRUE(wpa.ok());
    parameter_sav_wifi_mode(WIFI_MODE_STA);
    ASSERT_EQ(wifi_deamon_thread_start(WIFI_MODE_STA), 0);
    ASSERT_TRUE(wait_for([&] { return wpa.attached() == 1; }));

    // The header line is not counted, but the line that does not split is: it takes up entry 1,
    // hence a count of 3.
    results = "bssid / frequency / signal level / flags / ssid\n"
              "aa:BB:cc:dd:ee:ff\t2412\t-40\t[WPA2-PSK-CCMP][ESS]\thome\n"
              "a line that does not split\n"
              "0a:zz:00:00:00:01\t5180\t-70\t[ESS]\t" + std::string(40, 'S') + "\n";
    // The call is not told how long the list is, so the caller has to provide room for
    // kWifiScanMax entries.
    std::vector<wifi_result> list(kWifiScanMax);
    list[1].frequency = 777;   // an entry whose line does not split keeps what it held
    int n = -1;
    ASSERT_EQ(wifi_scanaroundssid(list.data(), &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(memcmp(list[0].mac_addr, "\xaa\xbb\xcc\xdd\xee\xff", 6), 0);
    EXPECT_EQ(list[0].frequency, 2412);
    EXPECT_EQ(list[0].signal, -40);
    EXPECT_STREQ(list[0].ssid, "home");
    EXPECT_EQ(list[1].frequency, 777);
    EXPECT_EQ(memcmp(list[2].mac_addr, "\x0a\x00\x00\x00\x00\x01", 6), 0) << "a pair that is not hex gives 0";
    // The 40 characters are cut to 32, the longest name a network can have.
    EXPECT_EQ(std::string(list[2].ssid), std::string(32, 'S'));

    // The reply is cut at 4,095 bytes; short lines fill more than the list holds.
    results = "header\naa:bb:cc:dd:ee:ff\t2412\t-40\t[ESS]\tn\n";
    // Each line is 10 bytes, so the reply comes to 3,042 bytes and is not cut; it is the list that
    // runs out before the 301 entries do.
    for (int i = 0; i < 300; ++i) results += "x\t1\t2\t3\tn\n";
    ASSERT_EQ(wifi_scanaroundssid(list.data(), &n), 0);
    EXPECT_EQ(n, kWifiScanMax);
    EXPECT_EQ(wifi_querydeviceinfo(reinterpret_cast<const uint8_t*>("\xaa\xbb\xcc\xdd\xee\xff")), 0);
    EXPECT_EQ(wifi_querydeviceinfo(reinterpret_cast<const uint8_t*>("\x01\x02\x03\x04\x05\x06")), -1);

    // SCAN is still answered with OK, so it is the missing event alone that makes the next scan
    // fail.
    announce = false;
    EXPECT_EQ(wifi_scanaroundssid(list.data(), &n), -1) << "no results event within 10 s";
    EXPECT_EQ(wifi_scanaroundssid(nullptr, &n), -1);
    wifi_deamon_thread_stop();
}

TEST_F(LegacyWifi, StationCountWalksTheListAndStops) {
    EXPECT_EQ(wifi_getconnectedcount(nullptr), 0) << "no connection";
    int forever = 0;
    bool endless = false;
    // The list is walked by asking for the station after the last address received, and an empty
    // reply ends it: 01, then 02, then nothing gives 2.
    FakeDaemon hostapd(kHostapd, [&](const std::string& cmd) -> std::string {
        if (cmd == "STA-FIRST") return "aa:bb:cc:dd:ee:01\nflags=[AUTH]\n";
        if (cmd == "STA-NEXT aa:bb:cc:dd:ee:01") return "aa:bb:cc:dd:ee:02\n";
        // The remainder plus 10 keeps the last pair between 10 and 99, so every made-up address
        // has the normal length.
        if (cmd.rfind("STA-NEXT ", 0) == 0 && endless) return "aa:bb:cc:dd:ee:" + std::to_string(++forever % 90 + 10) + "\n";
        return "";
    });
    ASSERT_TRUE(hostapd.ok());
    ASSERT_EQ(wifi_deamon_thread_start(WIFI_MODE_AP), 0);
    ASSERT_TRUE(wait_for([&] { return hostapd.attached() == 1; }));
    EXPECT_EQ(wifi_getconnectedcount(nullptr), 2);
    endless = true;
    EXPECT_EQ(wifi_getconnectedcount(nullptr), 256) << "a daemon that never ends the list cannot hold the caller";

    parameter_sav_wifi_mode(WIFI_MODE_AP);
    EXPECT_EQ(wifi_disconnectdevice(reinterpret_cast<const uint8_t*>("\xaa\xbb\xcc\xdd\xee\xff")), 0);
    // The six bytes are sent as lower-case hex pairs joined by colons.
    EXPECT_EQ(hostapd.commands().back(), "DISASSOCIATE aa:bb:cc:dd:ee:ff");
    parameter_sav_wifi_mode(WIFI_MODE_STA);
    EXPECT_EQ(wifi_disconnectdevice(nullptr), -1) << "no station daemon connection";
    wifi_deamon_thread_stop();

    testing::internal::CaptureStdout();
    EXPECT_EQ(wifi_getconnectedcount(nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Not connected to hostapd - command dropped."),
              std::string::npos);
}

TEST_F(LegacyWifi, SixCallbackSlotsCalledInOrder) {
    for (auto cb : {cb_a, cb_b, cb_c, cb_d, cb_e, cb_f}) ASSERT_EQ(wifi_regevent(cb), 0);
    EXPECT_EQ(wifi_regevent(cb_g), -1);
    // Frees the third slot and leaves the others where they are, so event 9 skips c and keeps the
    // order of the rest.
    EXPECT_EQ(wifi_unregevent(cb_c), 0);
    EXPECT_EQ(wifi_unregevent(cb_g), -1);
    wifi_event_dispatch(9, nullptr);
    EXPECT_EQ(events(), (std::vector<std::string>{"a9", "b9", "d9", "e9", "f9"}));
    EXPECT_EQ(wifi_regevent(cb_g), 0) << "the freed slot";
    wifi_event_dispatch(1, nullptr);
    // Index 7 is the eighth event: five came from the first dispatch, then a1 and b1, then g1,
    // ahead of d1.
    EXPECT_EQ(events()[7], "g1") << "in the third slot";
}

TEST_F(LegacyWifi, HardwareAddressComesFromTheSandboxsInterfaceFile) {
    // Room for twelve hex digits and the terminator.
    char mac[13] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(linux_get_mac(mac), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("mac ioctl error"), std::string::npos);
    // The colons and the line end are dropped and the letters made lower case.
    root.write("/sys/class/net/wlan0/address", "AA:bb:cc:00:11:22\n");
    EXPECT_EQ(linux_get_mac(mac), 0);
    EXPECT_STREQ(mac, "aabbcc001122");
}
