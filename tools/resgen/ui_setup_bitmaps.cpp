#include "ui_setup_bitmaps.h"

int write_setup_bitmaps(const std::string&, const std::string&) { return 0; }
