#pragma once
// Building and taking down a camera's processing graph: a unit hangs below a camera path or
// below another unit, and receives every buffer its source delivers from then on. Called
// from the camera's own thread, also while frames flow; a unit is added only below a
// source already in place, and the units below a unit are removed before it.

#include "camhal/CamHwItf.h"
#include "camhal/StreamPUBase.h"

#include <memory>

// Registers next with pre, prepares it with the format, num output buffers and the
// allocator, and starts it. 0, or -1 when either is missing ("PU is NULL", nothing
// registered) or the unit does not start ("PU start failed!", it stays registered).
int hal_add_pu(std::shared_ptr<CamHwItf::PathBase> pre, std::shared_ptr<StreamPUBase> next,
               frm_info_s& frmFmt, unsigned int num, std::shared_ptr<CameraBufferAllocator> allocator);
int hal_add_pu(std::shared_ptr<StreamPUBase> pre, std::shared_ptr<StreamPUBase> next,
               frm_info_s& frmFmt, unsigned int num, std::shared_ptr<CameraBufferAllocator> allocator);

// Unregisters next from pre, stops it and releases its buffers; nothing when either is
// missing.
void hal_remove_pu(std::shared_ptr<CamHwItf::PathBase> pre, std::shared_ptr<StreamPUBase> next);
void hal_remove_pu(std::shared_ptr<StreamPUBase> pre, std::shared_ptr<StreamPUBase> next);
