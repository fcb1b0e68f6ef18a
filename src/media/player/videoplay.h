#pragma once
// The file player's entry points: the player page, the recorder's tasks and the API facade
// start, steer and end the one playback of a recording through these plain functions, and
// the playback answers with events through api_send_msg (all TYPE_BROADCAST, second
// argument 0): MSG_VIDEOPLAY_UPDATETIME with the second played (0 at the start),
// MSG_VIDEOPLAY_GETIC with the opened AVFormatContext* (valid until the deinit),
// MSG_VIDEOPLAY_FILEERROR when the file cannot be played, and one MSG_VIDEOPLAY_EXIT with
// the action code when the playback ends.
// Any thread may call any entry point at any time, except that a deinit never runs on a
// player thread nor inside an event callback (it joins the player's threads): call
// videoplay_deinit_vexmora(4) after MSG_VIDEOPLAY_EXIT, on a thread of your own. Paths are
// device paths ("/mnt/sdcard/Drive/NAME.mp4").

#include <cstdint>

// What the page does when the playback ends (the first argument of MSG_VIDEOPLAY_EXIT).
enum VideoplayAction {
    VIDEOPLAY_ACTION_FORWARD = 0,    // played to the end, or next file asked for
    VIDEOPLAY_ACTION_REWIND = 1,     // previous file
    VIDEOPLAY_ACTION_EXIT = 2,       // back to the file list
    VIDEOPLAY_ACTION_REVERSAL = 3,   // the same file again, on the other camera, from here
    VIDEOPLAY_ACTION_QUIT = 4,       // the file could not be played
};

// Starts playing a file; 0 also when a playback already exists (nothing then starts), -1
// when its thread cannot be started. The path must be non-empty.
int videoplay_init(const char* filepath);
// Asks the playback to end with action; 3 keeps the position for the next playback of the
// file, any other code clears it. 0.
int videoplay_exit_vexmora(int action);
// Ends the playback (stores action first), joins every player thread, frees it and leaves
// the video window black. 0.
int videoplay_deinit_vexmora(int action);
// The same, reporting whatever action the playback holds.
int videoplay_deinit(void);
// Asks the playback to end with its stored action (the card went away). 0.
int videoplay_exit(void);
void videoplay_pause(void);                   // toggles pause
int is_videoplay_pause(void);                 // 0 or 1, -1 without a playback
int is_videoplay_action(void);                // the stored action, -1 without a playback
int is_videoplay_abort_request(void);         // 0 or 1, -1 without a playback
void videoplay_step_play(void);               // shows one picture, then pauses
void videoplay_seek_time(double incr);        // seconds from the current position
int videoplay_set_speed(int direction);       // 1, 4 or 8 after the step up (> 0) or down (< 0)
int VIDEOPLAY_RegEventCallback(void* call);   // kept, unused; 0
// The opened file's duration in microseconds for the context that MSG_VIDEOPLAY_GETIC
// carried, read under the playback's lock and only while that context is still the running
// playback's (an ended playback's context is freed). 0, or -1 when it is not.
int videoplay_get_duration(intptr_t context, int64_t* duration_us);

// Shows the first picture of a recording in the video window without a playback; 0, or a
// failure (the window is then black, -1 for a null path or no scaler).
int videoplay_decode_one_frame(const char* filepath);
// Shows a JPEG picture in the video window, turned as recordings are; black when it
// cannot be decoded.
void videoplay_decode_jpeg(const char* filepath);
