#pragma once
// Camera kinds, shared by the camera list (the Video record's type) and the recorders
// (their video type).

enum {
    VIDEO_TYPE_ISP = 3,   // front camera on the image processor: owns the recording file
    VIDEO_TYPE_CIF = 4,   // rear analogue camera: the file's second video track
    VIDEO_TYPE_USB = 5,
};
