/*
 * Shows the recorded files as a page of four rows with folder tabs, a drop-down box of sub-folders
 * and paging buttons. Run loads images, fonts and the first list, then opens the dialog, whose
 * init step hooks the controls to the paint procedures here. A command either refills the list or
 * moves the position, then has the rows repainted, and each row paints the file at position plus
 * row. The list, position and selected tab live in Environment rather than in the page, while
 * m_browsertimer decides whether commands are taken at all.
 */
#include "gui/Browser.h"

#include "framework/board/board_services.h"
#include "framework/card/sdcard.h"
#include "framework/card/storage_table.h"
#include "framework/clock/clock.h"
#include "framework/helper/Debug.h"
#include "framework/settings/Environment.h"
#include "framework/tools/Tools.h"
#include "fsmanage/fs_storage.h"
#include "gui/KeepCopies.h"
#include "gui/ScreenTimer.h"
#include "minigui/control.h"
#include "minigui/minigui.h"
#include "recorder/device/Sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/Browser";
constexpr int kRows = 4;
// How long a paging button stays disabled after a press.
constexpr int kPagingDelayMs = 300;
// Index in a file's base name where getParsedString reads the camera count.
constexpr int kCameraCountAt = 21;
constexpr DWORD kPageStyle = WS_VISIBLE;
constexpr DWORD kButtonStyle = WS_VISIBLE | WS_CHILD | BS_PUSHBUTTON;
// No WS_VISIBLE: the drop-down buttons stay out of sight until DirBoxShowWindow shows them.
constexpr DWORD kHiddenButtonStyle = WS_CHILD | BS_PUSHBUTTON;
constexpr DWORD kStaticStyle = WS_VISIBLE | WS_CHILD | SS_CENTER;

constexpr const char* kListImage = "./browser/list.bmp";
constexpr const char* kTextOneImage = "./browser/text_f.bmp";
constexpr const char* kTextTwoImage = "./browser/text_fr.bmp";
constexpr const char* kListBgImage = "./browser/listbg.bmp";
constexpr const char* kLastImage = "./browser/lastP.bmp";

const char* const s_imgResource[] = {
    "./browser/all.bmp",          "./browser/driving.bmp",     "./browser/park.bmp",
    "./browser/event.bmp",        "./browser/cam.bmp",         "./browser/keep.bmp",
    "./browser/return.bmp",       "./browser/pprev.bmp",       "./browser/prev.bmp",
    "./browser/next.bmp",         "./browser/nnext.bmp",       kListImage,
    "./browser/park_all.bmp",     "./browser/park_motion.bmp", "./browser/park_timelapse.bmp",
    "./browser/event_all.bmp",    "./browser/event_drive.bmp", "./browser/event_park.bmp",
    kListImage,                   kTextOneImage,               kTextTwoImage,
    "./browser/pagenumber.bmp",   "./browser/number_n.bmp",    "./browser/number_p.bmp",
    kListBgImage,                 kLastImage,
};

// Same order as kParkTypes in DirBoxShowWindow, as kEventBox is to kEventTypes; change picture and
// type together.
const char* const kParkBox[3] = {"./browser/park_all.bmp", "./browser/park_motion.bmp",
                                 "./browser/park_timelapse.bmp"};
const char* const kEventBox[3] = {"./browser/event_all.bmp", "./browser/event_drive.bmp",
                                  "./browser/event_park.bmp"};

// One bitmap font. Rows are indexed by the BROWSER_FONT_ values, and family, width and size repeat
// what devFont spells out, so the logical font finds its device font. Glyphs run in ASCII order
// from '.': 13 of them reach ':', which the times need, and 12 reach '9', enough for the page
// number's '/'.
struct FontRow {
    const char* devFont;
    const char* image;
    gal_pixel key;
    int count;
    int width;
    const char* family;
    int size;
};
const FontRow kFonts[BROWSER_FONT_MAX] = {
    {"bmp-browsern-rrncnn-15-18-ISO8859-1", "./browser/number_n.bmp", 0x2124, 13, 15, "browsern", 18},
    {"bmp-browserp-rrncnn-15-18-ISO8859-1", "./browser/number_p.bmp", 0x2124, 13, 15, "browserp", 18},
    {"bmp-page-rrncnn-14-17-ISO8859-1", "./browser/pagenumber.bmp", 0x2945, 12, 14, "page", 17},
};

// A button and its picture, which holds two states stacked: the upper half normal, the lower half
// pressed.
struct SkinRow {
    int id;
    const char* image;
};
const SkinRow kSkins[] = {
    {IDC_BROWSER_ALL, "./browser/all.bmp"},     {IDC_BROWSER_DRV, "./browser/driving.bmp"},
    {IDC_BROWSER_PRK, "./browser/park.bmp"},    {IDC_BROWSER_EVT, "./browser/event.bmp"},
    {IDC_BROWSER_CAM, "./browser/cam.bmp"},     {IDC_BROWSER_KEEP, "./browser/keep.bmp"},
    {IDC_BROWSER_EXIT, "./browser/return.bmp"}, {IDC_BROWSER_PPREV, "./browser/pprev.bmp"},
    {IDC_BROWSER_PREV, "./browser/prev.bmp"},   {IDC_BROWSER_NEXT, "./browser/next.bmp"},
    {IDC_BROWSER_NNEXT, "./browser/nnext.bmp"}, {IDC_BROWSER_DIRBOX_BTN00, kParkBox[0]},
    {IDC_BROWSER_DIRBOX_BTN01, kParkBox[1]},    {IDC_BROWSER_DIRBOX_BTN02, kParkBox[2]},
};

// Layout of the 480 by 320 page: tabs at the top, four rows 53 high from y 54 to 266, paging
// below. The drop-down buttons share the rows' area and are moved under their tab when shown.
CTRLDATA s_dlgControls[] = {
    DialogControl(CTRL_BUTTON, kButtonStyle, 0, 0, 80, 54, IDC_BROWSER_ALL, "ALL"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 80, 0, 80, 54, IDC_BROWSER_DRV, "DRV"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 160, 0, 80, 54, IDC_BROWSER_PRK, "PRK"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 240, 0, 80, 54, IDC_BROWSER_EVT, "EVT"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 320, 0, 80, 54, IDC_BROWSER_CAM, "CAM"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 400, 0, 80, 54, IDC_BROWSER_KEEP, "KEP"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 0, 54, 480, 53, IDC_BROWSER_ITEM_00, "ITEM00"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 0, 107, 480, 53, IDC_BROWSER_ITEM_00 + 1, "ITEM01"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 0, 160, 480, 53, IDC_BROWSER_ITEM_00 + 2, "ITEM02"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 0, 213, 480, 53, IDC_BROWSER_ITEM_03, "ITEM03"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 0, 266, 93, 54, IDC_BROWSER_EXIT, "EXIT"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 93, 266, 84, 54, IDC_BROWSER_PPREV, "PPREV"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 177, 266, 62, 54, IDC_BROWSER_PREV, "PREV"),
    DialogControl(CTRL_STATIC, kStaticStyle, 239, 266, 89, 54, IDC_BROWSER_PAGE, "PAGE"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 328, 266, 62, 54, IDC_BROWSER_NEXT, "NEXT"),
    DialogControl(CTRL_BUTTON, kButtonStyle, 390, 266, 90, 54, IDC_BROWSER_NNEXT, "NNEXT"),
    DialogControl(CTRL_BUTTON, kHiddenButtonStyle, 160, 54, 80, 53, IDC_BROWSER_DIRBOX_BTN00, "BTN00"),
    DialogControl(CTRL_BUTTON, kHiddenButtonStyle, 160, 107, 80, 53, IDC_BROWSER_DIRBOX_BTN01, "BTN01"),
    DialogControl(CTRL_BUTTON, kHiddenButtonStyle, 160, 160, 80, 53, IDC_BROWSER_DIRBOX_BTN02, "BTN02"),
};

// The manager changes its lists from its own threads; a walk holds its lock throughout.
class StorageLock {
public:
    StorageLock() { fs_storage_lock(); }
    ~StorageLock() { fs_storage_unlock(); }
    // A copy would give the lock back twice.
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;
};

// The part after the last slash or backslash, or the whole path without one. The result points
// into path, so it holds only while path lives unchanged.
const char* BaseOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool Alive(HWND hWnd) { return hWnd != 0 && hWnd != HWND_INVALID && IsWindow(hWnd); }

CBrowser* PageOf(HWND hWnd) { return reinterpret_cast<CBrowser*>(GetWindowAdditionalData(hWnd)); }

// Null for a null or empty name. Pictures are found by the key of the name they were registered
// under, so a name used for drawing belongs in s_imgResource too.
const BITMAP* Bitmap(const char* name) {
    return name && *name ? static_cast<const BITMAP*>(GetResource(Str2Key(name))) : nullptr;
}

// Relies on the tab ids being numbered in one run from ALL to KEEP.
bool IsTab(int id) { return id >= IDC_BROWSER_ALL && id <= IDC_BROWSER_KEEP; }

// The folder rows of a list, under the manager's lock: the names to show and where they lie.
std::vector<std::string> WalkFolders(int type) {
    // Both event views are stored under the one event type; the name test further down tells them
    // apart.
    const int match = (type == FOLDER_ID_EVENT_DRIVE || type == FOLDER_ID_EVENT_PARK) ? FOLDER_TYPE_EVENT : type;
    const bool timelapse = isOperTimelapse() != 0;
    std::vector<std::string> paths;
    StorageLock held;
    for (int i = 0; i < storage_path_num && i < FS_STORAGE_TBL_MAX; ++i) {
        const FS_STORAGE_PATH& row = fs_storage_tbl[i];
        if (row.filetype != VIDEOFILE_TYPE || !row.filelist) continue;
        if (type != FOLDER_ID_ALL && row.video_type != match) continue;
        const file_list* list = row.filelist;
        // With timelapse off, a folder whose path has 'T' at index 12 is left out. The length test
        // comes first so that index is inside the text.
        if (!timelapse && strlen(list->path) > 12 && list->path[12] == 'T') continue;
        for (const file_node* node = list->file_head; node; node = node->next) {
            if (strstr(node->name, ".pre")) continue;
            std::string full = std::string(list->path) + "/" + node->name;
            if (row.video_type == FOLDER_TYPE_EVENT) {
                // The test covers folder and file name together. A path with neither "EVT_P" nor
                // "EVT_D" shows up in both views.
                if (type == FOLDER_ID_EVENT_DRIVE && full.find("EVT_P") != std::string::npos) continue;
                if (type == FOLDER_ID_EVENT_PARK && full.find("EVT_D") != std::string::npos) continue;
            }
            paths.push_back(std::move(full));
        }
    }
    return paths;
}
}  // namespace

// The class procedures that the hooks here replaced. OnInitDialog saves them, and the hooks pass
// on to them whatever they do not handle.
WNDPROC CBrowser::oldButtonProc = nullptr;
WNDPROC CBrowser::oldStaticProc = nullptr;
// True while the page takes commands and draws pressed states; cleared on close and by the
// destructor.
std::atomic<bool> CBrowser::m_browsertimer{false};
// The tab OnInitDialog restored, kept so its pressed look can be taken off when another is chosen.
std::atomic<int> CBrowser::m_LastFolderCmd{0};
// Set when the page returns from the player, until the row of the last played file has been
// marked.
std::atomic<bool> CBrowser::m_FlagPlayerExit{false};
std::atomic<int> CBrowser::m_playerSelectPage{1};

// Empties the list and position but leaves m_mediaLastSelectedTab alone, because OnInitDialog
// reads it to reopen the tab last used. A Parent of 0 leaves m_browsertimer false, and DefDlgProc
// then drops every command.
CBrowser::CBrowser(int Parent) : m_DirID(IDC_BROWSER_ALL) {
    SetName("BROWSER");
    m_browsertimer = Parent != 0;
    oldButtonProc = nullptr;
    Environment::m_mediaFiles.clear();
    Environment::m_mediaFile.Empty();
    Environment::m_mediaPos = 0;
    Environment::m_mediaSelected = IDC_BROWSER_ALL;
    Environment::g_browserAlive = true;
    CScreenTimer::OnScreenUpdateTimer(true);
}

// The window goes first, since its paint code uses the images, fonts and saved procedures released
// after it.
CBrowser::~CBrowser() {
    if (Alive(m_hWnd)) {
        DestroyMainWindow(m_hWnd);
        MainWindowThreadCleanup(m_hWnd);
    }
    m_hWnd = HWND_INVALID;
    UnRegisterImages();
    DestroyBmpLogFont();
    oldButtonProc = nullptr;
    oldStaticProc = nullptr;
    m_browsertimer = false;
    Environment::g_browserAlive = false;
}

int CBrowser::RegisterImages() { return RegisterImageList(kPath, s_imgResource); }

void CBrowser::UnRegisterImages() { UnregisterImageList(s_imgResource); }

// Needs the images registered already, as the glyphs come from them. A missing glyph picture only
// skips its font; a failed creation stops with -1. Painting tests a font for null before selecting
// it, so text can still be drawn without one.
int CBrowser::CreateBmpLogFont() {
    for (int i = 0; i < BROWSER_FONT_MAX; ++i) {
        const FontRow& row = kFonts[i];
        auto* glyphs = static_cast<BITMAP*>(GetResource(Str2Key(row.image)));
        if (!glyphs) continue;
        // Glyph pixels of the key color count as background, so the row picture shows through.
        glyphs->bmType = BMP_TYPE_COLORKEY;
        glyphs->bmColorKey = row.key;
        m_BmpFont[i] = CreateBMPDevFont(row.devFont, glyphs, ".", row.count, row.width);
        if (!m_BmpFont[i]) return -1;
        m_BmpLogFont[i] = CreateLogFont("bmp", row.family, "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', row.size, 0);
        if (!m_BmpLogFont[i]) return -1;
    }
    return 0;
}

void CBrowser::DestroyBmpLogFont() {
    for (int i = 0; i < BROWSER_FONT_MAX; ++i) {
        // The logical font goes before the device font it was matched to. Clearing both pointers
        // keeps a second call from freeing them again.
        if (m_BmpLogFont[i]) DestroyLogFont(m_BmpLogFont[i]);
        if (m_BmpFont[i]) DestroyBMPFont(m_BmpFont[i]);
        m_BmpLogFont[i] = nullptr;
        m_BmpFont[i] = nullptr;
    }
}

// The order matters: fonts are cut from registered images, and the full list must be there before
// the dialog opens because OnInitDialog loads nothing itself for the ALL tab.
void CBrowser::Run(int Parent) {
    RegisterImages();
    CreateBmpLogFont();
    GetFiles(true, FOLDER_ID_ALL);
    DLGTEMPLATE tmpl{};
    tmpl.dwStyle = kPageStyle;
    tmpl.w = 480;
    tmpl.h = 320;
    tmpl.caption = "BROWSER";
    tmpl.controlnr = static_cast<int>(sizeof s_dlgControls / sizeof s_dlgControls[0]);
    tmpl.controls = s_dlgControls;
    if (RunPage(&tmpl, DefDlgProc, Parent) == HWND_INVALID) return;
    // Input is off here; DefDlgProc turns it on at MSG_SHOWWINDOW, after asking for the parent
    // dialog to be closed.
    EnableWindow(m_hWnd, FALSE);
}

// Fills the list with one folder type. With reset false the files are added to those already there
// and the position is kept, which is how two types are joined into one view.
void CBrowser::GetFiles(bool reset, int type) {
    if (reset) {
        Environment::m_mediaFiles.clear();
        Environment::m_mediaPos = 0;
    }
    // The hidden attribute is read from the card, after the manager's lock is given back.
    for (std::string& path : WalkFolders(type))
        if (!isHidden(path.c_str())) Environment::m_mediaFiles.emplace_back(path.c_str());
    // The whole list is sorted, not just the new part, so files from a second call are merged in
    // among the first.
    std::sort(Environment::m_mediaFiles.begin(), Environment::m_mediaFiles.end(),
              [](const String& a, const String& b) { return strCompare(a, b); });
}

// Reads the keep folder directly instead of the storage manager's table, so no manager lock is
// taken. Names are in descending order.
void CBrowser::GetKeepFiles() {
    Environment::m_mediaFiles.clear();
    Environment::m_mediaPos = 0;
    std::vector<std::string> names = directoryList(kKeepFolder);
    std::sort(names.begin(), names.end(), std::greater<std::string>());
    for (const std::string& name : names) {
        const std::string path = std::string(kKeepFolder) + "/" + name;
        if (!isHidden(path.c_str())) Environment::m_mediaFiles.emplace_back(path.c_str());
    }
}

// Ids that are not tabs are ignored, so callers can pass a remembered id without checking it.
void CBrowser::SetPressed(HWND hWnd, int id, bool pressed) {
    if (!IsTab(id)) return;
    SendMessage(GetDlgItem(hWnd, id), BM_SETSTATE, pressed ? 1 : 0, 0);
}

BOOL CBrowser::OnInitDialog(HWND hWnd) {
    for (const SkinRow& row : kSkins) {
        HWND button = GetDlgItem(hWnd, row.id);
        WNDPROC old = SetWindowCallbackProc(button, ButtonProc);
        // Saved only when it is not our own hook; otherwise a repeated init would make ButtonProc
        // call itself without end.
        if (old != ButtonProc) oldButtonProc = old;
        // The attribute carries the address of the name, not a copy, and ButtonProc reads it back
        // at each paint. The names are string literals, so the address stays good.
        SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(row.image));
        SetWindowElementAttr(button, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(row.image));
    }
    // The rows pass unhandled messages to the oldButtonProc saved in the loop above, so their own
    // previous procedure is not kept.
    for (int id = IDC_BROWSER_ITEM_00; id <= IDC_BROWSER_ITEM_03; ++id)
        SetWindowCallbackProc(GetDlgItem(hWnd, id), ListButtonProc);
    WNDPROC old = SetWindowCallbackProc(GetDlgItem(hWnd, IDC_BROWSER_PAGE), StaticProc);
    if (old != StaticProc) oldStaticProc = old;
    GetParms(hWnd);

    // Reopens the tab and sub-folder in use before, for example after coming back from the player.
    const int tab = Environment::m_mediaLastSelectedTab;
    const int folder = Environment::m_mediaLastFolderID;
    m_LastFolderCmd = tab;
    switch (tab) {
    case IDC_BROWSER_ALL:
        break;
    case IDC_BROWSER_DRV:
        GetFiles(true, FOLDER_TYPE_DRIVE);
        break;
    case IDC_BROWSER_PRK:
        // Any other remembered folder, such as FOLDER_ID_PARK_ALL, means both parking types: the
        // first call clears the list and the second adds to it.
        if (folder == FOLDER_TYPE_MOTION || folder == FOLDER_TYPE_TIMELAPSE) {
            GetFiles(true, folder);
        } else {
            GetFiles(true, FOLDER_TYPE_MOTION);
            GetFiles(false, FOLDER_TYPE_TIMELAPSE);
        }
        break;
    case IDC_BROWSER_EVT:
        GetFiles(true, folder == FOLDER_ID_EVENT_DRIVE || folder == FOLDER_ID_EVENT_PARK ? folder : FOLDER_TYPE_EVENT);
        break;
    case IDC_BROWSER_CAM:
        GetFiles(true, FOLDER_TYPE_MANUAL);
        break;
    case IDC_BROWSER_KEEP:
        GetKeepFiles();
        break;
    // An unknown tab falls back to ALL, whose files Run has already loaded.
    default:
        SetPressed(hWnd, IDC_BROWSER_ALL, true);
        return TRUE;
    }
    SetPressed(hWnd, tab, true);
    return TRUE;
}

// Runs with the window disabled by DefDlgProc. Notification code 0 is a button click; others are
// dropped before the click sound.
BOOL CBrowser::OnCommand(HWND hWnd, int id, int nc) {
    if (nc != 0) return TRUE;
    CSound::get()->Click();
    const int size = static_cast<int>(Environment::m_mediaFiles.size());
    const int pos = Environment::m_mediaPos;
    switch (id) {
    case IDC_BROWSER_ALL:
    case IDC_BROWSER_DRV:
    case IDC_BROWSER_CAM:
    case IDC_BROWSER_KEEP: {
        // With one of these four ids the call only hides the box and enables the rows; the list is
        // loaded by UpdateFunctions below.
        if (isDirBoxVisible()) DirBoxShowWindow(hWnd, id, SW_HIDE);
        const int type = id == IDC_BROWSER_ALL   ? FOLDER_ID_ALL
                         : id == IDC_BROWSER_DRV ? FOLDER_TYPE_DRIVE
                         : id == IDC_BROWSER_CAM ? FOLDER_TYPE_MANUAL
                                                 : FOLDER_TYPE_KEEP;
        UpdateFunctions(hWnd, id, type);
        Environment::m_mediaLastSelectedTab = id;
        break;
    }
    case IDC_BROWSER_PRK:
    case IDC_BROWSER_EVT:
        // PRK and EVT only open the box. The files on show stay until one of its buttons is
        // pressed.
        if (m_LastFolderCmd != id) SetPressed(hWnd, m_LastFolderCmd, false);
        if (isDirBoxVisible()) DirBoxShowWindow(hWnd, Environment::m_mediaSelected, SW_HIDE);
        DirBoxShowWindow(hWnd, id, SW_SHOW);
        Environment::m_mediaLastSelectedTab = id;
        break;
    case IDC_BROWSER_DIRBOX_BTN00:
    case IDC_BROWSER_DIRBOX_BTN01:
    case IDC_BROWSER_DIRBOX_BTN02:
        DirBoxShowWindow(hWnd, id, SW_HIDE);
        break;
    case IDC_BROWSER_ITEM_00:
    case IDC_BROWSER_ITEM_00 + 1:
    case IDC_BROWSER_ITEM_00 + 2:
    case IDC_BROWSER_ITEM_03: {
        const int k = id - IDC_BROWSER_ITEM_00;
        // A row below the last file does nothing: with 6 files at position 4, rows 2 and 3 are
        // empty.
        if (pos + k < size) {
            // The position now names the chosen file itself, not the start of a page.
            Environment::m_mediaPos = pos + k;
            SendMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, ID_BROWSER_DIALOG, ID_PLAYER_DIALOG);
        }
        break;
    }
    case IDC_BROWSER_PPREV:
        // Three pages back, 12 files, stopping at 0: from position 8 it goes to 0, not -4.
        Page(hWnd, id, std::max(0, pos - 3 * kRows));
        break;
    case IDC_BROWSER_PREV:
        Page(hWnd, id, std::max(0, pos - kRows));
        break;
    case IDC_BROWSER_NEXT:
    case IDC_BROWSER_NNEXT: {
        int next = pos + (id == IDC_BROWSER_NEXT ? kRows : 3 * kRows);
        // Cuts back a jump past the end. With 10 files at position 4, NNEXT gives 16, which
        // becomes 10 / 4 * 4 = 8, the page with the last two files.
        if (next >= size) next = size / kRows * kRows;
        Page(hWnd, id, next);
        break;
    }
    case IDC_BROWSER_EXIT:
        SendMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, ID_BROWSER_DIALOG, ID_MENU_DIALOG);
        // Leaving for the menu forgets the tab, so the next visit starts on ALL.
        Environment::m_mediaLastSelectedTab = IDC_BROWSER_ALL;
        Environment::m_mediaSelected = IDC_BROWSER_ALL;
        Environment::g_playerAlive = false;
        Environment::g_browserAlive = false;
        break;
    case IDOK:
    case IDCANCEL:
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
        break;
    default:
        break;
    }
    return TRUE;
}

// Moves to a position and repaints, then disables the pressed button until laterCall_pageButton
// enables it again, which limits how fast pages can be turned.
void CBrowser::Page(HWND hWnd, int id, int position) {
    Environment::m_mediaPos = position;
    UpdateItems(hWnd);
    HWND button = GetDlgItem(hWnd, id);
    InvalidateRect(button, nullptr, TRUE);
    UpdateWindow(button, TRUE);
    SendMessage(button, BM_ENABLE, 0, 0);
    later(kPagingDelayMs, true, laterCall_pageButton, hWnd, id);
}

void CBrowser::laterCall_pageButton(HWND hWnd, int id) {
    // The page may have been closed during the delay, so the handle is tested before use.
    if (!Alive(hWnd)) return;
    SetPressed(hWnd, Environment::m_mediaLastSelectedTab, true);
    HWND button = GetDlgItem(hWnd, id);
    InvalidateRect(button, nullptr, TRUE);
    SendMessage(button, BM_ENABLE, 1, 0);
}

// Shows or hides the box, then acts on nID: PRK or EVT becomes the marked tab, a box button loads
// its list, and any other id does nothing more. The three buttons serve both tabs, so m_DirID
// remembers which one opened them.
void CBrowser::DirBoxShowWindow(HWND hWnd, int nID, int iCmdShow) {
    const bool show = iCmdShow == SW_SHOW;
    if (show) {
        m_DirID = nID;
        const char* const* images = nID == IDC_BROWSER_PRK ? kParkBox : kEventBox;
        RECT tab;
        GetWindowRect(GetDlgItem(hWnd, nID), &tab);
        for (int i = 0; i < 3; ++i) {
            HWND button = GetDlgItem(hWnd, IDC_BROWSER_DIRBOX_BTN00 + i);
            SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(images[i]));
            SetWindowElementAttr(button, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(images[i]));
            RECT own;
            GetWindowRect(button, &own);
            // Left edge from the tab, height on screen from the button: the column starts at x 160
            // under PRK and at 240 under EVT.
            MoveWindow(button, tab.left, own.top, RECTW(own), RECTH(own), FALSE);
        }
    }
    for (int i = 0; i < 3; ++i) ShowWindow(GetDlgItem(hWnd, IDC_BROWSER_DIRBOX_BTN00 + i), show ? SW_SHOW : SW_HIDE);
    // Rows and paging are disabled while the box lies over them. The loop covers every id from
    // PPREV to ITEM_03, so renumbering those ids changes what it reaches.
    for (int id = IDC_BROWSER_PPREV; id <= IDC_BROWSER_ITEM_03; ++id) EnableWindow(GetDlgItem(hWnd, id), show ? FALSE : TRUE);

    if (nID == IDC_BROWSER_PRK || nID == IDC_BROWSER_EVT) {
        SetPressed(hWnd, nID, true);
        SetPressed(hWnd, Environment::m_mediaSelected, false);
        Environment::m_mediaSelected = nID;
        return;
    }
    if (nID < IDC_BROWSER_DIRBOX_BTN00 || nID > IDC_BROWSER_DIRBOX_BTN02) return;
    static constexpr int kParkTypes[3] = {FOLDER_ID_PARK_ALL, FOLDER_TYPE_MOTION, FOLDER_TYPE_TIMELAPSE};
    static constexpr int kEventTypes[3] = {FOLDER_ID_EVENT_ALL, FOLDER_ID_EVENT_DRIVE, FOLDER_ID_EVENT_PARK};
    // The button's offset picks the type: BTN02 opened from EVT gives i = 2 and
    // FOLDER_ID_EVENT_PARK.
    const int i = nID - IDC_BROWSER_DIRBOX_BTN00;
    if (m_DirID == IDC_BROWSER_PRK)
        UpdateFunctions(hWnd, IDC_BROWSER_PRK, kParkTypes[i]);
    else
        UpdateFunctions(hWnd, IDC_BROWSER_EVT, kEventTypes[i]);
}

bool CBrowser::isDirBoxVisible() const {
    // The three buttons are shown and hidden together, so the first one speaks for all.
    return Alive(m_hWnd) && IsWindowVisible(GetDlgItem(m_hWnd, IDC_BROWSER_DIRBOX_BTN00));
}

// Switches to a tab and loads its files. The old marks are cleared before the new one is set, so
// choosing the current tab again still leaves it pressed.
void CBrowser::UpdateFunctions(HWND hWnd, int tab, int type) {
    SetPressed(hWnd, m_LastFolderCmd, false);
    SetPressed(hWnd, Environment::m_mediaSelected, false);
    SetPressed(hWnd, tab, true);
    // What OnInitDialog will use to reopen the view; only the default case changes it from the
    // type asked for.
    int folder = type;
    switch (type) {
    case FOLDER_TYPE_KEEP:
        GetKeepFiles();
        break;
    case FOLDER_ID_PARK_ALL:
        GetFiles(true, FOLDER_TYPE_MOTION);
        GetFiles(false, FOLDER_TYPE_TIMELAPSE);
        break;
    case FOLDER_ID_EVENT_ALL:
        GetFiles(true, FOLDER_TYPE_EVENT);
        break;
    case FOLDER_TYPE_DRIVE:
    case FOLDER_TYPE_EVENT:
    case FOLDER_TYPE_MOTION:
    case FOLDER_TYPE_MANUAL:
    case FOLDER_TYPE_TIMELAPSE:
    case FOLDER_ID_EVENT_DRIVE:
    case FOLDER_ID_EVENT_PARK:
        GetFiles(true, type);
        break;
    default:
        GetFiles(true, FOLDER_ID_ALL);
        folder = FOLDER_ID_ALL;
        break;
    }
    Environment::m_mediaLastFolderID = folder;
    // Comes after the reload, because the rows read the list and position as they paint.
    UpdateItems(hWnd);
    Environment::m_mediaSelected = tab;
}

void CBrowser::UpdateItems(HWND hWnd) {
    const int ids[] = {IDC_BROWSER_ITEM_00, IDC_BROWSER_ITEM_00 + 1, IDC_BROWSER_ITEM_00 + 2, IDC_BROWSER_ITEM_03,
                       IDC_BROWSER_PAGE};
    for (int id : ids) {
        HWND control = GetDlgItem(hWnd, id);
        // No background erase is asked for: the paint procedures ignore it and cover the control
        // themselves.
        InvalidateRect(control, nullptr, FALSE);
        UpdateWindow(control, FALSE);
    }
}

// Gives one row's date, time and camera count, or false when no file falls on that row. date and
// time must each hold 32 bytes. The count is 1 for a base name of 21 characters or fewer. The
// first row painted after the player ends also moves the position, before it is used.
bool CBrowser::getParsedString(int row, int* channels, char* date, char* time) {
    if (Environment::g_boolPlayerExit) {
        const int last = Environment::m_playerExitLastPos;
        // Goes to the page holding the last played file: position 6 gives 4 * (6 / 4) = 4, and 0
        // to 3 give 0.
        Environment::m_mediaPos = last <= 3 ? 0 : kRows * (last / kRows);
        // Cleared at once so later rows and repaints do not move the page again.
        Environment::g_boolPlayerExit = false;
        m_FlagPlayerExit = true;
    }
    const int index = Environment::m_mediaPos + row;
    if (index < 0 || index >= static_cast<int>(Environment::m_mediaFiles.size())) return false;
    const char* base = BaseOf(Environment::m_mediaFiles[static_cast<size_t>(index)]);
    struct tm stamp {};
    strToTime(base, &stamp);
    // struct tm counts years from 1900 and months from 0.
    snprintf(date, 32, "%04d.%02d.%02d", stamp.tm_year + 1900, stamp.tm_mon + 1, stamp.tm_mday);
    snprintf(time, 32, "%02d:%02d:%02d", stamp.tm_hour, stamp.tm_min, stamp.tm_sec);
    *channels = strlen(base) > static_cast<size_t>(kCameraCountAt) ? atoi(base + kCameraCountAt) : 1;
    return true;
}

// Position 4 of 10 files gives 4 / 4 + 1 = 2 and 10 / 4 + 1 = 3, shown as "02/03".
void CBrowser::PageText(int pos, int size, char text[16]) {
    snprintf(text, 16, "%02d/%02d", pos / kRows + 1, size / kRows + 1);
}

// Draws a row in a memory context and copies it over in one go, so the half-drawn row is never
// seen. A row without a file gets the background alone.
void CBrowser::OnPaintItem(HWND hWnd, int id, HDC hdc) {
    m_playerSelectPage = Environment::m_playerExitLastPos / kRows;
    RECT client;
    GetClientRect(hWnd, &client);
    HDC mem = CreateCompatibleDC(hdc);
    SetBkMode(mem, BM_TRANSPARENT);
    if (const BITMAP* bg = Bitmap(kListBgImage)) FillBoxWithBitmap(mem, 0, 0, 0, 0, bg);
    int channels = 1;
    char date[32], time[32];
    const int row = id - IDC_BROWSER_ITEM_00;
    if (getParsedString(row, &channels, date, time)) {
        const BITMAP* text = Bitmap(channels == 1 ? kTextOneImage : kTextTwoImage);
        // Each text picture stacks the normal and pressed looks, like the button pictures.
        const int half = text ? static_cast<int>(text->bmHeight / 2) : 0;
        int font = BROWSER_FONT_NORMAL;
        bool lower = false;
        bool mark = false;
        if (IsPushed(hWnd)) {
            // Once the page is closing, a pushed row is drawn in its normal look.
            if (m_browsertimer) {
                font = BROWSER_FONT_PRESSED;
                lower = true;
            }
        } else if (m_FlagPlayerExit && row == Environment::m_playerExitLastPos % kRows) {
            // Used up by the first paint of the matching row, so the mark goes at that row's next
            // repaint. Last position 6 marks row 6 % 4 = 2.
            m_FlagPlayerExit = false;
            Environment::g_playerAlive = false;
            mark = true;
        }
        if (text) FillBoxWithBitmapPart(mem, 0, 0, RECTW(client), half, 0, 0, text, 0, lower ? half : 0);
        if (mark) {
            if (const BITMAP* last = Bitmap(kLastImage)) FillBoxWithBitmap(mem, 80, 15, 0, 0, last);
        }
        if (m_BmpLogFont[font]) SelectFont(mem, m_BmpLogFont[font]);
        // The date is centred on x 200 and the time on x 400.
        RECT left = {120, 0, 280, 54};
        DrawText(mem, date, -1, &left, kDtFormatCentred);
        RECT right = {320, 0, 480, 54};
        DrawText(mem, time, -1, &right, kDtFormatCentred);
    }
    BitBlt(mem, 0, 0, RECTW(client), RECTH(client), hdc, 0, 0, 0);
    DeleteMemDC(mem);
}

// Buffered like the rows. The text box has the size of the PAGE control, 89 by 54.
void CBrowser::OnPaintPage(HWND hWnd, HDC hdc) {
    RECT client;
    GetClientRect(hWnd, &client);
    HDC mem = CreateCompatibleDC(hdc);
    if (const BITMAP* list = Bitmap(kListImage)) FillBoxWithBitmap(mem, 0, 0, 0, 0, list);
    char text[16];
    PageText(Environment::m_mediaPos, static_cast<int>(Environment::m_mediaFiles.size()), text);
    SetBkMode(mem, BM_TRANSPARENT);
    if (m_BmpLogFont[BROWSER_FONT_PAGE]) SelectFont(mem, m_BmpLogFont[BROWSER_FONT_PAGE]);
    RECT box = {0, 0, 89, 54};
    DrawText(mem, text, -1, &box, kDtFormatCentred);
    BitBlt(mem, 0, 0, RECTW(client), RECTH(client), hdc, 0, 0, 0);
    DeleteMemDC(mem);
}

// Window procedure of the page. Messages that arrive while no page object is attached to the
// window get the default handling.
int CBrowser::DefDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    CBrowser* page = PageOf(hWnd);
    if (!page) return DefaultDialogProc(hWnd, message, wParam, lParam);
    switch (message) {
    case MSG_CLOSE:
        // Cleared before the close request, so commands still arriving are ignored.
        m_browsertimer = false;
        SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, ID_MENU_DIALOG);
        return 0;
    case MSG_SHOWWINDOW: {
        const int parent = static_cast<int>(GetWindowAdditionalData2(hWnd));
        // The parent dialog is closed only now that this page is being shown; 0 means there is
        // none.
        if (parent) SendMessage(GetDesktopHandle(), MSG_DESKTOP_CLOSE_DIALOG, 0, static_cast<LPARAM>(parent));
        EnableWindow(hWnd, TRUE);
        break;
    }
    case MSG_COMMAND:
        if (m_browsertimer) {
            // Loading a list reads the card and can take time; input is off meanwhile so presses
            // cannot start a second command.
            EnableWindow(hWnd, FALSE);
            page->OnCommand(hWnd, static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
            EnableWindow(hWnd, TRUE);
        }
        return 0;
    case MSG_INITDIALOG:
        page->OnInitDialog(hWnd);
        return 0;
    default:
        break;
    }
    return DefaultDialogProc(hWnd, message, wParam, lParam);
}

// Paints tabs, paging and box buttons from the picture named in their skin attribute and leaves
// the rest to the saved button procedure.
int CBrowser::ButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_ERASEBKGND:
        // Erasing first would make the button flicker, as the picture is painted over it anyway.
        return 0;
    case MSG_PAINT: {
        HDC hdc = BeginPaint(hWnd);
        const char* name = reinterpret_cast<const char*>(GetWindowElementAttr(hWnd, WE_ATTR_BUTTONSKIN));
        if (const BITMAP* skin = Bitmap(name)) {
            const int half = static_cast<int>(skin->bmHeight / 2);
            const bool lower = IsPushed(hWnd) && m_browsertimer;
            FillBoxWithBitmapPart(hdc, 0, 0, static_cast<int>(skin->bmWidth), half, 0, 0, skin, 0, lower ? half : 0);
        }
        EndPaint(hWnd, hdc);
        return 0;
    }
    default:
        break;
    }
    // oldButtonProc is null before the first init and after the destructor, hence the fallback.
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}

// A row button only passes its paint to the page, which knows the list; its id tells which row it
// is.
int CBrowser::ListButtonProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_ERASEBKGND:
        return 0;
    case MSG_PAINT:
        if (CBrowser* page = PageOf(GetParent(hWnd))) {
            HDC hdc = BeginPaint(hWnd);
            page->OnPaintItem(hWnd, GetDlgCtrlID(hWnd), hdc);
            EndPaint(hWnd, hdc);
            return 0;
        }
        // Without a page object the paint goes on to the normal button procedure below, which
        // handles BeginPaint and EndPaint itself.
        break;
    default:
        break;
    }
    return oldButtonProc ? oldButtonProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}

// Does for the page number what ListButtonProc does for the rows, with the static control's saved
// procedure as the next in line.
int CBrowser::StaticProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_ERASEBKGND:
        return 0;
    case MSG_PAINT:
        if (CBrowser* page = PageOf(GetParent(hWnd))) {
            HDC hdc = BeginPaint(hWnd);
            page->OnPaintPage(hWnd, hdc);
            EndPaint(hWnd, hdc);
            return 0;
        }
        break;
    default:
        break;
    }
    return oldStaticProc ? oldStaticProc(hWnd, message, wParam, lParam)
                         : DefaultControlProc(hWnd, message, wParam, lParam);
}
