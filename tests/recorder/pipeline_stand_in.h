#pragma once
// A recording stand-in for the camera pipeline and the file player that the API facade and
// the tasks call, linked into their tests in their place; it also receives the storage hook's
// events. Every call lands in one ordered log, together with the events of the facade's
// channel (through a callback that the tests install) and the upward hooks (installed
// recorders), so that a test reads what happened in which order. The pipeline keeps a state (0 none, 1 ready, 2 recording)
// and a record mode as the real one would.

#include "recorder/api/api_facade.h"

#include <string>
#include <vector>

namespace stand_in {

// Clears the log, sets state 0 and video record mode, and installs recording upward hooks.
void reset();
std::vector<std::string> log();
// The log's entries since the last call of take().
std::vector<std::string> take();
void note(const std::string& entry);

void set_state(int state);
void set_record_mode(int mode);
// The result video_record_startrec gives; and, when hold is set, the start waits until
// release_start (a second starter meanwhile must not start).
void set_start_result(int rc);
void hold_start(bool hold);
bool wait_start_entered(int timeout_ms);
void release_start();

// The channel's callback of the tests: logs "event ID TYPE P2 P3".
void event_callback(public_message* msg, intptr_t p2, intptr_t p3);

// The CIF camera's offered sizes, as video_record_get_cif_resolution copies them.
void set_cif_rows(const std::vector<video_param>& rows);

// Whether video_is_exist finds the rear camera (4); the front camera (3) always exists.
void set_rear_camera(bool present);

// When set, video_record_init reports MSG_VIDEO_START as the front camera's path set-up does.
void set_announce_start(bool on);
// Stamp time texts handed over so far (not logged: they come once a second).
int update_time_count();

}  // namespace stand_in
