#pragma once
// The client side of the control interface of hostapd and wpa_supplicant: their text
// protocol over UNIX datagram sockets, one socket per connection, bound to a local name of
// the process's own ("/tmp/wpa_ctrl_<pid>-<n>", n counting the connections the process
// opened) and connected to the daemon's control socket. Once attached, a connection also
// carries the daemon's unsolicited event lines, which begin with '<'. Both names are device
// paths, opened under the sandbox root; a mapped name that does not fit a socket address
// fails the open. Waits run on the program's clock. A connection is used by one thread at a
// time; opens may run on several threads at once.

#include <cstddef>
#include <sys/un.h>

struct wpa_ctrl {
    int s;
    struct sockaddr_un local;   // the client's own name (as mapped)
    struct sockaddr_un dest;    // the daemon's socket (as mapped)
};

// A new connection to the daemon's control socket, or null (nothing left behind).
struct wpa_ctrl* wpa_ctrl_open(const char* ctrl_path);
// Removes the local name, closes the socket and releases the connection; null is ignored.
void wpa_ctrl_close(struct wpa_ctrl* ctrl);

using wpa_msg_cb = void (*)(char* msg, size_t len);

// Sends cmd and waits up to 10 s for the reply, of at most *reply_len bytes (not
// terminated): 0 with *reply_len set; -1 when sending failed (a busy socket is retried each
// second for 5 s); -2 when no reply came within 10 s; the negative result of a failed wait
// or read. An unsolicited message ('<' first) that arrives meanwhile goes to msg_cb,
// terminated inside the buffer, when one is given, and the wait starts again.
int wpa_ctrl_request(struct wpa_ctrl* ctrl, const char* cmd, size_t cmd_len, char* reply, size_t* reply_len,
                     wpa_msg_cb msg_cb);
// "ATTACH" / "DETACH": 0 when the daemon answers exactly "OK\n", -1 for another answer, or
// the negative result of the request.
int wpa_ctrl_attach(struct wpa_ctrl* ctrl);
int wpa_ctrl_detach(struct wpa_ctrl* ctrl);
// One read of at most *reply_len bytes: 0 with *reply_len set, or -1.
int wpa_ctrl_recv(struct wpa_ctrl* ctrl, char* reply, size_t* reply_len);
// 1 when a message is ready within one second, else 0.
int wpa_ctrl_pending(struct wpa_ctrl* ctrl);
int wpa_ctrl_get_fd(struct wpa_ctrl* ctrl);

// len bytes from the host's /dev/urandom: 0, or -1 ("Could not open /dev/urandom.").
int os_get_random(unsigned char* buf, size_t len);
// len random letters and digits (not terminated): 0, or -1.
int wpa_ctrl_randum(char* buf, size_t len);
