/*
 * Compose builds the changed area in an RGB565 scratch picture from the main windows' buffers,
 * then writes it to the device surface, converting when that surface is 32-bit. Pixels reads the
 * surface back as RGB565, and Snapshot starts from that copy, mixes in the video layer where the
 * colour key matches, and writes a PNG. Compose releases the kit's lock before taking m_Still,
 * m_Lock and a buffer's lock, in that order. The engine's update call and the registered callbacks
 * run with m_Lock released.
 */
#include "kit/Screen.h"

#include "kit/KitState.h"
#include "kit/Surface.h"
#include "minigui/host.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Copied out under the kit's lock; the shared_ptr keeps the pixels alive if the window goes away
// while Compose is still reading them.
struct CLayer {
    RECT rect;
    std::shared_ptr<CSurface> buffer;
};

// Repeating the top bits makes full intensity stay full: red 31 becomes 248, then 248 | 7 = 255.
// The format's loss and shift values then place each channel.
uint32_t To8888(const GAL_PixelFormat* f, uint16_t c) {
    uint32_t r = ((c >> 11) & 0x1F) << 3, g = ((c >> 5) & 0x3F) << 2, b = (c & 0x1F) << 3;
    r |= r >> 5;
    g |= g >> 6;
    b |= b >> 5;
    return ((r >> f->Rloss) << f->Rshift) | ((g >> f->Gloss) << f->Gshift) |
           ((b >> f->Bloss) << f->Bshift);
}

// Reverse of To8888. With 8-bit channels the added low bits are cut off again, so a colour
// survives the round trip and still equals the 565 colour key.
uint16_t From8888(const GAL_PixelFormat* f, uint32_t v) {
    uint32_t r = ((v & f->Rmask) >> f->Rshift) << f->Rloss;
    uint32_t g = ((v & f->Gmask) >> f->Gshift) << f->Gloss;
    uint32_t b = ((v & f->Bmask) >> f->Bshift) << f->Bloss;
    return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | ((b & 0xFF) >> 3));
}

}  // namespace

// Allocated once and never deleted, so no destructor runs at process exit under a thread that
// still uses the screen.
CScreen& CScreen::Get() {
    static CScreen* screen = new CScreen();
    return *screen;
}

// Starts with a black video layer of the screen's size and the key switched off; the key's value,
// the state query and the snapshot hook carry over.
void CScreen::Attach(GAL_VideoDevice* device) {
    std::lock_guard<std::mutex> held(m_Lock);
    m_Device = device;
    GAL_Surface* s = device ? device->screen : nullptr;
    m_Video.assign(s ? static_cast<size_t>(s->w) * s->h : 0, 0);
    m_KeyOn = false;
}

void CScreen::Detach() {
    std::lock_guard<std::mutex> held(m_Lock);
    m_Device = nullptr;
}

int CScreen::Width() {
    std::lock_guard<std::mutex> held(m_Lock);
    return m_Device && m_Device->screen ? m_Device->screen->w : 0;
}

int CScreen::Height() {
    std::lock_guard<std::mutex> held(m_Lock);
    return m_Device && m_Device->screen ? m_Device->screen->h : 0;
}

// The caller holds m_Lock and has checked the device, its pixels and the bounds. Pitch counts
// bytes, so the row is found through a byte pointer before x is applied in whole pixels.
void CScreen::Store(int x, int y, uint16_t c) {
    GAL_Surface* s = m_Device->screen;
    uint8_t* row = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
    if (s->format->BytesPerPixel == 2) {
        reinterpret_cast<uint16_t*>(row)[x] = c;
    } else if (s->format->BytesPerPixel == 4) {
        reinterpret_cast<uint32_t*>(row)[x] = To8888(s->format, c);
    }
}

void CScreen::Compose(const RECT& rc) {
    std::vector<CLayer> layers;
    {
        // The layers are gathered first, in the order of kit.mains, so that the kit's lock is free
        // again before the screen's locks are taken.
        CKitState& kit = CKitState::Get();
        std::lock_guard<std::mutex> held(kit.lock);
        for (HWND h : kit.mains) {
            CKitWindow* w = kit.Find(h);
            if (w && w->Visible() && w->buffer) layers.push_back({w->rect, w->buffer});
        }
    }
    GAL_VideoDevice* device = nullptr;
    GAL_Rect changed{};
    {
        // Held until the last pixel is stored, so whoever calls HoldStill finds a finished
        // composition, not a half-written one.
        std::lock_guard<std::mutex> still(m_Still);
        std::lock_guard<std::mutex> held(m_Lock);
        if (!m_Device || !m_Device->screen || !m_Device->screen->pixels) return;
        GAL_Surface* s = m_Device->screen;
        RECT area;
        RECT whole{0, 0, s->w, s->h};
        if (!IntersectRect(&area, &rc, &whole)) return;
        int w = area.right - area.left;
        // Zero is black in RGB565, which is what shows wherever no window covers the area.
        std::vector<uint16_t> out(static_cast<size_t>(w) * (area.bottom - area.top), 0);
        // Later layers overwrite earlier ones, so the order of the list is the stacking order.
        for (const CLayer& layer : layers) {
            RECT part;
            if (!IntersectRect(&part, &area, &layer.rect)) continue;
            std::lock_guard<std::mutex> buf(layer.buffer->lock);
            int bw = layer.buffer->Width();
            for (int y = part.top; y < part.bottom; ++y) {
                int by = y - layer.rect.top;
                if (by >= layer.buffer->Height()) break;
                // For a window at left = -10 and an area starting at 0, bx0 is 10: copying starts
                // at the buffer's column 10. The count is also cut to the buffer's width, since
                // the window's rectangle may be larger than its buffer.
                int bx0 = part.left - layer.rect.left;
                int n = std::min(part.right - part.left, bw - bx0);
                if (n <= 0) continue;
                std::copy_n(&layer.buffer->pixels[static_cast<size_t>(by) * bw + bx0], n,
                            &out[static_cast<size_t>(y - area.top) * w + (part.left - area.left)]);
            }
        }
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                Store(x, y, out[static_cast<size_t>(y - area.top) * w + (x - area.left)]);
        device = m_Device;
        changed = GAL_Rect{static_cast<Sint16>(area.left), static_cast<Sint16>(area.top),
                           static_cast<Uint16>(w), static_cast<Uint16>(area.bottom - area.top)};
    }
    // Called with both locks released, so an engine that calls Pixels or HoldStill from here does
    // not block on itself.
    if (device->UpdateRects) device->UpdateRects(device, 1, &changed);
}

// Returns rows packed without padding, whatever the surface's pitch, or an empty vector when no
// screen is attached.
std::vector<uint16_t> CScreen::Pixels() {
    std::lock_guard<std::mutex> held(m_Lock);
    std::vector<uint16_t> out;
    if (!m_Device || !m_Device->screen || !m_Device->screen->pixels) return out;
    GAL_Surface* s = m_Device->screen;
    out.resize(static_cast<size_t>(s->w) * s->h);
    for (int y = 0; y < s->h; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        for (int x = 0; x < s->w; ++x) {
            out[static_cast<size_t>(y) * s->w + x] =
                s->format->BytesPerPixel == 2
                    ? reinterpret_cast<const uint16_t*>(row)[x]
                    : From8888(s->format, reinterpret_cast<const uint32_t*>(row)[x]);
        }
    }
    return out;
}

// The picture is laid at the top left: a smaller one leaves black around it, a larger one is
// cropped. On a 320-wide screen a 400-wide source loses columns 320 to 399. Null pixels just clear
// the layer.
void CScreen::SetVideoLayer(const uint16_t* pixels, int width, int height) {
    std::lock_guard<std::mutex> held(m_Lock);
    if (!m_Device || !m_Device->screen) return;
    int sw = m_Device->screen->w, sh = m_Device->screen->h;
    m_Video.assign(static_cast<size_t>(sw) * sh, 0);
    if (!pixels) return;
    for (int y = 0; y < std::min(sh, height); ++y)
        for (int x = 0; x < std::min(sw, width); ++x)
            m_Video[static_cast<size_t>(y) * sw + x] = pixels[static_cast<size_t>(y) * width + x];
}

void CScreen::SetColorKey(uint16_t key565, bool enable) {
    std::lock_guard<std::mutex> held(m_Lock);
    m_Key = key565;
    m_KeyOn = enable;
}

// The key is handed out even while keying is off; only the return value tells whether it applies.
bool CScreen::GetColorKey(uint16_t* key565) {
    std::lock_guard<std::mutex> held(m_Lock);
    if (key565) *key565 = m_Key;
    return m_KeyOn;
}

void CScreen::SetStateQuery(int (*query)(void)) {
    std::lock_guard<std::mutex> held(m_Lock);
    m_StateQuery = query;
}

// The query is copied and called outside the lock, so it may itself use CScreen. Without a query
// the screen counts as on.
bool CScreen::ScreenOn() {
    int (*query)(void);
    {
        std::lock_guard<std::mutex> held(m_Lock);
        query = m_StateQuery;
    }
    return query ? query() != 0 : true;
}

// Takes only m_Lock, because SnapshotRequest calls it with m_Still already held and that mutex is
// not recursive.
int CScreen::Snapshot(const char* hostPath, int mode) {
    std::vector<uint16_t> ui = Pixels();
    int w = Width(), h = Height();
    if (ui.empty() || !hostPath) return -1;
    if (mode == MG_SNAPSHOT_COMPOSED) {
        std::lock_guard<std::mutex> held(m_Lock);
        // The size check keeps the shared index i inside both pictures.
        if (m_KeyOn && m_Video.size() == ui.size()) {
            for (size_t i = 0; i < ui.size(); ++i)
                if (ui[i] == m_Key) ui[i] = m_Video[i];
        }
    }
    return mg_png_write_rgb565(hostPath, ui.data(), w, h);
}

void CScreen::SetSnapshotHook(int (*hook)(const char*)) {
    std::lock_guard<std::mutex> held(m_Lock);
    m_SnapshotHook = hook;
}

namespace {

// Writes one picture under another name first, so that a reader never sees half a file.
int WriteWhole(CScreen& screen, const std::string& dir, const char* name, int mode) {
    // "screen.png" is first written as ".screen.png.part" in the same folder, so the rename stays
    // within one file system and replaces the old picture in one step.
    std::string final = dir + "/" + name, part = dir + "/." + name + ".part";
    if (screen.Snapshot(part.c_str(), mode) != 0 || rename(part.c_str(), final.c_str()) != 0) {
        unlink(part.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

// m_Still is held across all pictures so that they show the same moment. The hook must therefore
// not compose or call HoldStill on this thread, which would deadlock.
int CScreen::SnapshotRequest(const char* hostDir) {
    if (!hostDir) return -1;
    std::lock_guard<std::mutex> still(m_Still);
    int (*hook)(const char*);
    {
        std::lock_guard<std::mutex> held(m_Lock);
        hook = m_SnapshotHook;
    }
    if (!hook) return WriteWhole(*this, hostDir, "screen.png", MG_SNAPSHOT_COMPOSED);
    // The hook runs even when ui.png failed, so the engine's pictures may exist although the
    // result is -1.
    int ui = WriteWhole(*this, hostDir, "ui.png", MG_SNAPSHOT_UI);
    int engine = hook(hostDir);
    return ui == 0 && engine == 0 ? 0 : -1;
}

// ---- host entry points -----------------------------------------------------------------------

int mg_screen_width(void) { return CScreen::Get().Width(); }
int mg_screen_height(void) { return CScreen::Get().Height(); }
std::vector<uint16_t> mg_screen_pixels(void) { return CScreen::Get().Pixels(); }

void mg_screen_set_video_layer(const uint16_t* pixels, int width, int height) {
    CScreen::Get().SetVideoLayer(pixels, width, height);
}

// Packs the colour to 565, the form Snapshot compares: (255, 0, 255) becomes 0xF81F. The dropped
// low bits mean that close colours share one key.
void mg_screen_set_color_key(Uint8 r, Uint8 g, Uint8 b, BOOL enable) {
    uint16_t key = static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
    CScreen::Get().SetColorKey(key, enable != 0);
}

BOOL mg_screen_get_color_key(uint16_t* key565) {
    return CScreen::Get().GetColorKey(key565) ? TRUE : FALSE;
}

void mg_set_screen_state_query(int (*query)(void)) { CScreen::Get().SetStateQuery(query); }

int mg_snapshot_png(const char* host_path, int mode) {
    return CScreen::Get().Snapshot(host_path, mode);
}

void mg_set_snapshot_hook(MG_SNAPSHOT_HOOK hook) { CScreen::Get().SetSnapshotHook(hook); }

int mg_snapshot_request(const char* host_dir) { return CScreen::Get().SnapshotRequest(host_dir); }
