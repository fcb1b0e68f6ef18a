#pragma once
// What every settings page shares: a full-screen page of the live-view desktop built from a
// static template, with buttons it draws itself from the common skins and a bitmap font of its
// own, and option tiles that step through their values on each tap. The edits stay in the
// tiles until EXIT (after the save question) or SAVE writes them into both settings records
// and both stores; MENU leaves without saving. Each page class gives its page table (the page,
// its images and font, its template rows, its options, its save order) and its own statics;
// this class runs the table.
// Everything runs on the windowing kit's main thread. The desktop deletes a page only after
// the handler that asked for the next page has returned.

#include "gui/MenuBase.h"

#include <cstddef>
#include <cstdint>

// The common buttons of the settings pages, at y 260 left of the title.
constexpr int IDC_COMMON_MENU = 2249;
constexpr int IDC_COMMON_EXIT = 2250;
constexpr int IDC_COMMON_SAVE = 2251;

// What a template row is for.
enum PageRole {
    ROLE_MENU = 0,   // leaves for the menu page, nothing saved
    ROLE_EXIT,       // saves after the question, then its page
    ROLE_SAVE,       // saves without the question, then its page
    ROLE_OPTION,     // steps its option
    ROLE_ACTION,     // opens its target page, nothing saved
    ROLE_EMPTY,      // a disabled tile that only shows its skin
};

struct PageControl {
    int id;
    int x, y, w, h;
    int skin;         // common image index
    PageRole role;
    char label;       // action tiles: their glyph word (0: none)
    char base;
    int target;       // action tiles: the page they open
};

// One setting of a page: a bit field of the NAND record (byte.bits) and, unless sysOffset is
// negative, the int of SysParam of the same name. nandByte < 0: a value the page shows but
// never stores.
struct PageOption {
    int id;
    int nandByte;
    int bit;          // the field's lowest bit
    int width;        // in bits
    int sysOffset;
    int count;
    char label;
    char base;
};

enum SaveOrder { SAVE_FILE_FIRST = 0, SAVE_NAND_FIRST };

struct PageTable {
    const char* name;
    int id;
    int exitPage;                 // EXIT and SAVE
    int menuPage;                 // MENU
    const char* itemFont;         // the glyph strip (registered first)
    const char* title;            // drawn at (160, 260)
    const char* devFont;          // bmp-FAMILY-rrncnn-WIDTH-SIZE-ISO8859-1
    const char* family;
    int glyphs;
    int glyphWidth;
    int size;
    ITEMPOS pos;
    const PageControl* controls;  // in template order
    size_t controlCount;
    const PageOption* options;
    size_t optionCount;
    SaveOrder order;
    bool erasesBackground;        // the hubs leave their background alone
};

// A page class's statics, which the family fills and reads on its behalf.
struct PageStatics {
    WNDPROC* oldButtonProc;
    DLGTEMPLATE* dlgTemplate;
    CTRLDATA* dlgControls;        // table.controlCount rows
    WNDPROC dlgProc;
    WNDPROC buttonProc;
};

class CSettingsPage : public CMenuBase {
public:
    CSettingsPage(const PageTable& table, const PageStatics& statics);
    ~CSettingsPage() override;
    using CMenuBase::OnCommand;

    // Registers the images, makes the font and creates the page's window hosted by the
    // desktop; the window remembers parent, the page that asked, to delete it once shown.
    void Run(int parent);
    virtual int CreateBmpLogFont();
    virtual void DestoryBmpLogFont();

    BOOL OnInitDialog(HWND hWnd) override;
    void GetParms(HWND hWnd) override;
    // The save: nothing when no option differs from the NAND record; the question first when
    // m_bEnableSavePopup is set; then every option into both records, the page's own rules,
    // both stores in the page's order and the notice.
    void SetParms(HWND hWnd) override;
    int RegisterImages() override;
    void UnRegisterImages() override;

    PLOGFONT Font() const { return m_BmpLogFont; }
    const PageTable& Table() const { return m_Table; }
    // The page object of a page window or of one of its buttons.
    static CSettingsPage* OfWindow(HWND hWnd);
    static CSettingsPage* OfButton(HWND hWnd);

    // The save question of every page; true when the user agreed.
    static bool AskToSave();

    // The family's window and button procedures, called by each class's own.
    static int FamilyDlgProc(HWND hWnd, int message, WPARAM wParam, LPARAM lParam);
    static int FamilyButtonProc(WNDPROC old, HWND hWnd, int message, WPARAM wParam, LPARAM lParam);

    // The value of a NAND bit field, and the field written masked to its width (the byte's
    // other bits kept). Fields of bytes outside the record read 0 and are not written.
    static int NandField(int byte, int bit, int width);
    static void SetNandField(int byte, int bit, int width, int value);

protected:
    BOOL OnCommand(HWND hWnd, int id, int nc) override;
    void OnPaint(HWND hWnd, HDC hdc) override;
    bool ErasesBackground() const override { return m_Table.erasesBackground; }

    // Steps of the save that pages change.
    // The value an option stores for a tile index; by default the index cut to the field.
    virtual int StoredValue(const PageOption& option, int index) const;
    // The page's own rules after the options are in the records.
    virtual void OnSaveRules(HWND) {}
    bool AnyChanged(HWND hWnd) const;
    void StoreOptions(HWND hWnd);
    void WriteStores();
    // The window, the images and the font released once. A page whose images or font are its
    // own calls it from its destructor, where its overrides still run; the family's
    // destructor calls it for the others.
    void Release();
    // Sends the page request of the desktop: this page asks for target.
    void OpenPage(int target);

    int OptionIndex(HWND hWnd, int id) const;
    void SetGlyphs(HWND hWnd, int id, char label, char base);
    const PageOption* OptionOf(int id) const;
    const PageControl* ControlOf(int id) const;

    DEVFONT* m_BmpFont = nullptr;
    PLOGFONT m_BmpLogFont = nullptr;
    bool m_bEnableSavePopup = false;

private:
    const PageTable& m_Table;
    PageStatics m_Statics;
    bool m_Released = false;
};

// Writes the int of SysParam at offset.
void SetSysParamField(int offset, int value);
