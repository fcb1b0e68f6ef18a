#pragma once
// The boot-time touch calibration: the NAND record's seven numbers become the calibration
// file tslib reads (/tmp/pointercal), and tslib loads it when the input engine runs. Called
// once by Main after the settings are loaded, before the GUI task exists.

void configTouch();
