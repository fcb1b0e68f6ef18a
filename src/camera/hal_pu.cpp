/*
 * Attaches a processing unit below a camera path or below another unit, and detaches it again.
 * Adding registers the unit with its source before preparing and starting it; removing unregisters
 * it before stopping it and releasing its buffers. The overloads differ only in the type of the
 * source and share two helpers.
 */
#include "camera/hal_pu.h"

#include <cstdio>

namespace {

// The unit's preparation result is not looked at: a unit that could not prepare fails to
// start, which is what the caller hears about.
int prepare_and_start(const std::shared_ptr<StreamPUBase>& next, frm_info_s& frmFmt,
                      unsigned int num, const std::shared_ptr<CameraBufferAllocator>& allocator) {
    next->prepare(frmFmt, num, allocator);
    if (!next->start()) {
        printf("PU start failed!\n");
        return -1;
    }
    return 0;
}

// The unit is stopped while its buffers still exist; releasing them first would pull them from
// under a running unit.
void stop_and_release(const std::shared_ptr<StreamPUBase>& next) {
    next->stop();
    next->releaseBuffers();
}

}  // namespace

int hal_add_pu(std::shared_ptr<CamHwItf::PathBase> pre, std::shared_ptr<StreamPUBase> next,
               frm_info_s& frmFmt, unsigned int num, std::shared_ptr<CameraBufferAllocator> allocator) {
    if (!pre || !next) {
        printf("%s: PU is NULL\n", "hal_add_pu");
        return -1;
    }
    // The source gets a raw pointer, which does not keep the unit alive by itself, so the owner
    // has to hold its shared_ptr while the unit is registered.
    pre->addBufferNotifier(next.get());
    return prepare_and_start(next, frmFmt, num, allocator);
}

int hal_add_pu(std::shared_ptr<StreamPUBase> pre, std::shared_ptr<StreamPUBase> next,
               frm_info_s& frmFmt, unsigned int num, std::shared_ptr<CameraBufferAllocator> allocator) {
    if (!pre || !next) {
        printf("%s: PU is NULL\n", "hal_add_pu");
        return -1;
    }
    pre->addBufferNotifier(next.get());
    return prepare_and_start(next, frmFmt, num, allocator);
}

void hal_remove_pu(std::shared_ptr<CamHwItf::PathBase> pre, std::shared_ptr<StreamPUBase> next) {
    if (!pre || !next) return;
    pre->removeBufferNotifer(next.get());
    stop_and_release(next);
}

void hal_remove_pu(std::shared_ptr<StreamPUBase> pre, std::shared_ptr<StreamPUBase> next) {
    if (!pre || !next) return;
    pre->removeBufferNotifer(next.get());
    stop_and_release(next);
}
