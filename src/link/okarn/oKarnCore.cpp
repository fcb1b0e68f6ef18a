/*
 * Ties one lazily made server to the recorder. Start, stop, commands and the signal reach it
 * through __OKARN_SERVER, while recording and temperature requests go the other way, through post,
 * as task messages. Start listens before switching the driver on; stop ends listening before
 * switching it off, which also takes down an active access point or station.
 */
#include "link/okarn/oKarnCore.h"

#include "board/clock.h"
#include "board/power.h"
#include "board/shell.h"
#include "framework/base/Task.h"
#include "framework/parameter/parameter.h"
#include "link/okarn/oKarnServer.h"
#include "link/okarn/lib/LibPrint.h"
#include "recorder/device/Leds.h"
#include "recorder/tasks/TaskCommands.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
std::once_flag g_ServerOnce;
std::atomic<oKarnServer*> g_Server{nullptr};
std::atomic<oKarnPostFn> g_Poster{nullptr};

// The exchange leaves null behind, so a second run deletes nothing. The once flag stays set, so
// __OKARN_SERVER must not be called after this.
void release_server() { delete g_Server.exchange(nullptr); }

void post(int key, int command, intptr_t p0) {
    // The pointer is loaded once, so a concurrent oKarnCore_SetPoster(nullptr) cannot clear it
    // between the test and the call.
    if (oKarnPostFn fn = g_Poster.load()) {
        fn(key, command, p0);
        return;
    }
    CTask::PostMessage(key, command, p0, 0, 0, 0);
}

// Plain ifconfig lists only interfaces that are up, so a wlan0 that exists but is down counts as
// absent, as does a failed popen.
bool wlan_present() {
    FILE* p = board_popen("ifconfig", "r");
    if (!p) return false;
    char out[1025];
    // At most 1024 bytes are read, leaving room for the terminator strstr needs.
    size_t n = fread(out, 1, sizeof out - 1, p);
    out[n] = '\0';
    board_pclose(p);
    return strstr(out, "wlan0") != nullptr;
}

void bring_up(oKarnServer& server) {
    Print("Try Wlan On\n");
    server.Command(OKNCMD_WIFI_SET_WLAN_ON, nullptr, 0);
    Print("Succeed Wlan On\n");
    board_sleep_ms(1000);
    Print("Try Ap On\n");
    server.Command(OKNCMD_WIFI_SET_AP_ON, nullptr, 0);
    Print("Succeed Ap On\n");
    board_sleep_ms(5000);
}
}  // namespace

oKarnServer& __OKARN_SERVER() {
    std::call_once(g_ServerOnce, [] {
        g_Server.store(new oKarnServer());
        // main leaves with _exit: the server is released among the program's exit hooks,
        // in its destructor's order (listener, access point, thread, sessions).
        board_at_exit(release_server);
    });
    return *g_Server.load();
}

void oKarnCoreStart() {
    oKarnServer& server = __OKARN_SERVER();
    server.Start(oKarnServer::kPort);
    server.Command(OKNCMD_WIFI_SET_WLAN_ON, nullptr, 0);
    oKarnCore_Preview_Init();
}

void oKarnCoreStop() {
    oKarnServer& server = __OKARN_SERVER();
    CLeds().Wifi(false);
    server.Stop();
    server.Command(OKNCMD_WIFI_SET_WLAN_OFF, nullptr, 0);
    oKarnCore_Preview_Uninit();
}

int oKarnCoreCommand(int nCmd, void* pArg, int nSize) { return __OKARN_SERVER().Command(nCmd, pArg, nSize); }

void oKarnCoreVexmoraSignal() { __OKARN_SERVER().Vexmora_Signal(); }

void oKarn_Record_Start() { post(TASK_KEY_ENDECODER, CMD_ENCORD_START, 0); }
void oKarn_Record_Stop() { post(TASK_KEY_ENDECODER, CMD_ENCORD_STOP, 0); }

void zoph_dummyTemperature(bool bFlagLCD) {
    post(TASK_KEY_GUI, CMD_NOTIFY, bFlagLCD ? MSG_WIFI_TEMP_LCD_OFF : MSG_WIFI_TEMP_LCD_NORMAL);
}

void oKarnCore_SetPoster(oKarnPostFn fn) { g_Poster.store(fn); }

void oKarnCore_Preview_Init() {}
void oKarnCore_Preview_Uninit() {}
int oKarnPreview_Init() { return 0; }

void* oKarnPreviewThreadFunc(void*) {
    oKarnServer& server = __OKARN_SERVER();
    char ssid[33] = {0}, pass[65] = {0};
    parameter_getwifiinfo(ssid, pass);
    // The name and passphrase must be stored before bring_up, whose access point step copies them
    // from the server. An empty name gives length 0, which Command treats as no size given; the
    // zero-filled array still ends the text at once.
    server.Command(OKNCMD_WIFI_SET_SSID, ssid, static_cast<int>(strnlen(ssid, sizeof ssid)));
    server.Command(OKNCMD_WIFI_SET_SSPW, pass, static_cast<int>(strnlen(pass, sizeof pass)));
    bring_up(server);
    for (;;) {
        if (!wlan_present()) {
            Print("Not found wlan0 device\n");
            bring_up(server);
        }
        board_sleep_ms(10000);
    }
    return nullptr;
}
