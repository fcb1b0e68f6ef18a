#pragma once
// The upward event channel of the framework and the media engine. The recorder control
// installs its callback and its power-off release at start-up; until it does, an event goes
// nowhere and api_poweroff_deinit only releases the channel. Parameters are pointer-wide.
// Safe from any thread; the callback runs synchronously on the caller's thread.

#include "framework/api/api_types.h"

#include <cstdint>

using api_msg_callback = void (*)(int id, int type, intptr_t msg0, intptr_t msg1);
using api_deinit_callback = void (*)();

// Installs the event callback (null releases it).
void api_set_msg_callback(api_msg_callback cb);

// Hands the event (a msg_id, a target_type, two arguments) to the installed callback.
void api_send_msg(int id, int type, intptr_t msg0, intptr_t msg1);

// Installs what api_poweroff_deinit releases beyond the channel (the recorder control's
// camera, player and Wi-Fi de-initialisation). Null removes it.
void api_set_poweroff_deinit(api_deinit_callback fn);

// Releases the event callback first, so that the events of the release go nowhere, then runs
// the installed de-initialisation.
void api_poweroff_deinit();
