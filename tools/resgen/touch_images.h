#pragma once
// The touch calibration page's pictures, in the language folder: touch/title.bmp 320x60 (the
// page's title bar), touch/pointer.bmp 50x50 (the target, centred), and the step pictures
// drawn at (54, 110), 372x100: start, verify, failure, complete and retry. All on the page's
// background colour (RGB565 0x2104), so that they sit on the page without a seam.

#include <string>

// Writes res_dir/<language>/touch/*.bmp. 0, or -1 with a message.
int write_touch_images(const std::string& font_dir, const std::string& res_dir, const std::string& language);
