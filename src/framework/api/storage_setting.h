#pragma once
// The storage-settings hook beside the event channel: the rear camera's opening calls it
// after it stored its negotiated size, so that a storage module above can size its shares
// for it. Nothing registers a callback in this system, so the call does nothing. Safe from
// any thread; the callback runs on the caller's thread.

using storage_setting_callback_fn = void (*)(int cmd, int p0, int p1);

// Stores the callback (null removes it). 0.
int storage_setting_reg_event_callback(storage_setting_callback_fn call);
// Calls the stored callback with the arguments, when there is one.
void storage_setting_event_callback(int cmd, int p0, int p1);
