#include "recorder/device/MDProcess.h"

int DetachMDProcess() { return 0; }
