// The board's touch panel comes with its input engine; until then the kit's own input engine
// needs no calibration.

#include "gui/Touch.h"

void configTouch() {}
