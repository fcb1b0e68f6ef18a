#pragma once
// The windowing kit's base types and macros, as the user interface code is written against
// them. This host build is an in-memory stand-in for the board's windowing kit (see host.h);
// message parameters and window data are as wide as a pointer, so a pointer never travels in
// a 32-bit field.

#include <cstddef>
#include <cstdint>

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef int BOOL;
typedef unsigned char BYTE;
typedef signed char SBYTE;
typedef unsigned short WORD;
typedef signed short SWORD;
typedef unsigned int UINT;
typedef long LONG;
// Window data, element attributes and timer ticks: pointer-wide on this host.
typedef unsigned long DWORD;
typedef uintptr_t WPARAM;
typedef uintptr_t LPARAM;

typedef uint8_t Uint8;
typedef int8_t Sint8;
typedef uint16_t Uint16;
typedef int16_t Sint16;
typedef uint32_t Uint32;
typedef int32_t Sint32;

// Handles are numbers the kit hands out once: a destroyed window's handle never comes back.
typedef uintptr_t GHANDLE;
typedef GHANDLE HWND;
typedef GHANDLE HDC;
typedef GHANDLE HMENU;
typedef GHANDLE HICON;
typedef GHANDLE HCURSOR;

// RGB565 pixel values on this kit's screen.
typedef Uint32 gal_pixel;

static_assert(sizeof(DWORD) == sizeof(void*), "window data must hold a pointer");
static_assert(sizeof(LPARAM) == sizeof(void*), "message parameters must hold a pointer");

#define HWND_NULL ((HWND)0)
#define HWND_DESKTOP ((HWND)0)     // the kit's own root window, served by the InitGUI thread
#define HWND_INVALID ((HWND)-1)
#define HDC_INVALID ((HDC)0)

#ifndef MAX_PATH
#define MAX_PATH 4095
#endif

// Results of the kit's calls that return an error code.
#define ERR_OK 0
#define ERR_INV_HWND (-2)
#define ERR_QUEUE_FULL (-3)
#define ERR_MSG_CANTPOST (-4)

#define LOBYTE(w) ((BYTE)(w))
#define HIBYTE(w) ((BYTE)(((WORD)(w) >> 8) & 0xFF))
#define LOWORD(l) ((WORD)((DWORD)(l) & 0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xFFFF))
#define LOSWORD(l) ((SWORD)LOWORD(l))
#define HISWORD(l) ((SWORD)HIWORD(l))
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#define MAKELONG(low, high) ((DWORD)(((WORD)(low)) | (((DWORD)((WORD)(high))) << 16)))

typedef struct _RECT {
    int left;
    int top;
    int right;    // exclusive
    int bottom;   // exclusive
} RECT;
typedef RECT* PRECT;

typedef struct _POINT {
    int x;
    int y;
} POINT;
typedef POINT* PPOINT;

typedef struct _SIZE {
    int cx;
    int cy;
} SIZE;
typedef SIZE* PSIZE;

#define RECTW(rc) ((rc).right - (rc).left)
#define RECTH(rc) ((rc).bottom - (rc).top)

// Rectangle helpers (right and bottom exclusive).
void SetRect(RECT* rc, int left, int top, int right, int bottom);
void SetRectEmpty(RECT* rc);
BOOL IsRectEmpty(const RECT* rc);
BOOL PtInRect(const RECT* rc, int x, int y);
// The intersection of a and b in out; FALSE (and out empty) when they do not meet.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
// The bounding rectangle of a and b; an empty one is ignored.
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
void OffsetRect(RECT* rc, int dx, int dy);
