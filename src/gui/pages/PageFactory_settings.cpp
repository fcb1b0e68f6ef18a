/*
 * Maps page ids to newly made pages that are already running. Pages with a default constructor go
 * through RunNew, which constructs, runs and returns the object. NewSettingsPage picks the
 * function by id and hands ids it does not know to the set-up factory and then to the
 * driver-assistance one.
 */
#include "gui/PageFactory.h"

#include "gui/pages/Camera.h"
#include "gui/pages/CameraCif.h"
#include "gui/pages/CameraFps.h"
#include "gui/pages/CameraIsp.h"
#include "gui/pages/CameraQ.h"
#include "gui/pages/CameraUvc.h"
#include "gui/pages/Display.h"
#include "gui/pages/Menu.h"
#include "gui/pages/OmPLar.h"
#include "gui/pages/Sens.h"
#include "gui/pages/System.h"
#include "gui/pages/UISound.h"

namespace {
// The unnamed namespace keeps this template apart from those of the same name in the other page
// factories.
template <class Page>
CMenuBase* RunNew(int parent) {
    auto* page = new Page();
    page->Run(parent);
    return page;
}
}  // namespace

// RunNew cannot serve here, because CMenu takes the parent in its constructor as well as in Run.
CMenuBase* NewMenuPage(int parent) {
    auto* page = new CMenu(parent);
    page->Run(parent);
    return page;
}
CMenuBase* NewSystemPage(int parent) { return RunNew<CSystem>(parent); }
CMenuBase* NewDisplayPage(int parent) { return RunNew<CDisplay>(parent); }
CMenuBase* NewSensPage(int parent) { return RunNew<CSens>(parent); }
CMenuBase* NewSoundPage(int parent) { return RunNew<CUISound>(parent); }
CMenuBase* NewCameraPage(int parent) { return RunNew<CCamera>(parent); }
CMenuBase* NewCameraFpsPage(int parent) { return RunNew<CCameraFps>(parent); }
CMenuBase* NewCameraQPage(int parent) { return RunNew<CCameraQ>(parent); }
CMenuBase* NewCameraIspPage(int parent) { return RunNew<CCameraIsp>(parent); }
CMenuBase* NewCameraCifPage(int parent) { return RunNew<CCameraCif>(parent); }
CMenuBase* NewCameraUvcPage(int parent) { return RunNew<CCameraUvc>(parent); }
CMenuBase* NewOmplarPage(int parent) { return RunNew<COmPLar>(parent); }

CMenuBase* NewSettingsPage(int id, int parent) {
    switch (id) {
    case ID_MENU_DIALOG: return NewMenuPage(parent);
    case ID_SYSTEM_DIALOG: return NewSystemPage(parent);
    case ID_DISPLAY_DIALOG: return NewDisplayPage(parent);
    case ID_SENS_DIALOG: return NewSensPage(parent);
    case ID_SOUND_DIALOG: return NewSoundPage(parent);
    case ID_CAMERA_DIALOG: return NewCameraPage(parent);
    case ID_CAMERAFPS_DIALOG: return NewCameraFpsPage(parent);
    case ID_CAMERAQ_DIALOG: return NewCameraQPage(parent);
    case ID_CAMERAISP_DIALOG: return NewCameraIspPage(parent);
    case ID_CAMERACIF_DIALOG: return NewCameraCifPage(parent);
    case ID_CAMERAUVC_DIALOG: return NewCameraUvcPage(parent);
    case ID_OMPLIR_DIALOG: return NewOmplarPage(parent);
    default: break;
    }
    // A page is made only on a match, so trying one factory after the other creates at most one;
    // null comes back only when neither knows the id.
    if (CMenuBase* page = NewSetupPage(id, parent)) return page;
    return NewAdasPage(id, parent);
}
