#pragma once
// The front camera's graph policy: which graph of units hangs on the two ISP paths, built
// unit by unit, checked once a second from the camera's thread and rebuilt when an
// external display comes or goes; MSG_VIDEO_START announces every build (unless a card
// format was pending when the process first built). Only policy 3 is chosen here: noise
// reduction, the debug overlay and the optional flip on the main path, feeding the
// preview, the recorder and (before the flip) the phone preview; the driver-assistance
// unit on the self path.
// Callers: the front camera's own thread only (a single ISP camera exists).

#include "camera/video_record.h"

// Chooses the camera's policy and applies it. 0, or -1 when a unit could not be attached
// (the camera then ends). Other cameras than the ISP camera: 0.
int video_isp_add_policy(Video* video);
// Detaches every unit of any policy and empties their members.
int video_isp_remove_policy(Video* video);

// The main path's fixed units: none.
int video_isp_add_mp_policy_fix(Video* video);
void video_isp_remove_mp_policy_fix(Video* video);
// The self path's fixed units, built only when the main path is not. 0 or -1.
int video_isp_add_sp_policy_fix(Video* video);
void video_isp_remove_sp_policy_fix(Video* video);
