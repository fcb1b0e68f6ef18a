#pragma once
// The gyroscope driver of the video stabiliser. Its calibration is still to come; until then
// every operation fails.

// op 1: fetch the calibration just made and store it; 2: load the stored one. 0, or -1.
int gyrosensor_calibration(int op);
