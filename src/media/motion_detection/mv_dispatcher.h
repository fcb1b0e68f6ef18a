#pragma once
// Hands the block data of each encoded frame to every attached motion processor, in
// attach order, under the list lock: a processor is never detached during its
// push_mv_data, and its callback must not attach or detach processors.

#include "media/dispatcher/dispatcher.h"
#include "media/motion_detection/vpu_md_processor.h"

#include <cstddef>

class MVDispatcher : public Dispatcher<VPUMDProcessor, void> {
public:
    using Dispatcher<VPUMDProcessor, void>::Dispatch;
    void Dispatch(void* mv_data, void* raw_yuv, size_t yuv_size);
    bool Contains(VPUMDProcessor* processor);
    size_t Size();
};
