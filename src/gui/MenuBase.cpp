/*
 * Gives the pages their common base: window creation, message dispatch, skinned buttons with
 * option glyphs, and the registration of images. RunPage creates a page's window with the page
 * object attached to the template, and PageProc turns window messages into calls of the page's
 * virtual methods. A button keeps its state in window attributes: the skin's name, the glyph codes
 * and the option word that UpdateParams advances and the painting reads. The common image names
 * live in one static table that is filled on first use and later overwritten with full paths.
 */
#include "gui/MenuBase.h"

#include "framework/helper/Debug.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysParam.h"
#include "gui/engines/rkfb.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/device/Sound.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/MenuBase";
constexpr const char* kLanguageFolder = "ko";
constexpr size_t kImageNameSize = 128;

const char* const kCommonImages[kCommonImageCount] = {
    "common/bg2others.bmp", "common/bg2end.bmp",   "common/bg3end.bmp",    "common/bg3others.bmp",
    "common/bg4end.bmp",    "common/bg4others.bmp", "common/bg5one.bmp",    "common/bg5two.bmp",
    "common/bg5three.bmp",  "common/bg5four.bmp",   "common/bg5five.bmp",   "common/cross.bmp",
    "common/menu.bmp",      "common/exit.bmp",      "common/save.bmp",      "menu/live.bmp",
    "menu/camera.bmp",      "menu/sound.bmp",       "menu/memory.bmp",      "menu/system.bmp",
    "menu/player.bmp",      "menu/adas.bmp",        "menu/info.bmp",
};

// The names as the pages read them: the table's names, full paths once registered.
char g_CommonImagePaths[kCommonImageCount][kImageNameSize];
// Once set, the plain names are not copied again, so the full paths written by
// RegisterCommonImages survive later calls of getCommImageName.
bool g_CommonImagePathsSet = false;

void FillCommonImageNames() {
    if (g_CommonImagePathsSet) return;
    for (int i = 0; i < kCommonImageCount; ++i)
        snprintf(g_CommonImagePaths[i], kImageNameSize, "%s", kCommonImages[i]);
    g_CommonImagePathsSet = true;
}

// Label and value rectangles of each glyph layout, in the button's client area.
struct ItemRects {
    RECT label;
    RECT value;
};
// Indexed directly by ITEMPOS, so the rows must keep the order of that enum.
constexpr ItemRects kItemRects[] = {
    {{40, 5, 200, 111}, {40, 120, 200, 232}},    // ITEMPOS_2ITEM
    {{0, 5, 160, 91}, {0, 111, 160, 222}},       // ITEMPOS_3ITEM
    {{0, 5, 120, 116}, {0, 121, 120, 232}},      // ITEMPOS_4ITEM
    {{39, 59, 229, 164}, {39, 235, 229, 340}},   // ITEMPOS_SENITEM
    {{20, 26, 140, 119}, {0, 111, 160, 222}},    // ITEMPOS_SYSITEM
};

// Looks the bitmap up by the name's key at each paint instead of keeping a pointer to it. Null
// means that the button has no skin name or that the lookup found nothing.
const BITMAP* SkinOf(HWND hWnd) {
    const char* name = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BUTTONSKIN));
    if (!name || !*name) return nullptr;
    return static_cast<const BITMAP*>(GetResource(Str2Key(name)));
}

void DrawGlyph(HDC hdc, int glyph, RECT rc) {
    char text[2] = {static_cast<char>(glyph), '\0'};
    DrawText(hdc, text, 1, &rc, kDtFormatCentred);
}

// The cameraisp glyph strips put the label of a few values lower in the strip.
int LabelForValue(PLOGFONT font, int label, int value) {
    // Other fonts keep the label as it is. In a cameraisp font a value of 'I' moves the label 'C'
    // back two places to 'A'.
    if (!font || strcmp(font->family, "cameraisp") != 0) return label;
    if (value == 'I') return label - 2;
    if (value == 'J') return label - 1;
    if (value == 'H') return label - 3;
    return label;
}

void DrawOptionGlyphs(HWND hWnd, HDC hdc, PLOGFONT font, ITEMPOS pos) {
    long glyphs = static_cast<long>(GetWindowElementAttr(hWnd, ATTR_OPTION_GLYPHS));
    if (glyphs <= 0 || pos < ITEMPOS_2ITEM || pos > ITEMPOS_SYSITEM) return;
    int label = static_cast<int>(glyphs & 0xFF);
    DWORD option = GetWindowElementAttr(hWnd, ATTR_OPTION_VALUE);
    // Adding the whole option word is harmless, because the mask removes its count byte. With
    // glyphs 0x4241 and option 0x0302 the label is 'A' and the value is 0x42 + 2 = 0x44, 'D'.
    int value = static_cast<int>((((glyphs >> 8) & 0xFF) + option) & 0xFF);
    const ItemRects& rc = kItemRects[pos];
    if (pos == ITEMPOS_2ITEM) label = LabelForValue(font, label, value);
    DrawGlyph(hdc, label, rc.label);
    // These two labels stand alone in this layout, so no value is drawn under them.
    if (pos == ITEMPOS_SYSITEM && (label == 'A' || label == 'B')) return;
    DrawGlyph(hdc, value, rc.value);
}
}  // namespace

std::atomic<unsigned long> CMenuBase::m_bkColor{0};
std::atomic<HWND> CMenuBase::m_hDesktop{HWND_INVALID};
std::atomic<HWND> CMenuBase::m_hActive{HWND_INVALID};
WNDPROC CMenuBase::oldButtonProc = nullptr;

BOOL CMenuBase::OnInitDialog(HWND) { return TRUE; }
BOOL CMenuBase::OnCommand(HWND, WPARAM, LPARAM) { return TRUE; }

int CMenuBase::DlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_COMMAND:
        OnCommand(hWnd, wParam, lParam);
        break;
    case MSG_INITDIALOG:
        OnInitDialog(hWnd);
        break;
    case MSG_CLOSE:
        EndDialog(hWnd, IDCANCEL);
        return 0;
    default:
        break;
    }
    return DefaultDialogProc(hWnd, message, wParam, lParam);
}

void CMenuBase::GetParms(HWND) {}
void CMenuBase::SetParms(HWND) {}

// A negative manual steps to the next value, any other sets the index. Either way an index past
// the end becomes 0: option 0x0302 has three values and stands at 2, so a step gives 3, which
// wraps to 0 and stores 0x0300. The new index is returned; repainting is left to the caller.
int CMenuBase::UpdateParams(HWND hWnd, int id, int manual) {
    HWND control = GetDlgItem(hWnd, id);
    DWORD option = GetWindowElementAttr(control, ATTR_OPTION_VALUE);
    int count = static_cast<int>((option >> 8) & 0xFF);
    int index = manual < 0 ? static_cast<int>((option + 1) & 0xFF) : (manual & 0xFF);
    if (index >= count) index = 0;
    SetWindowElementAttr(control, ATTR_OPTION_VALUE, static_cast<DWORD>(((count << 8) | index) & 0xFFFF));
    return index;
}

int CMenuBase::RegisterImages() { return 0; }
void CMenuBase::UnRegisterImages() {}

// Tries every name even after a failure, so that a single missing image does not cost the page the
// others. Returns 0 for full success and -1 otherwise, unlike RegisterImagesInOrder.
int CMenuBase::RegisterImageList(const char* path, const char* const* names, int count) {
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (!RegisterResFromFile(HDC_INVALID, names[i])) {
            DBG_ERROR(path, "can't register %s", names[i]);
            ++failed;
        }
    }
    return failed ? -1 : 0;
}

void CMenuBase::UnregisterImageList(const char* const* names, int count) {
    for (int i = 0; i < count; ++i) UnregisterRes(names[i]);
}

// Stops at the first failure and returns 0, or 1 when all are registered. The images before the
// failed one stay registered.
int CMenuBase::RegisterImagesInOrder(const char* path, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (!RegisterResFromFile(HDC_INVALID, names[i])) {
            DBG_ERROR(path, "can't register %s\n", names[i]);
            return 0;
        }
    }
    return 1;
}

void CMenuBase::SetName(const char* name) {
    if (name) m_myName = name;
}

CTRLDATA DialogControl(const char* cls, DWORD style, int x, int y, int w, int h, int id, const char* caption) {
    // Value initialisation leaves the fields not set below at zero. The class name and caption are
    // kept as pointers, so their text must outlive the control data.
    CTRLDATA c{};
    c.class_name = cls;
    c.dwStyle = style;
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = h;
    c.id = id;
    c.caption = caption;
    return c;
}

const char* CMenuBase::GetLanguageStr() {
    SysNandParam* nand = getNandConfig();
    // Any other stored language is replaced and saved, so this getter can write the configuration.
    // Once the value is right, further calls write nothing.
    if (nand->language != LANGUAGE_KO) {
        nand->language = LANGUAGE_KO;
        saveNandConfig();
    }
    return kLanguageFolder;
}

bool CMenuBase::IsPushed(HWND button) {
    // The button state carries other bits beside the pose, so it is masked before the comparison.
    return (SendMessage(button, BM_GETSTATE, 0, 0) & BST_POSE_MASK) == BST_PUSHED;
}

// The skin holds two pictures of equal height, the normal one above the pushed one. For a bitmap
// 200 high, half is 100 and a pushed button is drawn from row 100 down.
void CMenuBase::PaintSkin(HWND hWnd) {
    HDC hdc = BeginPaint(hWnd);
    if (const BITMAP* skin = SkinOf(hWnd)) {
        int half = static_cast<int>(skin->bmHeight / 2);
        FillBoxWithBitmapPart(hdc, 0, 0, static_cast<int>(skin->bmWidth), half, 0, 0, skin, 0,
                              IsPushed(hWnd) ? half : 0);
    }
    EndPaint(hWnd, hdc);
}

void CMenuBase::OnPaintButton(HWND hWnd, PLOGFONT font, ITEMPOS pos) {
    HDC hdc = BeginPaint(hWnd);
    const BITMAP* skin = SkinOf(hWnd);
    if (!skin) {
        EndPaint(hWnd, hdc);
        return;
    }
    // Skin and glyphs are put together in memory and copied to the screen in one step, so the
    // button does not flicker between them.
    HDC mem = CreateCompatibleDC(hdc);
    int half = static_cast<int>(skin->bmHeight / 2);
    FillBoxWithBitmapPart(mem, 0, 0, static_cast<int>(skin->bmWidth), half, 0, 0, skin, 0,
                          IsPushed(hWnd) ? half : 0);
    // Without this the background box of each glyph would cover the skin.
    SetBkMode(mem, BM_TRANSPARENT);
    if (font) SelectFont(mem, font);
    DrawOptionGlyphs(hWnd, mem, font, pos);
    RECT client;
    GetClientRect(hWnd, &client);
    BitBlt(mem, 0, 0, RECTW(client), RECTH(client), hdc, 0, 0, 0);
    DeleteMemDC(mem);
    EndPaint(hWnd, hdc);
}

void CMenuBase::SkinButton(HWND button, const char* image, WNDPROC proc) {
    WNDPROC old = SetWindowCallbackProc(button, proc);
    // A button skinned twice with the same procedure returns that procedure as its old one;
    // storing it would make SkinButtonProc call itself without end. The first original found
    // serves all buttons.
    if (!oldButtonProc && old != proc) oldButtonProc = old;
    // The attribute stores the pointer and not the text, so the image name must live as long as
    // the button.
    SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(image));
    SetWindowElementAttr(button, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(image));
}

int CMenuBase::SkinButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_PAINT) {
        PaintSkin(hWnd);
        return 0;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}

HWND CMenuBase::RunPage(PDLGTEMPLATE tmpl, WNDPROC proc, int parent) {
    tmpl->dwAddData = reinterpret_cast<DWORD>(this);
    m_hWnd = CreateMainWindowIndirectParamEx(tmpl, GetDesktopHandle(), proc, 0, nullptr, nullptr,
                                             nullptr, nullptr);
    if (m_hWnd == HWND_INVALID) {
        DBG_INFO(kPath, "create dialog error");
        return m_hWnd;
    }
    // PageProc reads this when the window is shown, to learn which page it replaces.
    SetWindowAdditionalData2(m_hWnd, static_cast<DWORD>(parent));
    return m_hWnd;
}

int CMenuBase::PageProc(CMenuBase* page, HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    // Messages can arrive for a window that has no page attached, and these get the default
    // handling.
    if (!page) return DefaultDialogProc(hWnd, message, wParam, lParam);
    switch (message) {
    case MSG_CREATE:
        return page->OnCreatePage(hWnd);
    case MSG_INITDIALOG:
        page->OnInitDialog(hWnd);
        break;
    case MSG_SHOWWINDOW: {
        // The page that replaces another deletes it once it is shown, after the other's
        // handler has returned.
        int parent = static_cast<int>(GetWindowAdditionalData2(hWnd));
        // A parent of 0 means that no page is being replaced.
        if (parent) SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, static_cast<LPARAM>(parent));
        break;
    }
    case MSG_COMMAND:
        // The window takes no input while the handler runs, so a second tap cannot start another
        // command in the middle of the first.
        EnableWindow(hWnd, FALSE);
        page->OnCommand(hWnd, static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
        EnableWindow(hWnd, TRUE);
        return 0;
    case MSG_CLOSE:
        page->ClosePage(hWnd);
        return 0;
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        page->OnPaint(hWnd, hdc);
        EndPaint(hWnd, hdc);
        return 0;
    }
    case MSG_ERASEBKGND:
        // Returning here skips the default erase for a page that paints its whole area itself,
        // which would otherwise flash.
        if (!page->ErasesBackground()) return 0;
        break;
    default:
        break;
    }
    return DefaultDialogProc(hWnd, message, wParam, lParam);
}

BOOL CMenuBase::OnCommand(HWND, int, int nc) {
    // A notification code other than 0 is not a click: it makes no sound and returns FALSE.
    if (nc != 0) return FALSE;
    CSound::get()->Click();
    return TRUE;
}

void CMenuBase::ClosePage(HWND) {
    // The lParam names the menu page as the one to close, and the 0 in wParam leaves out the
    // return to the live view.
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG);
}

void SetColorKey(int enable, unsigned long rgb565) {
    struct color_key key;
    // Each colour field is moved to the top of its byte with the low bits left at zero. The key
    // 0xF81F gives red 0xF8, green 0 and blue 0xF8.
    key.red = static_cast<unsigned>((rgb565 >> 8) & 0xF8);
    key.green = static_cast<unsigned>((rgb565 >> 3) & 0xFC);
    key.blue = static_cast<unsigned>((rgb565 << 3) & 0xFF);
    key.enable = static_cast<unsigned char>(enable ? 1 : 0);
    if (rkfb_set_color_key(&key) == -1) DBG_ERROR(kPath, "rkfb_set_color_key error");
}

// The returned text is static and needs no freeing. The same pointer shows the bare name before
// registration and the full path after it. An index out of range gives null.
char* getCommImageName(int index) {
    if (index < 0 || index >= kCommonImageCount) return nullptr;
    FillCommonImageNames();
    return g_CommonImagePaths[index];
}

int RegisterCommonImages() {
    FillCommonImageNames();
    for (int i = 0; i < kCommonImageCount; ++i) {
        // Built from the table's own name every time, so that the desktop can be made again.
        char path[kImageNameSize];
        snprintf(path, sizeof path, "/vexmora/res/%s/%s", CMenuBase::GetLanguageStr(), kCommonImages[i]);
        // Stored ahead of the registration, so that the pages look the image up under the very
        // string it is registered with.
        memcpy(g_CommonImagePaths[i], path, sizeof path);
        if (!RegisterResFromFile(HDC_INVALID, path)) {
            DBG_ERROR(kPath, "can't register %s", path);
            return 0;
        }
    }
    return 1;
}
