/*
 * Builds, shows and saves a settings page from a PageTable, so that a concrete page needs little
 * more than its tables. Run registers the images, makes the font and fills the dialog template;
 * OnInitDialog hooks the buttons, and GetParms loads each option from the NAND record into its
 * button's attribute. The choice waits there until EXIT or SAVE calls SetParms, which puts it in
 * the records in memory and writes them out. The window procedures are static and find their page
 * through the window's additional data.
 */
#include "gui/pages/SettingsPage.h"

#include "framework/helper/Debug.h"
#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/SysParam.h"
#include "gui/MsgBox.h"
#include "minigui/control.h"
#include "minigui/minigui.h"

#include <cstring>

namespace {
constexpr const char* kPath = "vexmora/gui/tuvo/SettingsPage";
constexpr DWORD kPageStyle = 0x08003000;
constexpr DWORD kButtonStyle = 0x08010000;
constexpr int kSaveQuestionSeconds = 30;
constexpr int kTitleX = 160;
constexpr int kTitleY = 260;
}  // namespace

// The saved button procedure sits in a static of the page's class, so two live objects of one
// class would share it, and destroying one would clear it for the other.
CSettingsPage::CSettingsPage(const PageTable& table, const PageStatics& statics)
    : m_Table(table), m_Statics(statics) {
    SetName(table.name);
    *m_Statics.oldButtonProc = nullptr;
}

CSettingsPage::~CSettingsPage() {
    Release();
    *m_Statics.oldButtonProc = nullptr;
}

// Takes effect once, for the first destructor that calls it. The window goes before the images and
// the font, because its buttons paint with them; the saved button procedure is cleared only
// afterwards, as the buttons pass messages to it until they are gone.
void CSettingsPage::Release() {
    if (m_Released) return;
    m_Released = true;
    if (m_hWnd != 0 && m_hWnd != HWND_INVALID) DestroyMainWindowIndirect(m_hWnd);
    UnRegisterImages();
    DestoryBmpLogFont();
}

// The strip must be registered before CreateBmpLogFont looks it up, and both must be ready before
// RunPage starts the dialog. Template and rows are the class's statics; the row array needs room
// for controlCount entries.
void CSettingsPage::Run(int parent) {
    RegisterImages();
    CreateBmpLogFont();
    DLGTEMPLATE* tmpl = m_Statics.dlgTemplate;
    for (size_t i = 0; i < m_Table.controlCount; ++i) {
        const PageControl& c = m_Table.controls[i];
        CTRLDATA& row = m_Statics.dlgControls[i];
        row = CTRLDATA{};
        row.class_name = "button";
        row.dwStyle = kButtonStyle | (c.role == ROLE_EMPTY ? WS_DISABLED : 0);
        row.x = c.x;
        row.y = c.y;
        row.w = c.w;
        row.h = c.h;
        row.id = c.id;
        row.caption = "";
    }
    *tmpl = DLGTEMPLATE{};
    tmpl->dwStyle = kPageStyle;
    tmpl->x = 0;
    tmpl->y = 0;
    tmpl->w = 480;
    tmpl->h = 320;
    tmpl->caption = "Menu";
    tmpl->controlnr = static_cast<int>(m_Table.controlCount);
    tmpl->controls = m_Statics.dlgControls;
    RunPage(tmpl, m_Statics.dlgProc, parent);
}

int CSettingsPage::RegisterImages() {
    const char* const names[] = {m_Table.itemFont, m_Table.title};
    return RegisterImagesInOrder(kPath, names);
}

void CSettingsPage::UnRegisterImages() {
    const char* const names[] = {m_Table.itemFont, m_Table.title};
    UnregisterImageList(names);
}

int CSettingsPage::CreateBmpLogFont() {
    const BITMAP* strip = static_cast<const BITMAP*>(GetResource(Str2Key(m_Table.itemFont)));
    if (!strip) return 0;
    m_BmpFont = CreateBMPDevFont(m_Table.devFont, strip, "A", m_Table.glyphs, m_Table.glyphWidth);
    if (!m_BmpFont) return 0;
    m_BmpLogFont = CreateLogFont("bmp", m_Table.family, "ISO8859-1", 'r', 'r', 'n', 'c', 'n', 'n', m_Table.size, 0);
    return m_BmpLogFont ? 1 : 0;
}

void CSettingsPage::DestoryBmpLogFont() {
    if (m_BmpFont) DestroyBMPFont(m_BmpFont);
    if (m_BmpLogFont) DestroyLogFont(m_BmpLogFont);
    m_BmpFont = nullptr;
    m_BmpLogFont = nullptr;
}

CSettingsPage* CSettingsPage::OfWindow(HWND hWnd) {
    return reinterpret_cast<CSettingsPage*>(GetWindowAdditionalData(hWnd));
}

CSettingsPage* CSettingsPage::OfButton(HWND hWnd) { return OfWindow(GetParent(hWnd)); }

int CSettingsPage::FamilyDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    return PageProc(OfWindow(hWnd), hWnd, message, wParam, lParam);
}

// The background is not erased, which spares a flicker before the paint. Without a page pointer
// the button is still painted, with no font and the three-item layout.
int CSettingsPage::FamilyButtonProc(WNDPROC old, HWND hWnd, int message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_ERASEBKGND) return 0;
    if (message == MSG_PAINT) {
        CSettingsPage* page = OfButton(hWnd);
        OnPaintButton(hWnd, page ? page->Font() : nullptr, page ? page->Table().pos : ITEMPOS_3ITEM);
        return 0;
    }
    return old ? old(hWnd, message, wParam, lParam) : DefaultControlProc(hWnd, message, wParam, lParam);
}

BOOL CSettingsPage::OnInitDialog(HWND hWnd) {
    for (size_t i = 0; i < m_Table.controlCount; ++i) {
        const PageControl& c = m_Table.controls[i];
        HWND button = GetDlgItem(hWnd, c.id);
        if (button == HWND_INVALID || button == 0) continue;
        WNDPROC old = SetWindowCallbackProc(button, m_Statics.buttonProc);
        // All rows are of class "button" and so had the same procedure; the first one's stands for
        // all.
        if (i == 0) *m_Statics.oldButtonProc = old;
        const char* skin = getCommImageName(c.skin);
        SetWindowElementAttr(button, WE_ATTR_BUTTONSKIN, reinterpret_cast<DWORD>(skin));
        SetWindowElementAttr(button, WE_ATTR_BKPICTURE, reinterpret_cast<DWORD>(skin));
    }
    GetParms(hWnd);
    return TRUE;
}

void CSettingsPage::GetParms(HWND hWnd) {
    for (size_t i = 0; i < m_Table.optionCount; ++i) {
        const PageOption& o = m_Table.options[i];
        int value = o.nandByte < 0 ? 0 : NandField(o.nandByte, o.bit, o.width);
        HWND button = GetDlgItem(hWnd, o.id);
        // Count above, value in the low byte: choice 1 of 3 is 0x301, and OptionIndex takes the 1
        // back out. An option with a negative nandByte starts at 0.
        SetWindowElementAttr(button, ATTR_OPTION_VALUE, static_cast<DWORD>((o.count << 8) | value));
        SetGlyphs(hWnd, o.id, o.label, o.base);
    }
    for (size_t i = 0; i < m_Table.controlCount; ++i) {
        const PageControl& c = m_Table.controls[i];
        if (c.role != ROLE_ACTION) continue;
        SetWindowElementAttr(GetDlgItem(hWnd, c.id), ATTR_OPTION_VALUE, 0);
        SetGlyphs(hWnd, c.id, c.label, c.base);
    }
}

BOOL CSettingsPage::OnCommand(HWND hWnd, int id, int nc) {
    if (!CMenuBase::OnCommand(hWnd, id, nc)) return TRUE;   // the key click of a plain tap
    if (id == IDOK || id == IDCANCEL) {
        SendMessage(hWnd, MSG_CLOSE, 0, 0);
        return TRUE;
    }
    const PageControl* c = ControlOf(id);
    if (!c) return TRUE;
    switch (c->role) {
    case ROLE_MENU:
        // Leaves without SetParms, so a pending choice is dropped.
        OpenPage(m_Table.menuPage);
        break;
    case ROLE_EXIT:
        // Set before SetParms, which reads it to decide whether to ask. The exit page opens
        // whatever the answer is.
        m_bEnableSavePopup = true;
        SetParms(hWnd);
        OpenPage(m_Table.exitPage);
        break;
    case ROLE_SAVE:
        m_bEnableSavePopup = false;
        SetParms(hWnd);
        OpenPage(m_Table.exitPage);
        break;
    case ROLE_OPTION:
        UpdateParams(hWnd, id, -1);
        break;
    case ROLE_ACTION:
        OpenPage(c->target);
        break;
    case ROLE_EMPTY:
        break;
    }
    return TRUE;
}

void CSettingsPage::OnPaint(HWND, HDC hdc) {
    if (const BITMAP* title = static_cast<const BITMAP*>(GetResource(Str2Key(m_Table.title))))
        FillBoxWithBitmap(hdc, kTitleX, kTitleY, static_cast<int>(title->bmWidth), static_cast<int>(title->bmHeight),
                          title);
}

// No question appears when nothing changed, and a refusal leaves the records untouched.
// OnSaveRules comes after StoreOptions to see the new values, and before WriteStores so that what
// it changes in the records is written too.
void CSettingsPage::SetParms(HWND hWnd) {
    if (!AnyChanged(hWnd)) return;
    if (m_bEnableSavePopup && !AskToSave()) return;
    StoreOptions(hWnd);
    OnSaveRules(hWnd);
    WriteStores();
    CMsgBox::get()->Save();
}

// Cuts the index to the field's width as SetNandField does; otherwise AnyChanged could see a
// difference that storing never settles. Index 4 in a 2-bit field counts as 0.
int CSettingsPage::StoredValue(const PageOption& option, int index) const {
    return index & ((1 << option.width) - 1);
}

bool CSettingsPage::AnyChanged(HWND hWnd) const {
    for (size_t i = 0; i < m_Table.optionCount; ++i) {
        const PageOption& o = m_Table.options[i];
        if (o.nandByte < 0) continue;
        if (StoredValue(o, OptionIndex(hWnd, o.id)) != NandField(o.nandByte, o.bit, o.width)) return true;
    }
    return false;
}

bool CSettingsPage::AskToSave() {
    return CMsgBox::get()->Box("msgbox/save_set.bmp", true, MSGBOX_BOX, kSaveQuestionSeconds, MSGBOX_BTNTWO, 0, 0);
}

void CSettingsPage::StoreOptions(HWND hWnd) {
    for (size_t i = 0; i < m_Table.optionCount; ++i) {
        const PageOption& o = m_Table.options[i];
        if (o.nandByte < 0) continue;
        int value = StoredValue(o, OptionIndex(hWnd, o.id));
        SetNandField(o.nandByte, o.bit, o.width, value);
        // A negative offset marks an option kept in the NAND record alone.
        if (o.sysOffset >= 0) SetSysParamField(o.sysOffset, value);
    }
}

// In either order, a failed file write does not hold back the NAND save.
void CSettingsPage::WriteStores() {
    if (m_Table.order == SAVE_NAND_FIRST) saveNandConfig();
    // The NAND record is the master copy and holds the setting; a card that refused the file
    // is told here, since no page picture exists for it.
    if (saveSysConfigFile() == 0) DBG_ERROR(kPath, "%s not written", kSysConfigFile);
    if (m_Table.order == SAVE_FILE_FIRST) saveNandConfig();
}

// SendMessage returns only when the desktop has handled the request; wParam names the page that
// asks, lParam the one wanted.
void CSettingsPage::OpenPage(int target) {
    SendMessage(GetDesktopHandle(), MSG_DESKTOP_CREATE_DIALOG, static_cast<WPARAM>(m_Table.id),
                static_cast<LPARAM>(target));
}

int CSettingsPage::OptionIndex(HWND hWnd, int id) const {
    return static_cast<int>(GetWindowElementAttr(GetDlgItem(hWnd, id), ATTR_OPTION_VALUE) & 0xFF);
}

void CSettingsPage::SetGlyphs(HWND hWnd, int id, char label, char base) {
    // Label 'A' with base 'E' gives 0x4541; a zero label gives 0 whatever the base. The unsigned
    // casts keep a character above 0x7F from spreading its sign over the word.
    DWORD word = label ? static_cast<DWORD>((static_cast<unsigned char>(base) << 8) | static_cast<unsigned char>(label)) : 0;
    SetWindowElementAttr(GetDlgItem(hWnd, id), ATTR_OPTION_GLYPHS, word);
}

const PageOption* CSettingsPage::OptionOf(int id) const {
    for (size_t i = 0; i < m_Table.optionCount; ++i)
        if (m_Table.options[i].id == id) return &m_Table.options[i];
    return nullptr;
}

const PageControl* CSettingsPage::ControlOf(int id) const {
    for (size_t i = 0; i < m_Table.controlCount; ++i)
        if (m_Table.controls[i].id == id) return &m_Table.controls[i];
    return nullptr;
}

// The field must lie within one byte. With byte 40 at 0x2E, bit 0 and width 3 give 6, bit 3 and
// width 3 give 5. A byte outside the record reads as 0.
int CSettingsPage::NandField(int byte, int bit, int width) {
    if (byte < 0 || byte >= static_cast<int>(sizeof(SysNandParam))) return 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(getNandConfig());
    return (bytes[byte] >> bit) & ((1 << width) - 1);
}

// Only the masked bits change: bit 3 and width 3 give mask 0x38, so writing 2 into 0x2E gives
// 0x16, and the 6 in bits 0-2 stays.
void CSettingsPage::SetNandField(int byte, int bit, int width, int value) {
    if (byte < 0 || byte >= static_cast<int>(sizeof(SysNandParam))) return;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(getNandConfig());
    const int mask = ((1 << width) - 1) << bit;
    bytes[byte] = static_cast<uint8_t>((bytes[byte] & ~mask) | ((value << bit) & mask));
}

// The field must be a 32-bit integer, for four bytes are written whatever its type. The range
// check counts all four, and an offset that fails it is ignored without a message.
void SetSysParamField(int offset, int value) {
    if (offset < 0 || offset + static_cast<int>(sizeof(int32_t)) > static_cast<int>(sizeof(SysParam))) return;
    int32_t v = value;
    std::memcpy(reinterpret_cast<uint8_t*>(getSysParam()) + offset, &v, sizeof v);
}
