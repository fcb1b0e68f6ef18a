// The pages made by the router through a maker of their own.

#include "gui/PageFactory.h"

CMenuBase* NewPlayerPage(int) { return nullptr; }

CMenuBase* NewBrowserPage(int) { return nullptr; }
