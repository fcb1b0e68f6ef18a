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
