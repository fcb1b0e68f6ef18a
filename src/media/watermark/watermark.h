#pragma once
// The OSD stamp of recorded frames and photos: a text line on the left and a logo on the
// right of the frame's top band, kept pre-rendered as palette indexes in two ION buffers
// that the H.264 encoder blends into each frame as OSD regions. Once a second the text is
// rendered into the buffer the encoder is not using and the two swap roles. Photos and
// thumbnails get the same areas copied into their NV12 pixels.
// Plain functions on a caller-owned record, without locks: one thread configures,
// initialises and releases a stamp; buffer_index is read and flipped atomically.

#include "camera/ion/video_ion_alloc.h"
#include "media/cvr_ffmpeg_shared.h"
#include "mpp/mpp_enc_cfg.h"

#include <cstdint>
#include <ctime>

enum watermark_logo_index : int {
    LOGO240P = 1,
    LOGO360P = 2,
    LOGO480P = 3,
    LOGO720P = 4,
    LOGO1080P = 5,
    LOGO1440P = 6,
    LOGO4K = 7,
};

enum watermark_format : int {
    VIDEO_MARK = 1,
    LICENSE_PLATE_MARK = 2,
};

// Areas of a stamp (bits of watermark_info::type).
constexpr int WATERMARK_TIME = 0x1;
constexpr int WATERMARK_LOGO = 0x10;
constexpr int WATERMARK_MODEL = 0x100;
constexpr int WATERMARK_SPEED = 0x1000;
constexpr int WATERMARK_LICENSE = 0x10000;

struct watermark_rect {
    uint32_t x, y;            // top-left in frame pixels
    uint32_t w, h;            // size the content is rendered at
    uint32_t width, height;   // size of the area in the buffer, multiples of 16
};

struct watermark_coord_info {
    watermark_rect time_bmp;
    watermark_rect logo_bmp;
    watermark_rect model_bmp;
    watermark_rect speed_bmp;
    watermark_rect license_bmp;
};

struct osd_data_offset_info {
    uint32_t time_data_offset;
    uint32_t logo_data_offset;
    uint32_t model_data_offset;
    uint32_t speed_data_offset;
    uint32_t license_data_offset;
};

struct watermark_color_info {
    uint32_t set_image_transparent;   // 1: the logo's key colour is transparent
    uint16_t image_transparent_color; // RGB565 key of the logos
    uint16_t text_color;              // RGB565 of glyph pixels
    uint16_t text_transparent_color;
};

struct watermark_info {
    int type;                    // areas in use; 0 = no stamp
    uint32_t logo_index;         // watermark_logo_index of the frame-size tier
    uint32_t buffer_index;       // 0 or 1: the buffer the encoder and the copy read
    uint32_t osd_num_region;
    osd_data_offset_info osd_data_offset;
    watermark_coord_info coord_info;
    watermark_color_info color_info;
    video_ion watermark_data[2];
    DataBuffer_t data_buffer[2];
    MppEncOSDData mpp_osd_data[2];
};

// Chooses the geometry for the frame width and stores it (type time and logo). 0, or -1
// below 320 pixels or when an area crosses the frame.
int watermark_config(int video_width, int video_height, watermark_info* watermark);
int watermark_set_parameters(int video_width, int video_height, watermark_logo_index logo_index,
                             int type, watermark_coord_info coord_info, watermark_info* watermark);
// Allocates both buffers, builds the OSD records, renders time and logo; a failure leaves
// the record cleared (no stamp).
void watermark_init(watermark_info* watermark);
void watermark_deinit(watermark_info* watermark);
// Renders src_len glyph codes into the area dst (rows dst_rect.width apart) stretched to
// dst_rect.w x dst_rect.h. 0, or -1 with the area untouched.
int watermark_update_rect_bmp(const uint32_t* src, uint32_t src_len, watermark_rect dst_rect,
                              uint8_t* dst, watermark_color_info color_info);
// Renders codes into the time area of the buffer not in use and, only when that worked,
// makes it the current one. 0 or -1.
int watermark_update_time(watermark_info* watermark, const uint32_t* codes, uint32_t len);
void watermark_update_osd_num_region(watermark_format mark, int onoff, watermark_info* watermark);
void watermark_refresh(int video_width, int video_height, watermark_info* watermark);
// Copies the current buffer's areas into an NV12 frame of dst_w x dst_h.
void watermark_draw_on_nv12(watermark_info* watermark, uint8_t* dst_buf, int dst_w, int dst_h);
void watermark_get_show_time(uint32_t* show_time, struct tm* time_now, uint32_t len);

uint32_t watermark_get_buffer_index(const watermark_info* watermark);
void watermark_set_buffer_index(watermark_info* watermark, uint32_t index);
// The palette entry nearest to (r, g, b); the first of equal distances.
int find_color(uint8_t r, uint8_t g, uint8_t b);
