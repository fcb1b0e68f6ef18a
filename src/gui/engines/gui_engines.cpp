/*
 * Enters the event keyboard driver, two display engines and two input engines in the kit's tables,
 * as one step before the kit starts.
 */
#include "gui/engines/gui_engines.h"

#include "gui/engines/ial_rkinput.h"
#include "gui/engines/ial_tslib.h"
#include "gui/engines/kbddev_event.h"
#include "gui/engines/rkfb.h"
#include "gui/engines/shadow.h"

#include "minigui/gal.h"
#include "minigui/ial.h"

int gui_engines_register(void) {
    IAL_SetKeyboardDriver(&kbddev_event);
    // The first refusal ends the chain; engines entered before it stay registered.
    if (GAL_RegisterEngine(&FB_bootstrap) < 0 || GAL_RegisterEngine(&SHADOW_bootstrap) < 0 ||
        IAL_RegisterEngine("tslib", InitTSLibInput, TermTSLibInput) < 0 ||
        IAL_RegisterEngine("RKKeybroad", InitRKInput, TermRKInput) < 0)
        return -1;
    return 0;
}
