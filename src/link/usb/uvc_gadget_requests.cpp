// The UVC gadget's answers to the host's class requests (probe and commit of the stream
// format; camera terminal, processing unit and extension unit controls) and to their data
// stages. The host is outside input: no answer is longer than the 60-byte record, a data
// stage of a length outside 0 to 60 is ignored, bytes past a payload's length count as 0, and
// what reaches the cameras is clamped to the range they take.

#include "board/devreq.h"
#include "link/usb/uvc_buffer.h"
#include "link/usb/uvc_camera_controls.h"
#include "link/usb/uvc_device.h"
#include "link/usb/uvc_user.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <endian.h>

namespace usb {

namespace {

// One frame size with its rates. The eight slots include the closing 0, so a row holds at most
// seven intervals, and nearest_frame relies on their ascending order.
struct uvc_frame_info {
    uint32_t width;
    uint32_t height;
    uint32_t intervals[8];   // 100 ns units, ascending, ended by 0
};

// One pixel format and its frame sizes. The host names both by position counted from 1, so the
// order of the rows is part of the protocol.
struct uvc_format_info {
    uint32_t fcc;
    const uvc_frame_info* frames;   // ended by a row of width 0
};

// The intervals give 30, 20, 15, 10 and 7.5 frames a second at 640x360, but 1280x720 starts at
// 1000000, which is 10 a second.
const uvc_frame_info uvc_frames_yuyv[] = {
    {640, 360, {333333, 500000, 666666, 1000000, 1333333, 0}},
    {1280, 720, {1000000, 1333333, 0}},
    {0, 0, {0}},
};

const uvc_frame_info uvc_frames_mjpeg[] = {
    {640, 360, {333333, 500000, 666666, 1000000, 1333333, 0}},
    {1280, 720, {333333, 500000, 666666, 1000000, 1333333, 0}},
    {1920, 1080, {333333, 500000, 666666, 1000000, 1333333, 0}},
    {0, 0, {0}},
};

const uvc_frame_info uvc_frames_h264[] = {
    {640, 360, {333333, 400000, 500000, 666666, 1000000, 2000000, 0}},
    {1280, 720, {333333, 400000, 500000, 666666, 1000000, 2000000, 0}},
    {1920, 1080, {333333, 400000, 500000, 666666, 1000000, 2000000, 0}},
    {0, 0, {0}},
};

// The host's format index is the position plus 1: YUYV 1, MJPEG 2, H.264 3. Reordering the rows
// changes what an index selects, so they must agree with the descriptors the host reads.
const uvc_format_info uvc_formats[] = {
    {kFccYuyv, uvc_frames_yuyv},
    {kFccMjpeg, uvc_frames_mjpeg},
    {kFccH264, uvc_frames_h264},
};
constexpr int kFormats = sizeof uvc_formats / sizeof uvc_formats[0];
constexpr int kMaxAnswer = static_cast<int>(sizeof(uvc_request_data::data));
constexpr int kStreamingControlSize = static_cast<int>(sizeof(uvc_streaming_control));
// Bounds both directions of the extension unit's data: what GET_CUR copies out and what a data
// stage may store.
constexpr int kExtensionSize = 32;

// Request error codes of the video-control interface.
constexpr uint8_t kNoError = 0;
// Kept when the entity or the selector is unknown.
constexpr uint8_t kInvalidControl = 6;
// Kept when the control exists but does not take this request.
constexpr uint8_t kInvalidRequest = 7;

// The selector and entity of the last video-control request, for its data stage.
uint8_t g_cs;
uint8_t g_entity_id;

// Counts rows up to the one of width 0; a table without that row would be read past its end.
int frame_count(const uvc_format_info& f) {
    int n = 0;
    while (f.frames[n].width) ++n;
    return n;
}

// Answer length for "wLength bytes", within the record.
int answer_length(const usb_ctrlrequest* ctrl) { return std::min<int>(le16toh(ctrl->wLength), kMaxAnswer); }

// USB fields are little-endian, and writing byte by byte gives that order on any CPU: 0x0102
// becomes 02 01.
void put_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Sets only the first byte and relies on the record having been zeroed: length 4 and first 1 give
// 01 00 00 00, a little-endian 1.
void answer_bytes(uvc_request_data* resp, int length, uint8_t first) {
    resp->length = length;
    if (length > 0) resp->data[0] = first;
}

void answer_u16(uvc_request_data* resp, uint16_t v) {
    resp->length = 2;
    put_le16(resp->data, v);
}

// ---- Video streaming interface

void streaming_request(uvc_device* dev, uint8_t req, uint8_t cs, uvc_request_data* resp) {
    printf("streaming request (req %02x cs %02x)\n", req, cs);
    // Any other selector leaves the length as the caller set it, which is the stall.
    if (cs != UVC_VS_PROBE_CONTROL && cs != UVC_VS_COMMIT_CONTROL) return;
    auto* ctrl = reinterpret_cast<uvc_streaming_control*>(resp->data);
    // Set ahead of the switch, so that requests which write no data still carry the full size,
    // with zeros as content.
    resp->length = kStreamingControlSize;
    switch (req) {
    case UVC_SET_CUR:
        // Remembered for the data stage that follows, where uvc_events_process_data uses it to
        // tell probe and commit from a video-control payload. The new values arrive only there.
        dev->control = cs;
        break;
    case UVC_GET_CUR:
        memcpy(ctrl, cs == UVC_VS_PROBE_CONTROL ? &dev->probe : &dev->commit, sizeof *ctrl);
        break;
    case UVC_GET_MIN:
    case UVC_GET_DEF:
        uvc_fill_streaming_control(dev, ctrl, 0, 0);
        break;
    case UVC_GET_MAX:
        // Negative indices count from the end, so this describes 1920x1080 in H.264, the last row
        // of the last format.
        uvc_fill_streaming_control(dev, ctrl, -1, -1);
        break;
    case UVC_GET_LEN:
        answer_u16(resp, kStreamingControlSize);
        break;
    case UVC_GET_INFO:
        // In a GET_INFO answer bit 0 stands for GET and bit 1 for SET, so 3 announces both.
        answer_bytes(resp, 1, 3);
        break;
    case UVC_GET_RES:
    default:
        break;   // zeros
    }
}

// ---- Video control interface: each entity's answer; false for an unsupported request,
// with the error code to keep.

bool camera_terminal(const usb_ctrlrequest* ctrl, uint8_t req, uint8_t cs, uvc_request_data* resp, uint8_t* code) {
    // Exposure time and iris give the same fixed value to all of these reads. SET_CUR and GET_LEN
    // are not among them and end as an invalid request.
    const bool fixed_read = req == UVC_GET_CUR || req == UVC_GET_MIN || req == UVC_GET_MAX || req == UVC_GET_RES ||
                            req == UVC_GET_INFO || req == UVC_GET_DEF;
    *code = kInvalidRequest;
    switch (cs) {
    case UVC_CT_AE_MODE_CONTROL:
        // Accepts a one-byte data stage, but control_data keeps nothing for this entity, so later
        // reads still give 2.
        if (req == UVC_SET_CUR) answer_bytes(resp, 1, 1);
        else if (req == UVC_GET_CUR || req == UVC_GET_RES || req == UVC_GET_DEF) answer_bytes(resp, 1, 2);
        else if (req == UVC_GET_INFO) answer_bytes(resp, 1, 3);
        else return false;
        return true;
    case UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL:
        if (!fixed_read) return false;
        // The value fills as many bytes as the host asked for: with a wLength of 4 it is 100
        // followed by three zero bytes.
        answer_bytes(resp, answer_length(ctrl), 100);
        return true;
    case UVC_CT_IRIS_ABSOLUTE_CONTROL:
        if (!fixed_read) return false;
        answer_bytes(resp, answer_length(ctrl), 10);
        return true;
    default:
        *code = kInvalidControl;
        return false;
    }
}

// Finds where a control's value is kept, or null for a selector the unit does not have. Power line
// frequency is absent because processing_unit answers it before looking here.
uint32_t* processing_unit_field(uvc_device* dev, uint8_t cs) {
    switch (cs) {
    case UVC_PU_BRIGHTNESS_CONTROL: return &dev->brightness_val;
    case UVC_PU_CONTRAST_CONTROL: return &dev->contrast_val;
    case UVC_PU_GAIN_CONTROL: return &dev->gain_val;
    case UVC_PU_HUE_CONTROL: return &dev->hue_val;
    case UVC_PU_SATURATION_CONTROL: return &dev->saturation_val;
    case UVC_PU_SHARPNESS_CONTROL: return &dev->sharpness_val;
    case UVC_PU_GAMMA_CONTROL: return &dev->gamma_val;
    case UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL: return &dev->white_balance_temperature_val;
    case UVC_PU_HUE_AUTO_CONTROL: return &dev->hue_auto_val;
    default: return nullptr;
    }
}

// Answers reads from the stored values and fixed limits. A SET_CUR changes nothing yet;
// processing_unit_data stores the value when the data stage arrives.
bool processing_unit(uvc_device* dev, const usb_ctrlrequest* ctrl, uint8_t req, uint8_t cs, uvc_request_data* resp,
                     uint8_t* code) {
    *code = kInvalidRequest;
    if (cs == UVC_PU_POWER_LINE_FREQUENCY_CONTROL) {
        if (req == UVC_GET_CUR) answer_bytes(resp, 1, dev->power_line_frequency_val);
        else if (req == UVC_SET_CUR) resp->length = answer_length(ctrl);
        else if (req == UVC_GET_INFO) answer_bytes(resp, 1, 3);
        else if (req == UVC_GET_DEF) answer_bytes(resp, 1, 1);
        else return false;
        return true;
    }
    uint32_t* field = processing_unit_field(dev, cs);
    if (!field) {
        *code = kInvalidControl;
        return false;
    }
    switch (req) {
    case UVC_SET_CUR:
        // For a SET_CUR the length says how many bytes the data stage may bring, not how many are
        // sent.
        resp->length = answer_length(ctrl);
        if (cs == UVC_PU_BRIGHTNESS_CONTROL) printf("set brightness\n");
        return true;
    // Reads back the low 16 bits of what the host stored, not what the cameras got: after a
    // brightness of 300 the host reads 300, while the cameras received 255.
    case UVC_GET_CUR: answer_u16(resp, uint16_t(*field)); return true;
    case UVC_GET_MIN: answer_u16(resp, 0); return true;
    case UVC_GET_MAX: answer_u16(resp, 255); return true;
    case UVC_GET_RES: answer_u16(resp, 1); return true;
    case UVC_GET_INFO: answer_bytes(resp, 1, 3); return true;
    case UVC_GET_DEF: answer_u16(resp, 127); return true;
    default: return false;
    }
}

bool extension_unit(uvc_device* dev, const usb_ctrlrequest* ctrl, uint8_t req, uint8_t cs, uvc_request_data* resp,
                    uint8_t* code) {
    if (cs != 1) {
        *code = kInvalidControl;
        return false;
    }
    *code = kInvalidRequest;
    switch (req) {
    case UVC_SET_CUR: resp->length = answer_length(ctrl); return true;
    case UVC_GET_CUR:
        // Limited twice: a wLength of 100 becomes 60 for the record and then 32 for the stored
        // data, so the copy stays inside both.
        resp->length = std::min(answer_length(ctrl), kExtensionSize);
        memcpy(resp->data, dev->extension_io_data, size_t(resp->length));
        return true;
    case UVC_GET_MIN:
    case UVC_GET_DEF: resp->length = 4; return true;
    case UVC_GET_MAX:
        resp->length = 4;
        memset(resp->data, 0xff, 4);
        return true;
    case UVC_GET_RES: answer_bytes(resp, 4, 1); return true;
    case UVC_GET_LEN: answer_bytes(resp, answer_length(ctrl), 4); return true;
    case UVC_GET_INFO: answer_bytes(resp, 1, 3); return true;
    default: return false;
    }
}

// Passes a request to its entity's handler and records the outcome for a host that asks afterwards
// why it failed. An unknown entity, or another selector on entity 0, counts as an invalid control.
void control_request(uvc_device* dev, const usb_ctrlrequest* ctrl, uint8_t req, uint8_t cs, uint8_t entity,
                     uvc_request_data* resp) {
    printf("req = %d cs = %d entity_id =%d len = %d \n", req, cs, entity, le16toh(ctrl->wLength) & 0xff);
    // The data stage carries neither selector nor entity, so control_data depends on these two
    // values from the latest setup request.
    g_cs = cs;
    g_entity_id = entity;
    bool supported = false;
    uint8_t code = kInvalidControl;
    switch (entity) {
    case 0:
        // This returns before the code is rewritten below; otherwise reading the error would
        // replace it.
        if (cs == UVC_VC_REQUEST_ERROR_CODE_CONTROL) {
            // The stored code answers, and stays as it was.
            answer_bytes(resp, dev->request_error_code.length, dev->request_error_code.data[0]);
            printf("control request (req %02x cs %02x)\n", req, cs);
            return;
        }
        break;
    case 1: supported = camera_terminal(ctrl, req, cs, resp, &code); break;
    case 2: supported = processing_unit(dev, ctrl, req, cs, resp, &code); break;
    case 6: supported = extension_unit(dev, ctrl, req, cs, resp, &code); break;
    default: break;
    }
    // Each request that gets here overwrites the code, so it describes the latest one and a
    // supported request resets it to kNoError.
    dev->request_error_code.length = 1;
    dev->request_error_code.data[0] = supported ? kNoError : code;
    if (!supported) {
        printf("unsupported: req=%02x, cs=%d, entity_id=%d, len=%d\n", req, cs, entity, le16toh(ctrl->wLength));
        // An unsupported request gets an empty answer; the reason waits in request_error_code.
        resp->length = 0;
    }
    printf("control request (req %02x cs %02x)\n", req, cs);
}

// ---- Data stages

const uvc_frame_info* nearest_frame(const uvc_streaming_control& want, const uvc_format_info** format_out,
                                    uint32_t* interval_out) {
    // Indices count from 1 and the host may send anything: 0 becomes 1 and 9 becomes 3, so the
    // table access below stays in range.
    int iformat = std::clamp<int>(want.bFormatIndex, 1, kFormats);
    const uvc_format_info& format = uvc_formats[iformat - 1];
    int iframe = std::clamp<int>(want.bFrameIndex, 1, frame_count(format));
    const uvc_frame_info* frame = &format.frames[iframe - 1];
    const uint32_t asked = le32toh(want.dwFrameInterval);
    uint32_t interval = 0;
    // Takes the first interval at least as long as the one asked for. In the MJPEG rows 450000
    // gives 500000, 0 gives 333333, and 5000000 runs to the end and gives 1333333. Every row has
    // an interval, so the result is never 0.
    for (const uint32_t* i = frame->intervals; *i; ++i) {
        interval = *i;   // the last (longest) when none is as long as the one asked for
        if (*i >= asked) break;
    }
    *format_out = &format;
    *interval_out = interval;
    return frame;
}

uint32_t max_frame_size(uvc_device* dev, uint32_t fcc, const uvc_frame_info* frame) {
    // Uncompressed frames have a fixed size: 1280 x 720 x 2 is 1843200 bytes. Compressed formats
    // report dev->imgsize instead.
    if (fcc == kFccYuyv) return frame->width * frame->height * 2;
    if (dev->imgsize == 0) printf("WARNING: MJPEG/h.264 requested and no image loaded.\n");
    return dev->imgsize;
}

// Gives the buffer size to request from the node: half as much again as imgsize for MJPEG, and the
// size of a raw NV12 frame for H.264, 3110400 bytes at 1920x1080.
uint32_t node_image_size(uvc_device* dev, uint32_t fcc, const uvc_frame_info* frame) {
    switch (fcc) {
    case kFccMjpeg: return dev->imgsize * 3 / 2;
    case kFccH264: return frame->width * frame->height * 3 / 2;
    default: return 0;   // the driver computes it
    }
}

// A commit while the frame exchange is inactive: the cameras' rate, the exchange for the
// committed size and the node's format. true when the stalling answer is to be sent.
bool apply_commit(uvc_device* dev, const uvc_format_info* format, const uvc_frame_info* frame, uint32_t interval) {
    // The interval is in 100 ns units, so 333333 gives 30 frames a second; the division cuts
    // fractions, and 1333333 gives 7. nearest_frame guarantees a divisor above 0.
    uvc_camera_controls_get().set_fps(static_cast<int>(10000000 / interval));
    dev->fcc = format->fcc;
    dev->width = frame->width;
    dev->height = frame->height;
    // Size and format are published before the exchange is set up, so that it is not built from
    // those of an earlier commit.
    uvc_set_user_resolution(static_cast<int>(frame->width), static_cast<int>(frame->height));
    uvc_set_user_fcc(format->fcc);
    // Without an exchange the node keeps its former format, and the host gets no answer to this
    // data stage.
    if (uvc_buffer_init() != 0) return false;

    struct v4l2_format fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = frame->width;
    fmt.fmt.pix.height = frame->height;
    fmt.fmt.pix.pixelformat = format->fcc;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.sizeimage = node_image_size(dev, format->fcc, frame);
    if (board_ioctl(dev->uvc_fd, VIDIOC_S_FMT, &fmt) < 0) {
        printf("UVC: Unable to set format %s (%d).\n", strerror(errno), errno);
        // The response still holds the stall length set in uvc_events_process, so true makes that
        // stall go out.
        return true;
    }
    // A format code holds its first character in the lowest byte, hence the shifts upward from bit
    // 0.
    const uint32_t f = format->fcc;
    printf("UVC: Setting format to: %c%c%c%c %ux%u\n", char(f & 0xff), char((f >> 8) & 0xff), char((f >> 16) & 0xff),
           char((f >> 24) & 0xff), frame->width, frame->height);
    return false;
}

// Replaces the host's wish by the nearest offered combination and stores it, so that the next
// GET_CUR shows what was really chosen. A commit also applies it.
bool streaming_data(uvc_device* dev, const uvc_request_data* data) {
    const bool commit = dev->control == UVC_VS_COMMIT_CONTROL;
    printf(commit ? "setting commit control, length = %d\n" : "setting probe control, length = %d\n", data->length);
    uvc_streaming_control want;
    memset(&want, 0, sizeof want);
    // A short payload leaves the remaining fields 0, which nearest_frame turns into the first
    // format, first frame or shortest interval.
    memcpy(&want, data->data, std::min<size_t>(size_t(data->length), sizeof want));
    const uvc_format_info* format;
    uint32_t interval;
    const uvc_frame_info* frame = nearest_frame(want, &format, &interval);
    const int iformat = static_cast<int>(format - uvc_formats);
    uvc_streaming_control* target = commit ? &dev->commit : &dev->probe;
    // Only the negotiated fields change; the others keep what uvc_fill_streaming_control wrote at
    // the start.
    target->bFormatIndex = uint8_t(iformat + 1);
    target->bFrameIndex = uint8_t(frame - format->frames + 1);
    target->dwFrameInterval = htole32(interval);
    target->dwMaxVideoFrameSize = htole32(max_frame_size(dev, format->fcc, frame));
    // While the exchange is active a commit only updates the stored record; cameras, exchange and
    // node keep their settings.
    if (commit && !uvc_buffer_process_state()) return apply_commit(dev, format, frame, interval);
    return false;
}

// The minimum is taken unsigned, before the cast, so 0xffffffff becomes 255 and not -1.
int clamp_to_camera(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 255)); }

// Copies the payload's bytes over the start of the field, as the host's value is kept.
template <class Field>
bool store(Field* field, const uvc_request_data* data, int limit) {
    // An oversized payload is refused whole, not cut. The limit must not exceed the field's size,
    // and the length is already known not to be negative.
    if (data->length > limit) return false;
    memcpy(field, data->data, size_t(data->length));
    return true;
}

// Keeps the host's value for later reads and passes it to the cameras only if it was stored. Gain,
// sharpness, gamma and automatic hue are kept without reaching a camera.
void processing_unit_data(uvc_device* dev, const uvc_request_data* data, uint32_t v) {
    const uvc_camera_controls& cam = uvc_camera_controls_get();
    const int value = clamp_to_camera(v);
    switch (g_cs) {
    case UVC_PU_BRIGHTNESS_CONTROL:
        if (store(&dev->brightness_val, data, 4)) cam.set_brightness(value);
        break;
    case UVC_PU_CONTRAST_CONTROL:
        if (store(&dev->contrast_val, data, 4)) cam.set_contrast(value);
        break;
    case UVC_PU_GAIN_CONTROL: store(&dev->gain_val, data, 4); break;
    case UVC_PU_POWER_LINE_FREQUENCY_CONTROL:
        if (store(&dev->power_line_frequency_val, data, 1)) cam.set_power_line_frequency(value);
        break;
    case UVC_PU_HUE_CONTROL:
        if (store(&dev->hue_val, data, 4)) cam.set_hue(value);
        break;
    case UVC_PU_SATURATION_CONTROL:
        if (store(&dev->saturation_val, data, 4)) cam.set_saturation(value);
        break;
    case UVC_PU_SHARPNESS_CONTROL: store(&dev->sharpness_val, data, 4); break;
    case UVC_PU_GAMMA_CONTROL: store(&dev->gamma_val, data, 4); break;
    // This uses the unclamped v: 127 / 51 gives 2, and from 204 upward the result stays 4.
    case UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL:
        // The recorder's white balance takes 0 (automatic) to 4.
        if (store(&dev->white_balance_temperature_val, data, 4))
            cam.set_white_balance(static_cast<int>(std::min<uint32_t>(v / 51, 4)));
        break;
    case UVC_PU_HUE_AUTO_CONTROL: store(&dev->hue_auto_val, data, 4); break;
    default: break;
    }
}

void control_data(uvc_device* dev, const uvc_request_data* data) {
    // Missing bytes stay 0 and the rest are read as little-endian, so a payload of 2c 01 gives
    // 300.
    uint8_t first[4] = {};
    memcpy(first, data->data, std::min<size_t>(size_t(data->length), sizeof first));
    const uint32_t v = uint32_t(first[0]) | uint32_t(first[1]) << 8 | uint32_t(first[2]) << 16 | uint32_t(first[3]) << 24;
    printf("setting unknown control, length = %d\n", data->length);
    printf("g_cs: %u, g_entity_id: %u\n", g_cs, g_entity_id);
    printf(" data = %d, length = %d  , current_cs = %d\n", static_cast<int>(v), data->length, g_cs);
    // Only the processing unit and the extension unit's selector 1 keep data; payloads for other
    // entities are just printed.
    if (g_entity_id == 2) {
        processing_unit_data(dev, data, v);
    } else if (g_entity_id == 6 && g_cs == 1 && store(&dev->extension_io_data, data, kExtensionSize)) {
        printf("extension ctrl 1 set cur data: 0x%02x\n", dev->extension_io_data[0]);
    }
    printf("Control Request data phase (cs %02x  data %d entity %02x)\n", g_cs, static_cast<int>(v), g_entity_id);
}

}  // namespace

// Fills a complete record for a table position counted from 0, with negative values counting from
// the end: -1 is format 2, H.264. A position outside the table leaves ctrl untouched.
void uvc_fill_streaming_control(uvc_device* dev, uvc_streaming_control* ctrl, int iframe, int iformat) {
    if (iformat < 0) iformat += kFormats;
    if (iformat < 0 || iformat >= kFormats) return;
    const uvc_format_info& format = uvc_formats[iformat];
    const int frames = frame_count(format);
    if (iframe < 0) iframe += frames;
    if (iframe < 0 || iframe >= frames) return;
    const uvc_frame_info& frame = format.frames[iframe];
    memset(ctrl, 0, sizeof *ctrl);
    // Bit 0 of the hint asks that the frame interval be kept while the other values are
    // negotiated.
    ctrl->bmHint = htole16(1);
    ctrl->bFormatIndex = uint8_t(iformat + 1);
    ctrl->bFrameIndex = uint8_t(iframe + 1);
    ctrl->dwFrameInterval = htole32(frame.intervals[0]);
    ctrl->dwMaxVideoFrameSize =
        htole32(format.fcc == kFccYuyv ? frame.width * frame.height * 2 : dev->imgsize);
    // Bulk transfers carry a whole frame as one payload. Otherwise it is the capacity of one
    // service interval: maxpkt 1024, mult 2 and burst 0 give (1024 + 2048) x 1 = 3072 bytes.
    ctrl->dwMaxPayloadTransferSize =
        htole32(dev->bulk ? ctrl->dwMaxVideoFrameSize : uint32_t((dev->maxpkt + dev->mult * dev->maxpkt) * (dev->burst + 1)));
    ctrl->bmFramingInfo = 3;
    ctrl->bPreferedVersion = 1;
    ctrl->bMaxVersion = 1;
}

void uvc_events_process_setup(uvc_device* dev, const usb_ctrlrequest* ctrl, uvc_request_data* resp) {
    // Forgets an earlier probe or commit, so only a streaming SET_CUR directly before a data stage
    // marks it as stream negotiation.
    dev->control = 0;
    const uint8_t type = ctrl->bRequestType;
    // Standard requests, and below them class requests not aimed at an interface, leave the
    // response untouched and so end in a stall.
    if ((type & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
        printf("standard request\n");
        return;
    }
    if ((type & USB_TYPE_MASK) != USB_TYPE_CLASS || (type & USB_RECIP_MASK) != USB_RECIP_INTERFACE) return;
    const uint16_t value = le16toh(ctrl->wValue), index = le16toh(ctrl->wIndex);
    // The selector is the high byte of wValue; wIndex holds the interface in its low byte and the
    // entity in its high byte. A wIndex of 0x0200 is thus entity 2, the processing unit, on
    // interface 0.
    const uint8_t cs = uint8_t(value >> 8), interface = uint8_t(index & 0xff), entity = uint8_t(index >> 8);
    if (interface == 1) streaming_request(dev, ctrl->bRequest, cs, resp);
    else if (interface == 0) control_request(dev, ctrl, ctrl->bRequest, cs, entity, resp);
}

bool uvc_events_process_data(uvc_device* dev, const uvc_request_data* data, uvc_request_data*) {
    // The copies in the handlers below take their size from this length, so it must be checked
    // before any of them runs.
    if (data->length < 0 || data->length > kMaxAnswer) {
        printf("UVC: data stage of length %d ignored\n", data->length);
        return false;
    }
    if (dev->control == UVC_VS_PROBE_CONTROL || dev->control == UVC_VS_COMMIT_CONTROL) return streaming_data(dev, data);
    control_data(dev, data);
    return false;
}

}  // namespace usb
