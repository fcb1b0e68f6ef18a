#pragma once
// Drawing: device contexts over a window or a memory surface, bitmaps (plain, colour-keyed and
// with a whole-bitmap alpha), lines, boxes, text in bitmap device fonts or the TrueType system
// font, and the DrawText formats. Every drawing call works in RGB565 pixel values. A DC is used
// by one thread at a time; drawing into a window DC reaches the screen at ReleaseDC/EndPaint.

#include "minigui/common.h"

// ---- colours ---------------------------------------------------------------------------------
// The 17 system colours, mapped to pixel values when the screen starts.
enum {
    SYSCOLOR_transparent = 0, SYSCOLOR_darkblue, SYSCOLOR_darkgreen, SYSCOLOR_darkcyan,
    SYSCOLOR_darkred, SYSCOLOR_darkmagenta, SYSCOLOR_darkyellow, SYSCOLOR_darkgray,
    SYSCOLOR_lightgray, SYSCOLOR_blue, SYSCOLOR_green, SYSCOLOR_cyan, SYSCOLOR_red,
    SYSCOLOR_magenta, SYSCOLOR_yellow, SYSCOLOR_lightwhite, SYSCOLOR_black, SYSCOLOR_COUNT
};
extern gal_pixel SysPixelIndex[SYSCOLOR_COUNT];
#define PIXEL_transparent SysPixelIndex[SYSCOLOR_transparent]
#define PIXEL_darkblue SysPixelIndex[SYSCOLOR_darkblue]
#define PIXEL_darkgreen SysPixelIndex[SYSCOLOR_darkgreen]
#define PIXEL_darkcyan SysPixelIndex[SYSCOLOR_darkcyan]
#define PIXEL_darkred SysPixelIndex[SYSCOLOR_darkred]
#define PIXEL_darkmagenta SysPixelIndex[SYSCOLOR_darkmagenta]
#define PIXEL_darkyellow SysPixelIndex[SYSCOLOR_darkyellow]
#define PIXEL_darkgray SysPixelIndex[SYSCOLOR_darkgray]
#define PIXEL_lightgray SysPixelIndex[SYSCOLOR_lightgray]
#define PIXEL_blue SysPixelIndex[SYSCOLOR_blue]
#define PIXEL_green SysPixelIndex[SYSCOLOR_green]
#define PIXEL_cyan SysPixelIndex[SYSCOLOR_cyan]
#define PIXEL_red SysPixelIndex[SYSCOLOR_red]
#define PIXEL_magenta SysPixelIndex[SYSCOLOR_magenta]
#define PIXEL_yellow SysPixelIndex[SYSCOLOR_yellow]
#define PIXEL_lightwhite SysPixelIndex[SYSCOLOR_lightwhite]
#define PIXEL_black SysPixelIndex[SYSCOLOR_black]

gal_pixel RGB2Pixel(HDC hdc, Uint8 r, Uint8 g, Uint8 b);
void Pixel2RGB(HDC hdc, gal_pixel pixel, Uint8* r, Uint8* g, Uint8* b);

// ---- bitmaps ---------------------------------------------------------------------------------
#define BMP_TYPE_NORMAL 0x00
#define BMP_TYPE_ALPHACHANNEL 0x04   // bmAlpha applies to every pixel
#define BMP_TYPE_COLORKEY 0x10       // pixels equal to bmColorKey are not drawn

// A bitmap in the screen's format (16 bits, RGB565). Callers may change bmType, bmColorKey and
// bmAlpha of a registered bitmap; the pixels belong to whoever loaded it.
typedef struct _BITMAP {
    BYTE bmType;
    BYTE bmBitsPerPixel;
    BYTE bmBytesPerPixel;
    BYTE bmAlpha;
    gal_pixel bmColorKey;
    Uint32 bmWidth;
    Uint32 bmHeight;
    Uint32 bmPitch;
    Uint8* bmBits;
} BITMAP;
typedef BITMAP* PBITMAP;

// Loads a BMP file (a device path, under the sandbox root) into bmp. 0, or -1 for a file that
// is missing or not a BMP this kit reads (uncompressed 1/4/8/16/24/32 bits, bit fields).
int LoadBitmapFromFile(HDC hdc, PBITMAP bmp, const char* file_name);
void UnloadBitmap(PBITMAP bmp);

// ---- device contexts -------------------------------------------------------------------------
HDC GetClientDC(HWND hwnd);
HDC GetDC(HWND hwnd);
void ReleaseDC(HDC hdc);
// The window's own drawing surface (not released by the caller).
HDC GetSecondaryDC(HWND hwnd);

// A memory DC of the size of hdc's surface (a window DC: the window's client size).
HDC CreateCompatibleDC(HDC hdc);
HDC CreateCompatibleDCEx(HDC hdc, int width, int height);
void DeleteMemDC(HDC hdc);
#define DeleteCompatibleDC(hdc) DeleteMemDC(hdc)

#define MEMDC_FLAG_NONE 0x00000000
#define MEMDC_FLAG_SRCCOLORKEY 0x00001000
#define MEMDC_FLAG_SRCALPHA 0x00010000
// How a memory DC's pixels are blended when it is the source of BitBlt.
BOOL SetMemDCAlpha(HDC mem_dc, DWORD flags, Uint8 alpha);
BOOL SetMemDCColorKey(HDC mem_dc, DWORD flags, gal_pixel color_key);

// Copies (sw x sh at sx, sy; the whole source when sw or sh is 0 or less) to dx, dy.
void BitBlt(HDC src, int sx, int sy, int sw, int sh, HDC dst, int dx, int dy, DWORD rop);

// ---- attributes ------------------------------------------------------------------------------
#define BM_OPAQUE 0
#define BM_TRANSPARENT 1

gal_pixel SetPenColor(HDC hdc, gal_pixel color);
gal_pixel GetPenColor(HDC hdc);
gal_pixel SetBrushColor(HDC hdc, gal_pixel color);
gal_pixel GetBrushColor(HDC hdc);
gal_pixel SetTextColor(HDC hdc, gal_pixel color);
gal_pixel GetTextColor(HDC hdc);
gal_pixel SetBkColor(HDC hdc, gal_pixel color);
gal_pixel GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
// Further drawing is limited to rc (DC coordinates) within the DC's own bounds.
void SelectClipRect(HDC hdc, const RECT* rc);

// ---- drawing ---------------------------------------------------------------------------------
void SetPixel(HDC hdc, int x, int y, gal_pixel color);
gal_pixel GetPixel(HDC hdc, int x, int y);
void FillBox(HDC hdc, int x, int y, int w, int h);               // brush colour
void Rectangle(HDC hdc, int x0, int y0, int x1, int y1);          // pen colour, corners included
void MoveTo(HDC hdc, int x, int y);
void LineTo(HDC hdc, int x, int y);                               // pen colour, 1 pixel wide
void LineEx(HDC hdc, int x0, int y0, int x1, int y1);

// The bitmap in the box (x, y, w, h): its own size when w and h are 0, else scaled to them.
BOOL FillBoxWithBitmap(HDC hdc, int x, int y, int w, int h, const BITMAP* bmp);
// The bitmap scaled to bw x bh (its own size when 0), shifted by (xo, yo), in the box (x, y, w, h):
// with xo, yo = 0, bmHeight / 2 a box of half the bitmap's height shows its lower half.
BOOL FillBoxWithBitmapPart(HDC hdc, int x, int y, int w, int h, int bw, int bh,
                           const BITMAP* bmp, int xo, int yo);
// The part (bx, by, bw, bh) of the bitmap scaled into the box (x, y, w, h).
BOOL FillBitmapPartInBox(HDC hdc, int x, int y, int w, int h, const BITMAP* bmp,
                         int bx, int by, int bw, int bh);

// ---- fonts -----------------------------------------------------------------------------------
#define LEN_FONT_NAME 15
#define LEN_DEVFONT_NAME 79

#define FONT_WEIGHT_REGULAR 'r'
#define FONT_WEIGHT_BOLD 'b'
#define FONT_SLANT_ROMAN 'r'
#define FONT_SLANT_ITALIC 'i'
#define FONT_FLIP_NIL 'n'
#define FONT_OTHER_NIL 'n'
#define FONT_OTHER_AUTOSCALE 'c'
#define FONT_UNDERLINE_NONE 'n'
#define FONT_STRUCKOUT_NONE 'n'

typedef struct _DEVFONT DEVFONT;   // a device font; its name is DEVFONT_Name()

// A logical font: what SelectFont takes. The family is readable by the caller.
typedef struct _LOGFONT {
    char type[LEN_FONT_NAME + 1];      // "bmp", "ttf"
    char family[LEN_FONT_NAME + 1];
    char charset[LEN_FONT_NAME + 1];
    char style[8];                     // the six style letters
    int size;
    int rotation;
    DEVFONT* sbc_devfont;              // the device font that draws it (null: the system font)
} LOGFONT;
typedef LOGFONT* PLOGFONT;

// A font whose glyphs are cells of a bitmap strip: glyph i (character start_mchar[0] + i) is
// the glyph_width wide column at x = i * glyph_width, as high as the bitmap. The strip's pixels
// and its colour key or alpha (as set on the bitmap before this call) are copied. The name is
// "bmp-<family>-<style>-<width>-<height>-<charset>". Null for a bad bitmap or count.
DEVFONT* CreateBMPDevFont(const char* dev_font_name, const BITMAP* glyph_bmp,
                          const char* start_mchar, int nr_glyphs, int glyph_width);
// Adds a further strip (characters start_mchar[0] onwards). FALSE when it does not fit.
BOOL AddGlyphsToBMPFont(DEVFONT* dev_font, const BITMAP* glyph_bmp, const char* start_mchar,
                        int nr_glyphs, int glyph_width);
void DestroyBMPFont(DEVFONT* dev_font);
const char* DEVFONT_Name(const DEVFONT* dev_font);

// A logical font. Type "bmp" takes the bitmap device font of that family (exact, case
// insensitive); any other type, or a family without a device font, draws with the system font
// at the given size. Null only for a bad argument.
PLOGFONT CreateLogFont(const char* type, const char* family, const char* charset, char weight,
                       char slant, char flip, char other, char underline, char struckout,
                       int size, int rotation);
// "type-family-style-width-size-charset", the same as CreateLogFont.
PLOGFONT CreateLogFontByName(const char* font_name);
void DestroyLogFont(PLOGFONT log_font);
PLOGFONT GetSystemFont(int id);
#define SYSLOGFONT_DEFAULT 0

PLOGFONT SelectFont(HDC hdc, PLOGFONT log_font);   // returns the previous font
PLOGFONT GetCurFont(HDC hdc);
int GetFontHeight(HDC hdc);

// ---- text ------------------------------------------------------------------------------------
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400

// Draws n bytes of text (all of it when n < 0) in rc by format; returns the text's height.
// Vertical centring and bottom alignment apply to single-line text. With DT_CALCRECT only rc
// is set to the text's extent.
int DrawText(HDC hdc, const char* text, int n, RECT* rc, UINT format);
int TextOut(HDC hdc, int x, int y, const char* text);
int TextOutLen(HDC hdc, int x, int y, const char* text, int len);
int GetTextExtent(HDC hdc, const char* text, int len, SIZE* size);
