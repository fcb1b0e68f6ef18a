#pragma once
// The file player as the GUI's tests see it: a playback that exists from videoplay_init to a
// deinit, pauses when asked and answers the duration of the one context it was given. The
// recording stand-in of the facade's tests defines the exit calls; these are the rest. Every
// call lands in one log.

#include <cstdint>
#include <string>
#include <vector>

namespace engine_fake {

void reset();
// The calls since the last take: "init PATH", "pause", "deinit N".
std::vector<std::string> take();
// The context the running playback reports, and its duration.
void set_context(intptr_t context, int64_t duration_us);
bool running();

}  // namespace engine_fake
