#pragma once
// Makers of the pages that live in files of their own, for the desktop's page router: each
// constructs its page and creates its window on the desktop (the page's Run with the id of
// the page that asked, 0 or 100 from the live view). The caller owns the page and deletes it
// through its virtual destructor. Null while this build has no such page.
// Main thread only.

class CMenuBase;

CMenuBase* NewPlayerPage(int parent);
CMenuBase* NewBrowserPage(int parent);

// The menu and the settings pages (src/gui/pages/).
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
// The clock, parking, Wi-Fi, information and SD card pages (ids 103, 106, 108, 116, 117).
CMenuBase* NewSetupPage(int id, int parent);
// The driver-assistance, calibration and factory pages (ids 120 to 124).
CMenuBase* NewAdasPage(int id, int parent);
// The page of one of the ids above, or null for any other id.
CMenuBase* NewSettingsPage(int id, int parent);
