#pragma once
// Device contexts over windows: a client DC (drawing outside a paint), the DC of a paint, and
// what happens when one is released: the drawing is composed onto the screen, and windows that
// lie over what was drawn are asked to paint again.

#include "kit/DeviceContext.h"
#include "kit/KitWindow.h"

#include <memory>

// A DC over the client area of win, clipped by its ancestors and, when paintRect is given,
// by that rectangle (client coordinates). The kit's lock must be held.
std::unique_ptr<CDeviceContext> kit_window_dc(CKitWindow* win, CDeviceContext::Kind kind,
                                              const RECT* paintRect);
// Puts what a window DC drew on the screen. The kit's lock must not be held.
void kit_release_window_dc(std::unique_ptr<CDeviceContext> dc);
