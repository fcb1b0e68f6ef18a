#pragma once
// The start-up load of all settings and the factory resets built on it. The start-up calls
// parameter_init_vexmora once after the card has been mounted (and again when a card arrives
// while nothing runs), before the reconciliation check_sdcard_ratio. Runs on its caller's
// thread.

// Defaults, then sysenv.cfg, then the NAND record, the record times, the marker files; the
// live parameter record ends as the defaults with the record times and the access-point
// name, keeping from a valid file only the stored Wi-Fi fields (passphrase, station name and
// passphrase, Wi-Fi mode) that the parameter store accepts, and the file is rewritten with
// it. 0.
int parameter_init_vexmora();
// Factory reset of the settings file: parameter and SysParam defaults, written. 0.
int parameter_init_vexmora_recover_system();
// As the previous, with the NAND record reset and reloaded before the write. 0.
int parameter_init_vexmora_recover();
// Record lengths from the NAND record (parking 20 s with time-lapse else 60 s; drive 600 s
// with qel else 60 s), then the file written; the result of saveSysConfigFile.
int initRecordTime();
// The record lengths alone, without the write.
void applyRecordTime();
