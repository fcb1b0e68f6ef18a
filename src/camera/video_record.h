#pragma once
// The camera list's records: one Video per opened camera, with the hal record of its HAL
// device, paths and processing units, its recorder, live-stream encoders, watermarks and
// photo state. A Video is created zero-filled (new Video()) by the camera list and freed by
// the camera's own thread; units keep a plain Video* and never own it. The list, its lock
// and the camera threads live in the camera-list module; what is declared here is what
// every unit and camera needs of a record.

#include "camhal/CamHwItf.h"
#include "camhal/cam_types.h"
#include "framework/parameter/parameter.h"
#include "ion/video_ion.h"
#include "media/encode_handler/encode_handler.h"   // the camera kinds VIDEO_TYPE_ISP, _CIF, _USB
#include "media/watermark/watermark.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

class ScaleEncodeTSHandler;
class PhonePreviewEncoder;
class IonCameraBufferAllocator;
class StreamPUBase;
struct vpu_encode;
struct vpu_decode;

// Processing units, each written with the graph that attaches it.
class YUYV_NV12_Stream;
class NV12_Display;
class MJPG_NV12;
class NV12_Encode;
class H264_Encode;
class NV12_MJPG;
class NV12_TS;
class NV12_MIRROR;
class NV12_FLIP;
class MP_RGA;
class NV12_3DNR;
class TRANSPARENT;
class NV12_ADAS;

// USB stream kinds (Video::usb_type); 0 for the ISP and CIF cameras.
enum {
    USB_TYPE_YUYV = 0,
    USB_TYPE_MJPEG = 1,
    USB_TYPE_H264 = 2,
};

// Recording status bits (Video::encode_status).
enum {
    RECORD_STATUS_FILE = 1,          // the recorder writes files
    RECORD_STATUS_TS = 2,            // the live-stream transfer runs
    RECORD_STATUS_USER_MOTION = 8,   // a user motion detector is attached to the recorder
};

// The camera's HAL objects and processing units. Members are released in reverse order of
// declaration (sp_adas first, dev last), so units go before the paths that feed them and
// the paths before their device. mjpg_photo, mp_dsp, nv12_raw, nv12_iep, nv12_uvc, mp_dvs
// and dnr_uvc name unit kinds this system does not have; they stay empty.
struct hal {
    std::shared_ptr<CamHwItf> dev;
    std::shared_ptr<CamHwItf::PathBase> mpath;
    std::shared_ptr<CamHwItf::PathBase> spath;
    std::shared_ptr<YUYV_NV12_Stream> yuyv_nv12;
    std::shared_ptr<NV12_Display> nv12_disp;
    std::shared_ptr<StreamPUBase> mjpg_photo;
    std::shared_ptr<MJPG_NV12> mjpg_nv12;
    std::shared_ptr<NV12_Encode> nv12_enc;
    std::shared_ptr<H264_Encode> h264_enc;
    std::shared_ptr<IonCameraBufferAllocator> bufAlloc;
    std::shared_ptr<StreamPUBase> mp_dsp;
    std::shared_ptr<NV12_MJPG> nv12_mjpg;
    std::shared_ptr<StreamPUBase> nv12_raw;
    std::shared_ptr<StreamPUBase> nv12_iep;
    std::shared_ptr<NV12_TS> nv12_ts;
    std::shared_ptr<StreamPUBase> nv12_uvc;
    std::shared_ptr<NV12_MIRROR> nv12_mirr;
    std::shared_ptr<NV12_FLIP> nv12_flip;
    std::shared_ptr<MP_RGA> mp_rga;
    std::shared_ptr<NV12_MJPG> rga_mjpg;
    std::shared_ptr<NV12_Encode> rga_enc;
    std::shared_ptr<NV12_3DNR> mp_3dnr;
    std::shared_ptr<StreamPUBase> mp_dvs;
    std::shared_ptr<TRANSPARENT> dsp_trans;
    std::shared_ptr<NV12_Display> dnr_disp;
    std::shared_ptr<NV12_Encode> dnr_enc;
    std::shared_ptr<NV12_MJPG> dnr_mjpg;
    std::shared_ptr<StreamPUBase> dnr_uvc;
    std::shared_ptr<NV12_Display> sp_disp;
    std::shared_ptr<NV12_Display> mp_disp;
    std::shared_ptr<NV12_ADAS> sp_adas;
};

enum photo_state {
    PHOTO_ENABLE = 0,    // armed: the photo unit takes frames
    PHOTO_BEGIN = 1,     // all frames of the shot taken
    PHOTO_END = 2,       // idle
    PHOTO_DISABLE = 3,   // the save thread is to end
};

// A camera's photo state; its functions come with the photo module.
struct video_photo {
    std::atomic<photo_state> state{PHOTO_END};
    video_ion rga_photo = VIDEO_ION_INIT;       // the scaled photo, photo size, NV12
    video_ion rga_photo_ext = VIDEO_ION_INIT;   // not used
    vpu_encode* encode = nullptr;               // one JPEG encoder per shot of a burst
    vpu_encode* encode_ext = nullptr;           // not used
    pthread_t pid{};                            // the save thread
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    int rga_fd = -1;
    unsigned int num = 0;        // shots of the current burst encoded so far
    unsigned int user_num = 0;   // shots asked for, 1 to max_num
    unsigned int max_num = 0;    // encoders available, at most 255
    watermark_info watermark{};
    int width = 0;
    int height = 0;
    unsigned int cnt = 0;        // frames taken for the current shot
    unsigned int encode_num = 0; // encoders in the array
    bool ready = false;          // under mutex: the shot's pictures are encoded and not yet saved
    bool save_thread = false;    // the save thread runs (pid is valid)
};

// The MJPEG decoder of a USB MJPEG camera; decoding is 1 while a frame is decoded.
struct video_jpeg_dec {
    vpu_decode* decode = nullptr;
    std::atomic<bool> decoding{false};
};

// One opened camera, fields in the camera list's order. Flags that units and the camera
// thread poll from other threads are atomic; pthread_run is written under record_mutex.
struct Video {
    char businfo[32] = {};
    int width = 0;
    int height = 0;
    struct hal* hal = nullptr;   // owned
    Video* pre = nullptr;
    Video* next = nullptr;
    int type = 0;
    int usb_type = 0;
    int cif_type = 0;            // not used
    pthread_t record_id{};
    int deviceid = 0;
    std::atomic<int> pthread_run{0};
    std::atomic<char> save_en{0};   // frame units read it while the camera thread clears it
    std::atomic<bool> mp4_encoding{false};
    pthread_mutex_t record_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t record_cond = PTHREAD_COND_INITIALIZER;
    frm_info_t frmFmt{};
    frm_info_t spfrmFmt{};
    std::atomic<bool> valid{false};
    uint32_t encode_status = 0;
    EncodeHandler* encode_handler = nullptr;     // owned
    watermark_info watermark{};
    ScaleEncodeTSHandler* ts_handler = nullptr;  // owned
    PhonePreviewEncoder* prv_handler = nullptr;   // owned; ISP and CIF cameras only
    bool cachemode = false;      // not used
    int fps_total = 0;
    int fps_last = 0;
    int fps = 0;
    bool video_save = false;     // not used
    bool front = false;
    bool high_temp = false;
    int fps_n = 0;               // the rate is fps_d / fps_n
    int fps_d = 0;
    video_photo photo;
    video_jpeg_dec jpeg_dec;
    ::video_param video_param[2] = {};   // the resolutions the camera offers
    int disp_position = 0;       // the preview position, -1 when not shown
    int output_width = 0;
    int output_height = 0;
    void* uvc_enc = nullptr;     // not used
    bool path[6] = {};
    void* dvs_data = nullptr;    // not used
    bool out_exist = false;
    bool out_state = false;
    std::atomic<bool> adas_init_ok{false};
};

// Under record_mutex: pthread_run = 0, and wakes the camera thread.
void video_record_signal(Video* video);

// The noise level read from the card; 0 at start. Printed by the debug overlay.
extern std::atomic<unsigned int> user_noise;

// ---- Recording mode and the camera's format, rate and settings.

// Record mode (true, at start) or photo mode; set only while the cameras are closed.
extern std::atomic<bool> is_record_mode;
// The colour space asked of the cameras: HAL_COLORSPACE_SMPTE170M in record mode (at start),
// HAL_COLORSPACE_JPEG in photo mode.
extern std::atomic<HAL_COLORSPACE> color_space;

// Record mode (non-zero) or photo mode: the colour space and the frame buffer's YUV range
// (0 for record mode, 3 for photo mode) follow it.
void video_record_set_record_mode(int mode);
int video_record_get_record_mode();

// Applies the stored picture settings to a newly opened camera; 0 or -1.
int video_init_setting(Video* video);
// The sensor's rate through the HAL: denominator / numerator frames per second (29 and 27
// are asked as 59/2 and 55/2). fps_n and fps_d are stored only when the HAL took it. 0, or
// the HAL's result (-1 without a device).
int video_set_fps(Video* video, int numerator, int denominator);
// Negotiates frmFmt with the camera's device: the granted format goes into frmFmt, width,
// height and fps_d, and a USB camera's usb_type follows it (YUYV, MJPEG, H.264; another
// format leaves it). 0, or -1 when the device refused the trial (nothing changes then).
int video_try_format(Video* video, frm_info_s& frmFmt);

// ---- Recording control pieces the camera sources and the photo path use.

// Of the nodes of one USB device only the H.264 one records: clears save_en of the others.
void video_h264_save(Video* video);
// 1 when a camera of the list has an H.264 stream.
int video_record_h264_have_added();
// The camera's shot has ended (photo.state = PHOTO_END).
void video_record_takephoto_end(Video* video);
// A recording or photo file name in path (ch is not used); see sdkif_video_record_getfilename.
void video_record_getfilename(char* str, unsigned int size, const char* path, int ch, const char* filetype);
