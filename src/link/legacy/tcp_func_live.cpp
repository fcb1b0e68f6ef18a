// The older command layer's live stream to the phone and its camera choice. The stream's
// state is the layer's, changed only under the dispatcher's lock; the camera id is also set
// by the Wi-Fi service's start, from its own thread.

#include "link/legacy/legacy_calls.h"
#include "link/legacy/tcp_func.h"
#include "link/legacy/tcp_send.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace {
constexpr int kIspCamera = 3;
constexpr int kCifCamera = 4;
// The list sent to the phone stops at four of these cameras, while camera_exists looks through up
// to eight, so one with a higher index can be chosen though it is not listed.
constexpr int kCifShown = 4;
constexpr int kCamerasOfAKind = 8;
constexpr int kRtpPort = 20000;
constexpr const char* kRtspPipe = "pipe:///tmp/ru110z_video_fifo";

std::atomic<int> live_deviceid{0};
std::atomic<int> live_client_num{0};
// 1 after an RTSP start, 0 after a TS start; tcp_func_stop_live reads it to choose how to stop and
// whether to reply.
std::atomic<int> live_mode_flag{0};

int camera_id(int type, int index) { return legacy().video_record_get_deviceid_by_type(nullptr, type, index); }

bool camera_exists(int id) {
    for (int type : {kIspCamera, kCifCamera})
        for (int i = 0; i < kCamerasOfAKind; ++i) {
            const int found = camera_id(type, i);
            // The first missing index ends the search for this type, so cameras are expected to be
            // numbered without gaps.
            if (found < 0) break;
            if (found == id) return true;
        }
    return false;
}

// The phone's own address as "rtp://A.B.C.D:20000"; false when it is not an IPv4 peer.
bool peer_url(int fd, std::string* url) {
    struct sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    // The family is checked before the address is used, since a peer of another family would not
    // have an IPv4 address in that field.
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
    char ip[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip)) return false;
    *url = std::string("rtp://") + ip + ":" + std::to_string(kRtpPort);
    return true;
}
}  // namespace

int get_live_client_num() { return live_client_num.load(); }
int tcp_func_get_live_deviceid() { return live_deviceid.load(); }
void tcp_func_set_live_deviceid(int id) { live_deviceid = id; }

void tcp_func_live_reset() {
    live_deviceid = 0;
    live_client_num = 0;
    live_mode_flag = 0;
}

// A running stream of either kind is stopped and acknowledged first, so a phone that starts twice
// gets the stop reply and then the start reply.
int tcp_func_start_ts_live(int fd, const char*) {
    live_mode_flag = 0;
    if (live_client_num.load()) {
        legacy().video_record_stop_ts_transfer(1);
        tcp_reply_text(fd, "CMD_ACK_STOP_TS_LIVE");
    }
    live_client_num = 1;
    std::string url;
    if (!peer_url(fd, &url)) return 0;
    printf("video_record_start_ts_transfer(%s);\n", url.c_str());
    legacy().video_record_start_ts_transfer(&url[0], live_deviceid.load());
    tcp_reply_text(fd, "CMD_ACK_START_TS_LIVE");
    return 0;
}

int tcp_func_start_rtsp_live(int fd, const char*) {
    // Unlike the TS start, a running stream is left as it is and the phone gets no reply.
    if (live_client_num.load()) return 0;
    live_client_num = 1;
    // The call takes a pointer to writable characters, so the constant is copied into a string.
    std::string url = kRtspPipe;
    printf("start rtsp : %s %d\n", url.c_str(), live_deviceid.load());
    legacy().video_record_start_ts_transfer(&url[0], live_deviceid.load());
    tcp_reply_text(fd, "CMD_ACK_START_RTSP_LIVE");
    live_mode_flag = 1;
    return 0;
}

int tcp_func_stop_live(int fd, const char*) {
    // With nothing running, no stop call is made and no reply is sent.
    if (!live_client_num.load()) return 0;
    live_client_num = 0;
    printf("tcp_func_stop_live\n");
    if (live_mode_flag.load() == 0) {
        legacy().video_record_stop_ts_transfer(1);
        tcp_reply_text(fd, "CMD_ACK_STOP_TS_LIVE");
    } else {
        // The pipe stream is stopped with 0 instead of 1, and without a reply.
        legacy().video_record_stop_ts_transfer(0);
    }
    return 0;
}

int tcp_func_set_live_video(int fd, const char* cmdstr) {
    int id = -1;
    // The id must belong to a camera that can be found now; a refused one leaves the earlier
    // choice in place and gets no reply.
    if (!tcp_parse_number(tcp_arg_after(cmdstr, 19), &id) || id < 0 || !camera_exists(id)) {
        printf("no camera %d\n", id);
        return -1;
    }
    // Only the next start reads this id; a stream already running is not restarted.
    live_deviceid = id;
    // The reply carries its terminator.
    static const char kReply[] = "CMD_ACK_SET_LIVE_VIDEO";
    if (!tcp_reply(fd, kReply, sizeof kReply)) printf("write fail!\r\n");
    return 0;
}

int tcp_func_get_live_video(int fd, const char*) {
    const std::string reply = "CMD_ACK_GET_LIVE_VIDEO:" + std::to_string(live_deviceid.load());
    tcp_reply_text(fd, reply.c_str());
    return 0;
}

// Each camera adds a name and its id, both followed by "&": an ISP camera with id 1 and a first
// CIF camera with id 5 give "ISP&1&CIF0&5&" after the colon. A missing CIF camera is passed over
// and the later ones keep their index.
int tcp_func_get_video_list(int fd, const char*) {
    std::string reply = "CMD_ACK_GET_VIDEO_LIST:";
    const int isp = camera_id(kIspCamera, 0);
    if (isp >= 0) reply += "ISP&" + std::to_string(isp) + "&";
    for (int i = 0; i < kCifShown; ++i) {
        const int cif = camera_id(kCifCamera, i);
        if (cif >= 0) reply += "CIF" + std::to_string(i) + "&" + std::to_string(cif) + "&";
    }
    printf("%s\n", reply.c_str());
    tcp_reply_text(fd, reply.c_str());
    return 0;
}

// Switches the display only: the live stream's camera id is unchanged and nothing is written to
// the phone.
int tcp_func_camera_switch(int, const char*) {
    printf("tcp_func_camera_switch \n");
    legacy().video_record_display_switch();
    return 0;
}
