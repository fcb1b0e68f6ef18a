/*
 * Lets frames through to the photo path only while the camera's photo state is PHOTO_ENABLE; state
 * and count live in the shared Video record.
 */
#include "camera/units/nv12_mjpg.h"

#include "camera/units/unit_name.h"
#include "camera/video_photo.h"

NV12_MJPG::NV12_MJPG(Video* v) : StreamPUBase("NV12_MJPG", true, true), video(v) {
    mName = camera_unit_name(mStr, "NV12_MJPG", v->deviceid);
}

// The unit's thread may still be in processFrame until it is stopped.
NV12_MJPG::~NV12_MJPG() { stop(); }

bool NV12_MJPG::processFrame(std::shared_ptr<BufferBase> inBuf, std::shared_ptr<BufferBase>) {
    video_photo& photo = video->photo;
    if (video->pthread_run) {
        if (photo.state != PHOTO_ENABLE) {
            photo.cnt = 0;
            return true;
        }
        if (!inBuf) return true;
        // With three pictures wanted the count runs 1, 2, 3; the third frame ends the armed state
        // but is still handed over, and the count then returns to 0.
        if (++photo.cnt == video_get_photo_user_num(video)) photo.state = PHOTO_BEGIN;
        video_rga_photo_process(video, inBuf->getFd(), int(inBuf->getWidth()), int(inBuf->getHeight()),
                                inBuf->getVirtAddr());
    }
    if (photo.state != PHOTO_ENABLE) photo.cnt = 0;
    return true;
}
