#include "ui_adas_bitmaps.h"

int write_adas_bitmaps(const std::string&, const std::string&) { return 0; }
