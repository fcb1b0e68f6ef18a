#pragma once
// Host controls of the camera HAL stand-in, for tests, tools and the board simulator: the
// metadata scenario, the video-node table that stands in for probing /dev/video*, the
// inventory, the sensor's own flip, the formats the CIF and USB devices grant, pacing, and
// failures to inject. Also what the HAL's classes read of them, and a log of the picture
// settings the devices were given.

#include "camhal/cam_types.h"
#include "camhal/synthetic_scene.h"

#include <cstdint>
#include <string>
#include <vector>

// Metadata of every frame from index `from` on (rows in increasing `from`).
struct camhal_scene_row {
    uint32_t from;
    float exp_gain;
    float exp_time;
    float DON_Fac;
    float MeanLuma;
};
// Installs a scenario; no rows restores the default (gain 1.5, exposure 0.02 s, day
// factor 32, mean luma 96).
void camhal_host_set_scenario(const camhal_scene_row* rows, int count);
camhal_scene_row camhal_host_scene_at(uint32_t frame);

// The road scenario of the front camera (synthetic_scene.h). In-process rows are keyed by
// frame index: from frame `from` on, the lines move from the road in effect to the row's
// over `frames` frames (0: at once); rows in increasing `from`. In a running program the
// board simulator's rows "lanes LB LT RB RT [SECONDS]" of the scenario file
// (board/scenario.h) take effect when read and move the lines over SECONDS of the board
// clock; once one was read, they win over in-process rows. Neither: the usual scene.
struct camhal_lane_row {
    uint32_t from;
    int lb, lt, rb, rt;
    uint32_t frames;
};
// Installs in-process rows; no rows also forgets the scenario file's.
void camhal_host_set_lanes(const camhal_lane_row* rows, int count);
// The road of frame n; false when the scene shows none.
bool camhal_host_road_at(uint32_t frame, SceneRoad* road);

// One video node: /dev/video<id> answers the capability query with this bus_info and card.
struct camhal_node {
    int id;   // 0 to 29
    const char* bus_info;
    const char* card;
};
// Lays the nodes out under the sandbox root (removing the ones laid out before) and answers
// for them; 0, or -1 without a root or for an id outside 0 to 29. The default table, laid
// out by CamHwItf::getCameraInfos when none was set, is video0 "isp" and video1 "cif".
int camhal_host_set_nodes(const camhal_node* nodes, int count);
// Lays out the default table unless a table was set; 0 or -1 without a root.
int camhal_host_install_default_nodes();

// Which cameras the inventory lists (both by default).
void camhal_host_set_inventory(bool isp, bool cif);
bool camhal_host_inventory_isp();
bool camhal_host_inventory_cif();

// Fast mode: no pacing, a path produces as soon as a buffer is free, and time stamps
// advance by the frame period. Off by default (paced by the board clock).
void camhal_host_set_fast(bool fast);
bool camhal_host_fast();

// The sensor's own flip state, kept across device objects as the sensor keeps it.
void camhal_host_set_sensor_flip(int flip);
int camhal_host_sensor_flip();

// What the CIF device grants on a format trial (0 x 0 grants what was asked).
void camhal_host_set_cif_format(unsigned int w, unsigned int h, unsigned int fps);
void camhal_host_cif_format(unsigned int* w, unsigned int* h, unsigned int* fps);
// The rear camera's signal (on by default): without one its path starts as usual but
// delivers no frame, as a decoder with no camera plugged in.
void camhal_host_set_cif_signal(bool signal);
bool camhal_host_cif_signal();
// The scene's camera number of the rear camera (its tint), which the signal applies to.
constexpr int kCamhalCifCamera = 1;

// The frame format the USB device grants (MJPEG by default); its path delivers the scene in
// that format (YUYV, NV12, MJPEG pictures or H.264 access units).
void camhal_host_set_usb_format(RK_FRMAE_FORMAT fmt);
RK_FRMAE_FORMAT camhal_host_usb_format();

enum camhal_fault {
    CAMHAL_FAIL_INIT,          // device initialisation
    CAMHAL_FAIL_PREPARE,       // path preparation
    CAMHAL_FAIL_START,         // path start
    CAMHAL_FAIL_TRY_FORMAT,
    CAMHAL_FAIL_ALLOC,         // a buffer of the ION camera allocator (a unit's pool)
    CAMHAL_FAULTS
};
// The next `count` calls of the kind fail, after `skip` more that succeed.
void camhal_host_fail_next(camhal_fault fault, int count, int skip = 0);
// Used by the HAL's classes: true when this call is to fail.
bool camhal_host_take_fault(camhal_fault fault);

// Picture settings given to the devices, as "name value" lines in order; taken and cleared.
std::vector<std::string> camhal_host_take_calls();
void camhal_host_record_call(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Back to the start state (also drops the node table and the call log).
void camhal_host_reset();

// The device's raw control requests (the USB camera's extension units) go to this handler;
// without one they fail with -1.
using camhal_ioctl_fn = int (*)(unsigned long request, void* arg);
void camhal_host_set_ioctl_handler(camhal_ioctl_fn fn);
camhal_ioctl_fn camhal_host_ioctl_handler();
