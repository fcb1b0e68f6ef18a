#pragma once
// Parking motion detection: while the pipeline runs with the ignition off, one motion
// processor watches the front (ISP) camera's recorder and one the rear (CIF) camera's; a
// verdict of movement becomes a motion request for the encoder-control task, which applies
// the event gap and starts the motion file.
// AttachMDProcess runs on the encoder-control task after every pipeline start;
// DetachMDProcess before every stop, there and inside api_video_deinit (also at power-off, on
// the thread that releases the facade). Both take one lock, so a power-off detach never meets
// an attach half done. The verdict callbacks run on the recorder's motion thread and may
// block it for up to 5 s (the encoder-control task's queue wait).

#include "media/motion_detection/vpu_md_processor.h"

// The recorder's motion detector as it is; parking detection adds nothing to it.
class CMDProcess : public VPUMDProcessor {
public:
    CMDProcess() = default;
    ~CMDProcess() override = default;
    CMDProcess(const CMDProcess&) = delete;
    CMDProcess& operator=(const CMDProcess&) = delete;

    int push_mv_data(void* mv_data, void* raw_yuv, size_t size) override;
    int simple_process(void* mv_data) override;
};

// With the ignition off: the sensitivity of the parking motion setting into both attribute
// records, then a processor on each camera that has none yet. Nothing with the ignition on. 0.
int AttachMDProcess();
// Detaches and deletes the processors, the front camera's first. 0; a second call finds
// nothing.
int DetachMDProcess();

// The verdict callbacks installed in the processors (argument unused).
void isp_motion_callback(MDResult result, void* arg);
void cif_motion_callback(MDResult result, void* arg);

