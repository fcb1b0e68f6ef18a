#pragma once
// The older command layer's change notifications: the "CMD_CB_" text a phone would get for
// one of the recorder's change events. Only the builder exists: nothing installs it and no
// path delivers its texts. buff holds kWifiMsgSize bytes and a terminated text (empty or
// not); the builder never writes past it, cutting a GPS text to fit. p1 and p2 are the
// event's pointer-wide arguments; where an event carries a pointer in p1 (a photo size, the
// plate's "OFF", the GPS text) it is null or points to what the event says.

#include "recorder/api/api_facade.h"

#include <cstddef>
#include <cstdint>

constexpr size_t kWifiMsgSize = 1024;

// Appends the event's text to buff and prints it ("%s: write msg = %s\n"); an event of a
// target other than TYPE_WIFI or TYPE_BROADCAST leaves buff untouched. A null msg is event 0.
void vexmora_wifi_msg_manager_cb(public_message* msg, intptr_t p1, intptr_t p2, char* buff);
