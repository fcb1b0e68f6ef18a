/*
 * Fetches the program's screen through request and answer files, and compares it pixel by pixel
 * with bitmaps loaded through the kit's own loader. Both sides end up as RGB565 rows without
 * padding in a Picture, so a match means equal values, with no tolerance.
 */
#include "support/screen.h"

#include "support/wait_until.h"

#include "minigui/gdi.h"
#include "minigui/host.h"

#include <unistd.h>

Picture load_resource(const std::string& name) {
    Picture p;
    BITMAP bmp{};
    if (LoadBitmapFromFile(HDC_INVALID, &bmp, ("/vexmora/res/ko/" + name).c_str()) != 0) return p;
    p.w = static_cast<int>(bmp.bmWidth);
    p.h = static_cast<int>(bmp.bmHeight);
    for (int y = 0; y < p.h; ++y) {
        // Rows lie bmPitch bytes apart, which can be more than the pixels take, so each is copied
        // by width.
        const auto* row = reinterpret_cast<const uint16_t*>(bmp.bmBits + y * bmp.bmPitch);
        p.px.insert(p.px.end(), row, row + p.w);
    }
    UnloadBitmap(&bmp);
    return p;
}

bool snapshot(const TestRoot& root, Program& prog, Picture* shown, Picture* ui, int timeout_ms) {
    // Earlier pictures are removed first, or the wait could take an old screen.png for the answer.
    unlink(root.path("/run/ui.png").c_str());
    unlink(root.path("/run/screen.png").c_str());
    root.write("/run/snapshot", "");
    const bool written = wait_until([&] {
        prog.read_output(20);
        return !root.exists("/run/snapshot") && root.exists("/run/screen.png");
    }, timeout_ms, 10);
    if (!written) return false;
    if (ui && mg_png_read_rgb565(root.path("/run/ui.png").c_str(), &ui->px, &ui->w, &ui->h) != 0) return false;
    return mg_png_read_rgb565(root.path("/run/screen.png").c_str(), &shown->px, &shown->w, &shown->h) == 0;
}

bool shows(const Picture& screen, const Picture& picture, int x, int y, Area part) {
    const int x1 = part.x1 ? part.x1 : picture.w, y1 = part.y1 ? part.y1 : picture.h;
    // An unreadable bitmap has width 0 and is refused here; its empty area would otherwise match
    // without a single comparison.
    if (picture.w == 0 || part.x0 < 0 || part.y0 < 0 || x1 > picture.w || y1 > picture.h || x + part.x0 < 0 ||
        y + part.y0 < 0 || x + x1 > screen.w || y + y1 > screen.h)
        return false;
    for (int py = part.y0; py < y1; ++py)
        for (int px = part.x0; px < x1; ++px)
            if (screen.at(x + px, y + py) != picture.at(px, py)) return false;
    return true;
}

bool shows(const Picture& screen, const char* name, int x, int y, Area part) {
    return shows(screen, load_resource(name), x, y, part);
}
