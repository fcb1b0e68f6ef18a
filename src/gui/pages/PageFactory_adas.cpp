#include "gui/PageFactory.h"

// No page of this family is built yet: the router records the request and stays.
CMenuBase* NewAdasPage(int, int) { return nullptr; }
