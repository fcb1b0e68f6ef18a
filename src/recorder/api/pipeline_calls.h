#pragma once
// What the API facade and the tasks call of the camera pipeline, the file player and the
// storage hook: their own headers, gathered. The facade's and the tasks' tests link a
// recording stand-in of these functions in their place.

#include "camera/camera_list.h"
#include "camera/camera_settings.h"
#include "camera/record_control.h"
#include "camera/video_record.h"
#include "framework/api/storage_setting.h"
#include "media/player/videoplay.h"

// ---- USB cameras' extension-unit controls (of the camera settings; no camera of this kind
// is ever opened here). The encoder-control task's USB motion thread, never started, is the
// only caller.
enum {
    VEXMORA_UVC_MDSET = 6,
    VEXMORA_UVC_MDSET_MASK = 8,
    VEXMORA_UVC_MDRESULT = 9,
};
void vexmora_video_uvc_control(unsigned ctrl, int option, unsigned char* data);
