/*
 * Goes through the shared picture table and writes the desktop's multi-state entries again with
 * numbered rows, replacing the files already there.
 */
#include "ui_live_bitmaps.h"

#include "ui_bitmaps.h"
#include "ui_page_bitmaps.h"

#include <cstring>

int write_ui_live_bitmaps(const std::string& font, const std::string& dir) {
    for (int i = 0; i < kUiPictureCount; ++i) {
        const UiPicture& pic = kUiPictures[i];
        // Single-state pictures keep their first version, since they have no rows to number.
        if (pic.parts < 2 || std::strncmp(pic.name, "desktop/", 8) != 0) continue;
        if (ui_write_rows(font, dir, pic) != 0) return -1;
    }
    return 0;
}
