/*
 * Turns a driver-assistance page id into a running page, or null for an id it does not know.
 * RunNew constructs the page, then calls Run with the id of the page that asks, and returns the
 * object.
 */
#include "gui/PageFactory.h"

#include "gui/pages/AdasBasic.h"
#include "gui/pages/AdasMain.h"
#include "gui/pages/AdasSpeical.h"
#include "gui/pages/Calib.h"
#include "gui/pages/Manufacture.h"

namespace {
template <class Page>
CMenuBase* RunNew(int parent) {
    auto* page = new Page();
    page->Run(parent);
    return page;
}
}  // namespace

CMenuBase* NewAdasPage(int id, int parent) {
    switch (id) {
    case ID_ADAS_DIALOG: return RunNew<CAdasMain>(parent);
    case ID_ADASBASIC_DIALOG: return RunNew<CAdasBasic>(parent);
    case ID_ADASSPECIAL_DIALOG: return RunNew<CAdasSpeical>(parent);
    case ID_CALIB_DIALOG: return RunNew<CCalib>(parent);
    case ID_MF_DIALOG: return RunNew<CManufacture>(parent);
    default: return nullptr;
    }
}
