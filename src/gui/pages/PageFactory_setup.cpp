#include "gui/PageFactory.h"

#include "gui/pages/Info.h"
#include "gui/pages/Park.h"
#include "gui/pages/SDCard.h"
#include "gui/pages/Time.h"
#include "gui/pages/Wifi.h"

namespace {
template <class Page>
CMenuBase* RunNew(int parent) {
    auto* page = new Page();
    page->Run(parent);
    return page;
}
}  // namespace

// The clock, parking, Wi-Fi, information and SD card pages; null for any other id.
CMenuBase* NewSetupPage(int id, int parent) {
    switch (id) {
    case ID_TIME_DIALOG: return RunNew<CTime>(parent);
    case ID_PARK_DIALOG: return RunNew<CPark>(parent);
    case ID_WIFI_DIALOG: return RunNew<CWifi>(parent);
    case ID_INFO_DIALOG: return RunNew<CInfo>(parent);
    case ID_SDCARD_DIALOG: return RunNew<CSDCard>(parent);
    default: return nullptr;
    }
}
