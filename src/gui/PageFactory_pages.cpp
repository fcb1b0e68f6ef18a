// The makers of the player and browser pages.

#include "gui/Browser.h"
#include "gui/PageFactory.h"
#include "gui/Player.h"

CMenuBase* NewPlayerPage(int parent) {
    auto* page = new CPlayer();
    page->Run(parent);
    return page;
}

CMenuBase* NewBrowserPage(int parent) {
    auto* page = new CBrowser(parent);
    page->Run(parent);
    return page;
}
