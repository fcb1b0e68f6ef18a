#pragma once
// The older Wi-Fi service's management level: starts and stops the whole service (driver
// power and mode through the Wlan service, the station daemon's event thread, the camera
// chosen for the live stream, the web server) and the USB network service's share of the
// older phone command layer's transport. The recorder's power-off calls the stop, installed
// as the recorder control's wifi_management_stop hook (and the start as
// wifi_management_start); since nothing starts the service, the stop only says so. Callers
// are the recorder's power-off and mode changes, one at a time.

#include <mutex>

// The name and passphrase read at the start (access point or station), also read by the
// command layer: guarded by wifi_credentials_mutex().
extern char SSID[33];
extern char PASSWD[65];
std::mutex& wifi_credentials_mutex();

void wifi_service_start();   // wifi_management_start
void wifi_service_stop();    // wifi_management_stop
void rndis_management_start();
void rndis_management_stop();

// Hooks of the command layer's transport thread and of the change-notification builder:
// no transport and no builder are installed in this system, so each does nothing.
void socket_thread_create();
void socket_thread_close();
void reg_msg_manager_cb();
void unreg_msg_manager_cb();
// The management level's own event receiver: does nothing, and nothing registers it.
void wifi_event_notify(unsigned event, void* msg);

int get_g_wifi_is_running();
int get_link_client_num();           // 0
int get_tcp_server_socket(int any);  // 0

// wlan0's hardware address as 12 lower-case hex digits, without separators and without a
// terminator: 0, or -1 ("mac ioctl error") when the interface has none.
int linux_get_mac(char* mac);

// A fresh process's state again. Tests only.
void wifi_management_reset();
