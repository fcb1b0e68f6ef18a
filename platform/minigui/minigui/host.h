#pragma once
// What this host build of the windowing kit adds for tests, tools and people: feeding the
// in-memory input engine, reading the screen back, a video layer under the UI colour key, and
// PNG snapshots (libpng). Paths here are host paths (a test's temporary folder, a tool's
// output), not device paths.

#include "minigui/common.h"
#include <cstdint>
#include <vector>

// ---- the "dummy" input engine ----------------------------------------------------------------
// Queues a pointer sample (engine coordinates; buttons IAL_MOUSE_* bits) or a key change.
void mg_dummy_input_pointer(int x, int y, int buttons);
void mg_dummy_input_key(int scancode, BOOL pressed);
// A press and a release at one point.
void mg_dummy_input_tap(int x, int y);
// Waits until the input thread has delivered everything queued so far (posted to the owner
// threads' queues). 0, or -1 when that did not happen within timeout_ms of host time.
int mg_input_wait_idle(int timeout_ms);

// ---- the screen ------------------------------------------------------------------------------
int mg_screen_width(void);
int mg_screen_height(void);
// The UI surface as RGB565, row after row (width x height values).
std::vector<uint16_t> mg_screen_pixels(void);
// The video layer that shows through UI pixels of the colour-key colour (RGB565, the screen's
// size; shorter input is padded with black). Black until set.
void mg_screen_set_video_layer(const uint16_t* pixels, int width, int height);
// The UI layer's colour key as 8-bit components (RGB565 compares the top bits).
void mg_screen_set_color_key(Uint8 r, Uint8 g, Uint8 b, BOOL enable);
BOOL mg_screen_get_color_key(uint16_t* key565);
// What the display reports as the screen state; keys are dropped while it returns 0.
void mg_set_screen_state_query(int (*query)(void));

#define MG_SNAPSHOT_UI 0         // the UI surface alone
#define MG_SNAPSHOT_COMPOSED 1   // the UI over the video layer through the colour key
int mg_snapshot_png(const char* host_path, int mode);

// A display engine that shows the screen on a device of its own adds its pictures to every
// snapshot request through this hook (null: none). It runs with the screen held still and
// writes its files, each whole, into host_dir; 0, or -1 when one could not be written.
typedef int (*MG_SNAPSHOT_HOOK)(const char* host_dir);
void mg_set_snapshot_hook(MG_SNAPSHOT_HOOK hook);
// One snapshot request into host_dir, all of one moment, each file written under another
// name and then renamed: without a hook screen.png, the screen composed through the colour
// key; with one ui.png, the kit's screen alone, and the hook's files (the board's engines:
// screen.png, what the panel shows turned back to the screen's frame, and panel.png, the UI
// window as the panel holds it). 0 once all are in place.
int mg_snapshot_request(const char* host_dir);

// ---- PNG files -------------------------------------------------------------------------------
int mg_png_write_rgb565(const char* host_path, const uint16_t* pixels, int width, int height);
// Reads an 8-bit RGB or RGBA PNG into RGB565. 0, or -1 for a missing or unreadable file.
int mg_png_read_rgb565(const char* host_path, std::vector<uint16_t>* pixels, int* width,
                       int* height);
