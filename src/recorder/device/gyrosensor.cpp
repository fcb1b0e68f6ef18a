#include "recorder/device/gyrosensor.h"

int gyrosensor_calibration(int) { return -1; }
