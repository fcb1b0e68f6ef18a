#pragma once
// The live view's skins of rows (the quick bar's buttons and the status window's picture), made
// again after the user interface's pictures with every row in its own shade and labelled with
// its row number, so that a snapshot tells which row a button or the status window shows.

#include <string>

// Rewrites the desktop's pictures of more than one row under dir (the language folder). 0, or -1.
int write_ui_live_bitmaps(const std::string& font, const std::string& dir);
