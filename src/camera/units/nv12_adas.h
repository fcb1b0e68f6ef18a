#pragma once
// The driver-assistance feed of the front camera's self path: every frame goes to the
// library's forward-collision analysis, and each detection result is copied into `output`
// and evaluated by the warning logic (CAdas) on the unit's worker, "NV12_ADAS". While the
// lane-departure warning is on, the unit also hands the lane finder a 400 x 240 copy of a
// frame whenever the lane finder has let go of the previous one: one slot, shared with the
// copy handed out, so that it outlives the unit while the lane finder still reads it. The
// unit sets the camera's adas_init_ok while it exists.

#include "camera/units/dpp_process.h"
#include "dpp/dpp_types.h"

#include <atomic>
#include <memory>

class CAdas;
struct NV12_ADAS_LaneSlot;

class NV12_ADAS : public DppProcess {
public:
    explicit NV12_ADAS(Video* video);
    ~NV12_ADAS() override;

    // 0 when the library took the frame, -1 when it was refused.
    int dppPacketProcess(std::shared_ptr<BufferBase>& inBuf) override;
    // One result: a detection result is copied and evaluated; any other is let go.
    bool processFrame() override;
    using DppProcess::processFrame;

protected:
    // Offers the lane finder a scaled copy of the frame when the slot is free.
    void copyLaneImage(BufferBase& frame);

    adas_output output{};
    std::shared_ptr<NV12_ADAS_LaneSlot> m_Lane;   // ldw_input and curr_ldw
    int rga_fd = -1;
    CAdas* m_pAdas = nullptr;
    bool odt_enable = false;
    bool adas_enable = false;
};

// Stores an event callback; nothing calls it. 0.
int ADAS_RegEventCallback(void* callback);
