#pragma once
// The stamp's logos: one BMP per frame-size tier, drawn on the stamp's transparent key
// colour (RGB 8, 0, 0) in colours of the stamp's palette, at the size of the tier's logo
// area: watermark.bmp 144x48 (loaded, used by no tier), _240p and _360p 48x16, _480p
// 72x24, _720p 96x32, _1080p 144x48, _1440p 192x64.

#include <string>

// Writes res_dir/watermark/*.bmp. 0, or -1 with a message.
int write_watermark_logos(const std::string& font_dir, const std::string& res_dir);
