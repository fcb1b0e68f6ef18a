#pragma once
// The UVC gadget's state record, which uvc_gadget_main creates and frees on the gadget
// thread, and the gadget's operations on it. Only the gadget thread touches a record; the
// frame exchange's fill step reads its mapped buffers and committed rate on that thread.

#include <cstddef>
#include <cstdint>
#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>
#include <memory>

namespace usb {

// One output buffer of the node as the gadget maps it.
struct buffer {
    struct v4l2_buffer buf;
    void* start;
    size_t length;
};

enum io_method {
    IO_METHOD_MMAP = 0,
    IO_METHOD_USERPTR = 1,   // never selected
};

// The answer every event starts from: untouched, it stalls the request.
constexpr int32_t kStallLength = -51;
// The UVC format codes the gadget offers (first character in the low byte).
constexpr uint32_t kFccYuyv = V4L2_PIX_FMT_YUYV;
constexpr uint32_t kFccMjpeg = V4L2_PIX_FMT_MJPEG;
constexpr uint32_t kFccH264 = V4L2_PIX_FMT_H264;

struct uvc_device {
    int uvc_fd = -1;
    int is_streaming = 0;
    int run_standalone = 1;
    char uvc_devname[32] = {};
    struct uvc_streaming_control probe = {};
    struct uvc_streaming_control commit = {};
    int control = 0;   // 0 none, 1 probe, 2 commit: what the next data event sets
    struct uvc_request_data request_error_code = {};
    uint32_t brightness_val = 127;
    uint32_t contrast_val = 127;
    uint32_t hue_val = 127;
    uint32_t saturation_val = 127;
    uint32_t sharpness_val = 127;
    uint32_t gamma_val = 127;
    uint32_t white_balance_temperature_val = 127;
    uint32_t gain_val = 127;
    uint32_t hue_auto_val = 127;
    uint8_t power_line_frequency_val = 1;
    uint8_t extension_io_data[32] = {};
    io_method io = IO_METHOD_MMAP;
    std::unique_ptr<buffer[]> mem;
    std::unique_ptr<buffer[]> dummy_buf;
    unsigned int nbufs = 4;
    unsigned int mapped = 0;   // entries of mem that hold a mapping
    uint32_t fcc = kFccMjpeg;
    uint32_t width = 1280;
    uint32_t height = 720;
    uint32_t bulk = 0;
    uint8_t color = 0;
    uint32_t imgsize = 1280 * 720 * 3 / 2;
    void* imgdata = nullptr;
    int mult = 0;
    int burst = 0;
    int maxpkt = 1024;
    enum usb_device_speed speed = USB_SPEED_SUPER;
    int first_buffer_queued = 0;
    int uvc_shutdown_requested = 0;
    uint64_t qbuf_count = 0;
    uint64_t dqbuf_count = 0;
    void* vdev = nullptr;

    uvc_device() = default;
    ~uvc_device();   // unmaps what is still mapped
    uvc_device(const uvc_device&) = delete;
    uvc_device& operator=(const uvc_device&) = delete;
};

// Fills a probe or commit record for the format and frame rows (negative counts from the
// end); rows outside the tables leave the record untouched.
void uvc_fill_streaming_control(uvc_device* dev, struct uvc_streaming_control* ctrl, int iframe, int iformat);

// A setup event: fills resp (which starts as a stall).
void uvc_events_process_setup(uvc_device* dev, const struct usb_ctrlrequest* ctrl, struct uvc_request_data* resp);
// A data event; true when resp is to be sent (setting the committed format failed).
bool uvc_events_process_data(uvc_device* dev, const struct uvc_request_data* data, struct uvc_request_data* resp);

// Requests nbufs output buffers and maps them (0 returns them to the driver). 0, or -1.
int uvc_video_reqbufs(uvc_device* dev, unsigned int nbufs);
int uvc_video_stream(int fd, int enable);
void uvc_uninit_device(uvc_device* dev);
int uvc_handle_streamon_event(uvc_device* dev);

}  // namespace usb
