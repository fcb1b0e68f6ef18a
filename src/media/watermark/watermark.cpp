/*
 * Draws the time line and the logo as palette indexes, one byte per pixel, into two equally laid
 * out buffers, and describes their areas to the encoder as overlay regions. watermark_config picks
 * a size tier and hands its rectangles to watermark_set_parameters, which resets the structure;
 * watermark_init must follow to allocate, lay out and paint the buffers. After that
 * watermark_update_time paints the buffer not in use and flips the shared index, while
 * watermark_draw_on_nv12 copies the current buffer into a raw frame. watermark_deinit releases
 * both buffers.
 */
#include "media/watermark/watermark.h"

#include "framework/parameter/parameter.h"
#include "media/watermark/load_resources.h"
#include "media/watermark/watermark_bitmap.h"
#include "media/watermark/watermark_palette.h"
#include "media/watermark/watermark_text.h"
#include "media/watermark/wmk_glyph.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Compared with the raw 16-bit logo pixel, before any conversion; a match becomes transparent.
constexpr uint16_t kLogoKey = 0x0800;
constexpr uint16_t kTextColour = 0xFFFF;
constexpr uint16_t kTextBoxColour = 0xAD55;
// A text line is at most 127 glyphs; anything far beyond that is a caller's fault.
constexpr uint32_t kMaxGlyphs = 1024;

// In each rectangle w x h is the size drawn and width x height the area reserved for it, a
// multiple of 16 both ways because regions are given in units of 16 pixels. The 1280 tier draws
// 900 x 24 of text into a 912 x 32 area.
struct Tier {
    int min_width;
    watermark_logo_index logo_index;
    watermark_rect time;      // w, h, width, height
    watermark_rect logo;
    watermark_rect license;
    uint32_t margin;
    uint32_t logo_right;      // the logo's x is (W - logo_right) rounded down to 16
};

// Rectangles hold {x, y, w, h, width, height}; positions are set by set_xy_coord.
const Tier kTiers[] = {
    {3840, LOGO4K, {0, 0, 2400, 64, 2400, 64}, {0, 0, 288, 96, 288, 96}, {0, 0, 320, 248, 320, 256}, 32, 352},
    {2560, LOGO1440P, {0, 0, 1800, 48, 1808, 48}, {0, 0, 192, 64, 192, 64}, {0, 0, 240, 186, 240, 192}, 32, 224},
    {1920, LOGO1080P, {0, 0, 1200, 32, 1200, 32}, {0, 0, 144, 48, 144, 48}, {0, 0, 160, 124, 160, 128}, 32, 176},
    {1280, LOGO720P, {0, 0, 900, 24, 912, 32}, {0, 0, 96, 32, 96, 32}, {0, 0, 120, 93, 128, 96}, 32, 128},
    {640, LOGO480P, {0, 0, 600, 16, 608, 16}, {0, 0, 72, 24, 80, 32}, {0, 0, 80, 62, 80, 64}, 16, 88},
    {480, LOGO360P, {0, 0, 600, 16, 608, 16}, {0, 0, 48, 16, 48, 16}, {0, 0, 80, 62, 80, 64}, 16, 64},
    {320, LOGO240P, {0, 0, 600, 16, 608, 16}, {0, 0, 48, 16, 48, 16}, {0, 0, 80, 62, 80, 64}, 16, 64},
};

// The table runs from wide to narrow, so the first hit is the largest tier that fits: 1919 gets
// the 1280 tier. Widths below 320 get null. A new tier must keep this order.
const Tier* tier_of_width(int width) {
    for (const Tier& t : kTiers)
        if (width >= t.min_width) return &t;
    return nullptr;
}

const Tier* tier_of_index(uint32_t logo_index) {
    for (const Tier& t : kTiers)
        if (uint32_t(t.logo_index) == logo_index) return &t;
    return nullptr;
}

// Sets only the positions, and needs the logo and licence sizes to be filled in already. For width
// 1920 the time x is 274 + 14 = 288 and the logo x is 1920 - 176 = 1744; the licence area lies
// under the logo with the same right edge, at x 1744 + 144 - 160 = 1728 and y 32 + 48 = 80.
void set_xy_coord(int width, const Tier& tier, watermark_coord_info& c) {
    const uint32_t w = uint32_t(width);
    c.time_bmp.x = w / 7 + w / 129;
    c.time_bmp.y = tier.margin;
    c.logo_bmp.x = (w - tier.logo_right) & ~15u;
    c.logo_bmp.y = tier.margin;
    c.license_bmp.x = c.logo_bmp.x + c.logo_bmp.width - c.license_bmp.width;
    c.license_bmp.y = c.logo_bmp.y + c.logo_bmp.height;
}

// One byte per pixel over the reserved area, not over the smaller drawn size.
uint32_t area_bytes(const watermark_rect& r) { return r.width * r.height; }

// Null while the buffer is not allocated, so callers have to test the result before writing.
uint8_t* area_of(watermark_info* wm, int buffer, uint32_t offset) {
    uint8_t* base = static_cast<uint8_t*>(wm->watermark_data[buffer].buffer);
    return base ? base + offset : nullptr;
}

// The bitmap slot a tier draws. The 4K tier has no slot of its own and uses the largest
// logo; nothing ever reads past the table.
int logo_slot(uint32_t logo_index) {
    return int(std::min<uint32_t>(logo_index, kWatermarkBitmapCount - 1));
}

// Draws one 8 x 16 glyph at column index * 8; glyph 3 starts 48 bytes into each row. Bit 0 of a
// glyph row is its leftmost pixel. An unknown code returns -1, which makes glyph_to_bitmap give up
// the whole line.
int one_glyph_to_bitmap(bitmap& bmp, uint32_t index, uint32_t code, uint16_t colour) {
    if (code >= uint32_t(kWmkGlyphCount)) {
        std::printf("%s: input number error %d\n", "one_glyph_to_bitmap", int(code));
        return -1;
    }
    for (int r = 0; r < 16; ++r) {
        uint8_t* row = bmp.bmBits + size_t(r) * bmp.bmPitch + size_t(index) * 8 * 2;
        for (int c = 0; c < 8; ++c) {
            // The background is the complement of the text colour, so the two can never be equal
            // and get_rect_bmp_data can tell them apart: 0xFFFF text gets a 0x0000 background.
            const uint16_t p = (wmk_glyph[code][r] >> c) & 1 ? colour : uint16_t(~colour);
            row[2 * c] = uint8_t(p);
            row[2 * c + 1] = uint8_t(p >> 8);
        }
    }
    return 0;
}

// Frees the pixels on every way out of a function. Pass it by reference, since a copy would free
// the same pixels twice, and call Allocate once per object, since a second call would lose the
// first block.
struct OwnedBitmap {
    bitmap bmp = {};
    ~OwnedBitmap() { std::free(bmp.bmBits); }
    bool Allocate(uint32_t w, uint32_t h) {
        uint32_t pitch = 0;
        const uint32_t size = get_box_size(2, 16, w, h, &pitch);
        if (size == 0) return false;
        bmp.bmBits = static_cast<uint8_t*>(std::calloc(1, size));
        if (!bmp.bmBits) return false;
        bmp.bmBitsPerPixel = 16;
        bmp.bmBytesPerPixel = 2;
        bmp.bmWidth = w;
        bmp.bmHeight = h;
        // Rows must be addressed through this pitch and not through width * 2, because
        // get_box_size decides the row length.
        bmp.bmPitch = pitch;
        return true;
    }
};

int glyph_to_bitmap(OwnedBitmap& out, const uint32_t* src, uint32_t n, uint16_t colour) {
    // The line is rendered at the font's own size, so 19 codes make a 152 x 16 bitmap; fitting it
    // to the area comes later.
    if (!out.Allocate(8 * n, 16)) {
        std::printf("%s: calloc error\n", "glyph_to_bitmap");
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (one_glyph_to_bitmap(out.bmp, i, src[i], colour) != 0) return -1;
    return 0;
}

// Turns the 16-bit rendering into palette indexes with two outcomes, text or box. Rows are
// rect.width apart in dst while only bmWidth pixels are written, so with 900 of 912 columns the
// last 12 keep what the buffer held.
int get_rect_bmp_data(const bitmap& bmp, uint8_t* dst, const watermark_rect& rect,
                      uint16_t text_colour) {
    if (!dst) {
        std::printf("%s error, dst buf is NULL\n", "get_rect_bmp_data");
        return -1;
    }
    // Splits the 5-6-5 colour into 8-bit channels, so 0xFFFF is looked up as 248, 252, 248. One
    // lookup before the loops avoids a palette search for each pixel.
    const int text = find_color(uint8_t((text_colour >> 8) & 0xF8), uint8_t((text_colour >> 3) & 0xFC),
                                uint8_t((text_colour << 3) & 0xF8));
    for (uint32_t y = 0; y < bmp.bmHeight; ++y) {
        const uint8_t* row = bmp.bmBits + size_t(y) * bmp.bmPitch;
        uint8_t* out = dst + size_t(y) * rect.width;
        for (uint32_t x = 0; x < bmp.bmWidth; ++x) {
            const uint16_t p = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
            out[x] = p == text_colour ? uint8_t(text) : kPaletteTextBox;
        }
    }
    return 0;
}

void get_time_data(uint8_t* dst, const watermark_rect& rect, const watermark_color_info& colour) {
    uint32_t codes[128] = {};
    const uint32_t n = genWatermarkString(codes);
    // The result is not used: when the line cannot be drawn, the area keeps its former content.
    watermark_update_rect_bmp(codes, n, rect, dst, colour);
}

void get_logo_data(uint8_t* dst, const watermark_rect& rect, uint32_t logo_index,
                   const watermark_color_info& colour) {
    if (!dst) {
        std::printf("%s error, dst buf is NULL\n", "get_logo_data");
        return;
    }
    const bitmap& bmp = watermark_bmap[logo_slot(logo_index)];
    if (!bmp.bmBits || bmp.bmBytesPerPixel != 2) {
        std::printf("%s: watermark_bmap is NULL, bmpIndex = %d\n", "get_logo_data", int(logo_index));
        return;
    }
    // A logo larger than its area is cropped, and a smaller one leaves the rest of the area
    // unchanged.
    const uint32_t w = std::min(bmp.bmWidth, rect.width), h = std::min(bmp.bmHeight, rect.height);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint16_t p = uint16_t(get_pixel_in_bitmap(&bmp, int(x), int(y), nullptr));
            uint8_t index;
            // The key is tested on the raw pixel first, because after find_color a key pixel would
            // be just another nearest colour.
            if (colour.set_image_transparent && p == colour.image_transparent_color) {
                index = kPaletteTransparent;
            } else {
                rgb_t c;
                const pixel_t px = p;
                pixel_to_rgbas(&px, &c, 1);
                index = uint8_t(find_color(c.r, c.g, c.b));
            }
            dst[size_t(y) * rect.width + x] = index;
        }
    }
}

// Paints both buffers, since watermark_update_time later redraws only the time area of one; a logo
// present in one buffer would blink with each flip. The text colour must already be in color_info.
void time_logo_data_init(watermark_info* wm) {
    const watermark_coord_info& c = wm->coord_info;
    if (wm->type & WATERMARK_TIME)
        for (int i = 0; i < 2; ++i)
            get_time_data(area_of(wm, i, wm->osd_data_offset.time_data_offset), c.time_bmp,
                          wm->color_info);
    if (wm->type & WATERMARK_LOGO) {
        // Must be set before the calls below, which receive color_info and take the transparency
        // key from it.
        wm->color_info.set_image_transparent = 1;
        wm->color_info.image_transparent_color = kLogoKey;
        for (int i = 0; i < 2; ++i)
            get_logo_data(area_of(wm, i, wm->osd_data_offset.logo_data_offset), c.logo_bmp,
                          wm->logo_index, wm->color_info);
    }
}

// Converts pixels to units of 16 and drops the remainder, so x 1744 becomes 109. The offset stays
// in bytes from the start of the buffer. When the table is full the region is left out without a
// message.
void append_region(MppEncOSDData& osd, const watermark_rect& r, uint32_t offset) {
    if (osd.num_region >= MPP_ENC_OSD_MAX_NUM) return;
    osd.region[osd.num_region++] = MppEncOSDRegion{1, 0, r.x / 16, r.y / 16, r.width / 16,
                                                   r.height / 16, offset};
}

// Appends to the existing region lists, so callers set num_region to 0 first or the regions would
// be listed twice. The descriptors hold pointers into wm itself (data_buffer and the ion handle),
// so the structure must not be moved or copied while they are in use.
void mpp_osd_data_init(watermark_info* wm) {
    const watermark_coord_info& c = wm->coord_info;
    const osd_data_offset_info& o = wm->osd_data_offset;
    for (int i = 0; i < 2; ++i) {
        video_ion& ion = wm->watermark_data[i];
        wm->data_buffer[i] = DataBuffer_t{static_cast<uint8_t*>(ion.buffer), ion.fd, &ion.handle,
                                          ion.size};
        MppEncOSDData& osd = wm->mpp_osd_data[i];
        osd.buf = &wm->data_buffer[i];
        if (wm->type & WATERMARK_TIME) append_region(osd, c.time_bmp, o.time_data_offset);
        if (wm->type & WATERMARK_LOGO) append_region(osd, c.logo_bmp, o.logo_data_offset);
        if (wm->type & WATERMARK_MODEL) append_region(osd, c.model_bmp, o.model_data_offset);
        if (wm->type & WATERMARK_SPEED) append_region(osd, c.speed_bmp, o.speed_data_offset);
        if (wm->type & WATERMARK_LICENSE) append_region(osd, c.license_bmp, o.license_data_offset);
    }
    // The licence region, when the stamp has one, is listed last and shown only while the
    // licence-plate flag is set; without one every listed region stays.
    wm->osd_num_region = wm->mpp_osd_data[0].num_region;
    if ((wm->type & WATERMARK_LICENSE) && parameter_get_licence_plate_flag() == 0 &&
        wm->osd_num_region > 0)
        wm->osd_num_region--;
}

void fill_area(watermark_info* wm, uint32_t offset, const watermark_rect& r, uint8_t value) {
    for (int i = 0; i < 2; ++i)
        if (uint8_t* a = area_of(wm, i, offset)) std::memset(a, value, area_bytes(r));
}

void draw_on_nv12(uint8_t* dst, int dst_w, int dst_h, const uint8_t* src, int src_w, int src_h,
                  int x, int y) {
    // The whole stamp is refused, not clipped, when its box leaves the frame or touches the right
    // or bottom edge.
    if (x < 0 || y < 0 || x + src_w >= dst_w || y + src_h >= dst_h) {
        std::printf("%s error input number or position.\n", "draw_on_nv12");
        return;
    }
    uint8_t* chroma = dst + size_t(dst_w) * dst_h;
    for (int j = 0; j < src_h; ++j) {
        for (int i = 0; i < src_w; ++i) {
            const uint32_t e = yuv444_palette_table[src[size_t(j) * src_w + i]];
            // The top byte of a palette entry is its opacity; anything but 0xFF leaves the picture
            // pixel as it was.
            if ((e >> 24) != 0xFF) continue;
            dst[size_t(y + j) * dst_w + x + i] = uint8_t(e);
            if ((i & 1) == 0 && (j & 1) == 0) {
                // One chroma pair serves 2 x 2 pixels, hence the test for even i and j. With dst_w
                // 1920, x 288, y 32, i 4 and j 2 this gives 30720 + 1920 + 292 = 32932, which is
                // chroma row 17, byte 292.
                const size_t off = size_t(y) * dst_w / 2 + size_t(j) * dst_w / 2 + size_t(x) + i;
                chroma[off] = uint8_t(e >> 8);
                chroma[off + 1] = uint8_t(e >> 16);
            }
        }
    }
}
}  // namespace

// Searches the palette for the smallest squared distance over the three channels. An entry holds
// red in bits 8 to 15, green in 16 to 23 and blue in 24 to 31, so 0x10203040 is red 0x30, green
// 0x20, blue 0x10. On a tie the lower index wins, and an exact match ends the search.
int find_color(uint8_t r, uint8_t g, uint8_t b) {
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < 256; ++i) {
        const uint32_t e = rgb888_palette_table[i];
        const long dr = long((e >> 8) & 0xFF) - r, dg = long((e >> 16) & 0xFF) - g,
                   db = long(e >> 24) - b;
        const long d = dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) {
            best = i;
            best_d = d;
            if (d == 0) break;
        }
    }
    return best;
}

// The acquire load pairs with the release store in watermark_set_buffer_index: a reader that sees
// the new index also sees the pixels written before the flip.
uint32_t watermark_get_buffer_index(const watermark_info* wm) {
    return __atomic_load_n(&wm->buffer_index, __ATOMIC_ACQUIRE);
}

void watermark_set_buffer_index(watermark_info* wm, uint32_t index) {
    // The mask keeps the index at 0 or 1, the two entries of watermark_data.
    __atomic_store_n(&wm->buffer_index, index & 1, __ATOMIC_RELEASE);
}

int watermark_set_parameters(int video_width, int video_height, watermark_logo_index logo_index,
                             int type, watermark_coord_info coord_info, watermark_info* wm) {
    if (!wm) return -1;
    // Clears any buffer pointers as well, so a structure that was initialised must go through
    // watermark_deinit first. After an error below, type stays 0, which makes watermark_init and
    // watermark_draw_on_nv12 return at once.
    std::memset(wm, 0, sizeof(*wm));
    for (video_ion& ion : wm->watermark_data) {
        // Zero is a valid descriptor number, so -1 marks the client and fd as not open.
        ion.client = -1;
        ion.fd = -1;
    }
    if (type < 1) {
        std::printf("%s: please set type, type = %d\n", "watermark_set_parameters", type);
        return -1;
    }
    struct Check {
        const watermark_rect* rect;
        const char* name;
    };
    const Check checks[] = {{&coord_info.time_bmp, "time"},
                            {&coord_info.logo_bmp, "logo"},
                            {&coord_info.model_bmp, "model"},
                            {&coord_info.speed_bmp, "speed"},
                            {&coord_info.license_bmp, "license"}};
    for (const Check& c : checks) {
        // The 64-bit sum cannot wrap for a huge x or width. All five rectangles are checked,
        // whatever type selects; a zeroed one passes. A box may end exactly on the frame edge
        // here, while draw_on_nv12 refuses that.
        if (int64_t(c.rect->x) + c.rect->width > video_width ||
            int64_t(c.rect->y) + c.rect->height > video_height) {
            std::printf("%s: %s coordinate cross-border\n", "watermark_set_parameters", c.name);
            return -1;
        }
    }
    wm->type = type;
    wm->logo_index = uint32_t(logo_index);
    // Rectangles that type does not select stay zero, so they take no bytes in the buffer layout.
    if (type & WATERMARK_TIME) wm->coord_info.time_bmp = coord_info.time_bmp;
    if (type & WATERMARK_LOGO) wm->coord_info.logo_bmp = coord_info.logo_bmp;
    if (type & WATERMARK_MODEL) wm->coord_info.model_bmp = coord_info.model_bmp;
    if (type & WATERMARK_SPEED) wm->coord_info.speed_bmp = coord_info.speed_bmp;
    if (type & WATERMARK_LICENSE) wm->coord_info.license_bmp = coord_info.license_bmp;
    return 0;
}

// Selects time and logo only: the licence rectangle is still checked against the frame but is not
// stored. Widths below the smallest tier return -1 and leave wm untouched.
int watermark_config(int video_width, int video_height, watermark_info* wm) {
    std::printf("###video_width = %d video_height = %d\n", video_width, video_height);
    const Tier* tier = tier_of_width(video_width);
    if (!tier || !wm) return -1;
    watermark_coord_info coord = {};
    coord.time_bmp = tier->time;
    coord.logo_bmp = tier->logo;
    coord.license_bmp = tier->license;
    set_xy_coord(video_width, *tier, coord);
    return watermark_set_parameters(video_width, video_height, tier->logo_index,
                                    WATERMARK_TIME | WATERMARK_LOGO, coord, wm);
}

void watermark_init(watermark_info* wm) {
    if (!wm || wm->type < 1) return;
    const watermark_coord_info& c = wm->coord_info;
    osd_data_offset_info& o = wm->osd_data_offset;
    // The areas lie back to back. In the 1920 tier time takes 1200 * 32 = 38400 bytes, so the logo
    // starts there; it adds 144 * 48 = 6912, and the empty model and speed areas leave the licence
    // offset at 45312.
    o.time_data_offset = 0;
    o.logo_data_offset = o.time_data_offset + area_bytes(c.time_bmp);
    o.model_data_offset = o.logo_data_offset + area_bytes(c.logo_bmp);
    o.speed_data_offset = o.model_data_offset + area_bytes(c.model_bmp);
    o.license_data_offset = o.speed_data_offset + area_bytes(c.speed_bmp);
    const uint32_t total = o.license_data_offset + area_bytes(c.license_bmp);
    for (int i = 0; i < 2; ++i) {
        video_ion& ion = wm->watermark_data[i];
        // The total is passed as a 16-row block, 45312 as 2832 x 16. The division loses nothing as
        // long as the area sizes are multiples of 16.
        if (video_ion_alloc_rational(&ion, int(total / 16), 16, 1, 1) != 0) {
            std::printf("%s alloc watermark_data err, no memory!\n", "watermark_init");
            // The buffer that did come is released too, so that nothing leaks.
            for (video_ion& other : wm->watermark_data) video_ion_free(&other);
            std::memset(wm, 0, sizeof(*wm));
            return;
        }
        // Drawing does not cover all of each area, so the uncovered parts must start out
        // transparent.
        std::memset(ion.buffer, kPaletteTransparent, ion.size);
    }
    for (MppEncOSDData& osd : wm->mpp_osd_data) osd.num_region = 0;
    mpp_osd_data_init(wm);
    // Both colours must be set before time_logo_data_init, which hands color_info to the text
    // drawing.
    wm->color_info.text_color = kTextColour;
    wm->color_info.text_transparent_color = kTextBoxColour;
    time_logo_data_init(wm);
    // With the mark switched off, the areas just painted are made transparent again; the regions
    // stay listed.
    if (parameter_get_video_mark() == 0) watermark_update_osd_num_region(VIDEO_MARK, 0, wm);
}

void watermark_deinit(watermark_info* wm) {
    if (!wm) {
        std::printf("%s: error, watermark is NULL\n", "watermark_deinit");
        return;
    }
    for (video_ion& ion : wm->watermark_data) {
        if (ion.buffer) video_ion_free(&ion);
        // The null pointer makes a second call harmless and stops watermark_draw_on_nv12 from
        // reading released memory.
        ion.buffer = nullptr;
    }
}

// Renders the codes at font size, stretches the result to w x h when the sizes differ, and then
// writes palette indexes into dst. dst must hold width x height bytes. Every check and allocation
// comes before the first write, so a -1 leaves dst as it was.
int watermark_update_rect_bmp(const uint32_t* src, uint32_t src_len, watermark_rect dst_rect,
                              uint8_t* dst, watermark_color_info color_info) {
    if (src_len == 0 || !src || src_len > kMaxGlyphs) {
        std::printf("%s: update src len = %d, error\n", "watermark_update_rect_bmp", int(src_len));
        return -1;
    }
    // The rendering is written w x h into rows width apart: it must lie inside its area.
    if (dst_rect.w == 0 || dst_rect.h == 0 || dst_rect.w > dst_rect.width ||
        dst_rect.h > dst_rect.height) {
        std::printf("%s: update src len = %d, error\n", "watermark_update_rect_bmp", int(src_len));
        return -1;
    }
    OwnedBitmap glyphs;
    if (glyph_to_bitmap(glyphs, src, src_len, color_info.text_color) != 0) {
        std::printf("%s: String2Bmp error\n", "watermark_update_rect_bmp");
        return -1;
    }
    const bitmap* out = &glyphs.bmp;
    OwnedBitmap scaled;
    // A line of 75 glyphs is 600 x 16 and fits the 640 tier as it is; 19 glyphs are 152 x 16 and
    // have to be scaled.
    if (glyphs.bmp.bmWidth != dst_rect.w || glyphs.bmp.bmHeight != dst_rect.h) {
        uint32_t pitch = 0;
        const uint32_t size = get_box_size(2, 16, dst_rect.w, dst_rect.h, &pitch);
        if (size == 0) {
            std::printf("%s: get_box_size error, imagesize: %d\n", "watermark_update_rect_bmp",
                        int(size));
            return -1;
        }
        if (!scaled.Allocate(dst_rect.w, dst_rect.h)) {
            std::printf("%s: calloc error\n", "watermark_update_rect_bmp");
            return -1;
        }
        scale_bitmap(&scaled.bmp, &glyphs.bmp);
        out = &scaled.bmp;
    }
    // Only pixels exactly equal to the text colour count as text, so the scaling must keep colours
    // unmixed; a blended edge pixel would turn into box.
    return get_rect_bmp_data(*out, dst, dst_rect, color_info.text_color);
}

int watermark_update_time(watermark_info* wm, const uint32_t* codes, uint32_t len) {
    if (!wm || !(wm->type & WATERMARK_TIME)) return -1;
    // The exclusive or swaps 0 and 1. Two callers at the same time would choose the same back
    // buffer, so updates must not overlap.
    const uint32_t back = watermark_get_buffer_index(wm) ^ 1;
    uint8_t* area = area_of(wm, int(back), wm->osd_data_offset.time_data_offset);
    if (!area) return -1;
    // A line that cannot be drawn leaves the current buffer in use: flipping would show the
    // back buffer's line, a second older, as if time went backwards.
    if (watermark_update_rect_bmp(codes, len, wm->coord_info.time_bmp, area, wm->color_info) != 0)
        return -1;
    // The flip comes last, so readers do not switch to a line that is still being drawn.
    watermark_set_buffer_index(wm, back);
    return 0;
}

// The two marks work differently. VIDEO_MARK repaints the time and logo pixels and keeps the
// region count, while LICENSE_PLATE_MARK leaves the pixels alone and moves the count by one, which
// shows or hides the last listed region. The count moves on each call, so call it once per change:
// two calls with onoff 0 take 3 regions down to 1.
void watermark_update_osd_num_region(watermark_format mark, int onoff, watermark_info* wm) {
    if (!wm) {
        std::printf("%s: error, watermark is NULL\n", "watermark_update_osd_num_region");
        return;
    }
    uint32_t count = 0;
    switch (mark) {
        case VIDEO_MARK:
            if (onoff) {
                time_logo_data_init(wm);
            } else {
                fill_area(wm, wm->osd_data_offset.time_data_offset, wm->coord_info.time_bmp,
                          kPaletteTransparent);
                fill_area(wm, wm->osd_data_offset.logo_data_offset, wm->coord_info.logo_bmp,
                          kPaletteTransparent);
            }
            count = wm->osd_num_region;
            break;
        case LICENSE_PLATE_MARK:
            if (onoff)
                wm->osd_num_region++;
            else if (wm->osd_num_region > 0)
                wm->osd_num_region--;
            count = wm->osd_num_region;
            break;
        default: count = 0; break;
    }
    // Limits the published count to the size of the region table; osd_num_region itself is not
    // changed.
    count = std::min<uint32_t>(count, MPP_ENC_OSD_MAX_NUM);
    for (MppEncOSDData& osd : wm->mpp_osd_data) osd.num_region = count;
}

// Repaints in place for a new frame width. The tier comes from the stored logo index and not from
// the width, so area sizes, offsets and buffers stay valid and only positions move.
void watermark_refresh(int video_width, int video_height, watermark_info* wm) {
    (void)video_height;
    if (!wm) return;
    const Tier* tier = tier_of_index(wm->logo_index);
    if (!tier) return;
    for (video_ion& ion : wm->watermark_data)
        if (ion.buffer) std::memset(ion.buffer, kPaletteTransparent, ion.size);
    // mpp_osd_data_init appends, so the lists have to be empty before it runs.
    for (MppEncOSDData& osd : wm->mpp_osd_data) osd.num_region = 0;
    set_xy_coord(video_width, *tier, wm->coord_info);
    mpp_osd_data_init(wm);
    time_logo_data_init(wm);
}

void watermark_draw_on_nv12(watermark_info* wm, uint8_t* dst_buf, int dst_w, int dst_h) {
    if (!wm || !dst_buf || wm->type < 1) return;
    const bool mark = parameter_get_video_mark() != 0;
    const bool license = parameter_get_licence_plate_flag() != 0;
    // The index is read once, so all areas of this frame come from the same buffer even if a flip
    // happens meanwhile.
    const int current = int(watermark_get_buffer_index(wm));
    const uint8_t* base = static_cast<const uint8_t*>(wm->watermark_data[current].buffer);
    if (!base) return;
    const watermark_coord_info& c = wm->coord_info;
    const osd_data_offset_info& o = wm->osd_data_offset;
    auto copy = [&](const watermark_rect& r, uint32_t offset) {
        draw_on_nv12(dst_buf, dst_w, dst_h, base + offset, int(r.width), int(r.height), int(r.x),
                     int(r.y));
    };
    // Both switches are read on each call, so a changed setting takes effect with the next frame
    // drawn.
    if (mark) {
        if (wm->type & WATERMARK_TIME) copy(c.time_bmp, o.time_data_offset);
        if (wm->type & WATERMARK_LOGO) copy(c.logo_bmp, o.logo_data_offset);
    }
    if (license && (wm->type & WATERMARK_LICENSE)) copy(c.license_bmp, o.license_data_offset);
}

// Writes 19 glyph codes, and len counts elements, not bytes; a shorter buffer is left untouched.
// Digits use their own value as code, and 10, 11 and 12 are the separators between the fields.
void watermark_get_show_time(uint32_t* show_time, struct tm* time_now, uint32_t len) {
    if (len < 19) {
        std::printf("%s: the length of the time-buffer is too small\n", "watermark_get_show_time");
        return;
    }
    const int year = time_now->tm_year + 1900;
    // tm_year counts from 1900 and tm_mon from 0: tm_year 124 gives 2, 0, 2, 4 and tm_mon 2 gives
    // 0, 3. Each field is split into tens and units, so its leading zero is kept.
    const int fields[] = {year / 1000 % 10, year / 100 % 10, year / 10 % 10, year % 10, 10,
                          (time_now->tm_mon + 1) / 10, (time_now->tm_mon + 1) % 10, 10,
                          time_now->tm_mday / 10, time_now->tm_mday % 10, 12,
                          time_now->tm_hour / 10, time_now->tm_hour % 10, 11,
                          time_now->tm_min / 10, time_now->tm_min % 10, 11,
                          time_now->tm_sec / 10, time_now->tm_sec % 10};
    for (int i = 0; i < 19; ++i) show_time[i] = uint32_t(fields[i]);
}
