#pragma once
// The NAND copy of the user settings (vendor item 6) and its reconciliation with the copy
// read from the card: the NAND side wins field by field, a few consistency rules tie
// settings together, and a different storage share is left for the user to confirm.
// Loads and saves may run on any thread; the reconciliation runs once at start-up.

#include <cstdint>

// Reads item 6 into SysNandParam. A record that is absent, short or of a bad magic is reset
// to the defaults and written back; when the storage itself cannot be read the defaults are
// used in memory only, so a passing fault never overwrites the stored settings. Settings out
// of their usable range are replaced by their defaults in memory. Always 1.
int loadNandConfig();
// Writes SysNandParam as item 6; a failure is only printed. Always 1.
int saveNandConfig();

// Start-up reconciliation: for a mounted card (status 5 or 6) with the same storage share
// in both records runs checkNandSum; with another share posts MSG_NOSAME_NAND_AND_SYS to the
// GUI task and copies nothing. 1 when the check ran, else 0.
int check_sdcard_ratio();
// Copies every differing NAND setting into SysParam with its log line; when any differed,
// applies the consistency rules and the record times and saves the file once.
void checkNandSum();
// Consistency rules on both records; 1, or the result of saving the file when it changed.
int checkNandAndSys();
// Bounds the storage share and couples it to parking time-lapse; 1.
int check_NandAndSys_Ratio();
// Copies every NAND setting into SysParam and sets the key-tone volume from sndSpeaker;
// saves nothing; 1.
int debugNandSum();

// First-use choices into both records, then both stores written. 0, or -1 (nothing changed)
// for a value outside its range.
int parameter_userset_to_sysAndNand(int language, int utcOffset, int sdcardRatio, int parkTimelapse);
// Factory reset of the NAND record keeping touch calibration, language and WifiOn; 0.
int parameter_init_vexmora_recover_nandflash();

// Debugging dumps (no passphrase is ever printed).
struct _RK_VERDOR_REQ;
void printNandAndSys(const char* title);
void rknand_print_hex_data(const char* title, const _RK_VERDOR_REQ* req);
void rknand_print_hex_data_original(const char* title, const unsigned long* words, unsigned long len);
