#pragma once
// The screen on request: while the kit runs, a file run/snapshot under the sandbox root asks
// for the screen as a picture. The kit writes run/screen.png (the screen composed through the
// colour key, RGB565 widened by repeating its top bits; with a display engine that shows the
// screen on a device of its own, what that device shows, beside run/ui.png and the engine's
// own pictures: mg_snapshot_request) under another name first and then renames it, so a
// reader never sees half a file, and removes the request once all are in place. The input thread
// looks for a request on every pass of its loop (at least five times a second).

// Serves a waiting request, if there is one. 0, or -1 when the picture could not be written
// (the request is then removed all the same, so a test waiting on it ends).
int kit_snapshot_watch();
