#pragma once
// Marker files on the card that switch the factory mode and the debug features at start-up,
// by their presence only. Called by the start-up load; a card that is not mounted has none.

// Clears the debug switches of SysStatus, then sets those of the first marker found, in the
// order PRODUCT.cfg, debug.xml, Configs/log.secret, tmp.xml, tmposd.xml. 1.
int loadETCConfig();
// 1 when /mnt/sdcard/debug.xml can be opened for reading, else 0.
int checkDebugFile();
