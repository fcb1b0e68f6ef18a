#pragma once
// The touch panel's calibration at boot: the calibration file written from the NAND record
// and the touch library made to read it again. Called once by the start-up, after the
// settings are loaded and before the GUI task is made.

void configTouch();
