#pragma once
// The desktop's way to make the menu and the settings pages: each function constructs its
// page and runs it (its window created, hosted by the desktop) with parent, the id of the page
// that asks (0 for the live view), and returns the object, which the desktop owns and deletes.
// Main thread only.

#include "gui/MenuBase.h"

CMenuBase* NewMenuPage(int parent);
CMenuBase* NewSystemPage(int parent);
CMenuBase* NewDisplayPage(int parent);
CMenuBase* NewSensPage(int parent);
CMenuBase* NewSoundPage(int parent);
CMenuBase* NewCameraPage(int parent);
CMenuBase* NewCameraFpsPage(int parent);
CMenuBase* NewCameraQPage(int parent);
CMenuBase* NewCameraIspPage(int parent);
CMenuBase* NewCameraCifPage(int parent);
CMenuBase* NewCameraUvcPage(int parent);
CMenuBase* NewOmplarPage(int parent);
// The page of one of the ids above, or null for any other id.
CMenuBase* NewSettingsPage(int id, int parent);
