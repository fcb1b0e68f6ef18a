#pragma once
// The frame-buffer record of the running "rkfb" engine, for the plain functions beside it.

#include "fb/rkfb.h"

// Null while the engine has no frame buffer open.
struct fb* rkfb_current_fb();
