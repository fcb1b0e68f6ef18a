/*
 * Hands out small heap records holding a buffer type and mode, and counts those not yet put back.
 * The functions in mpp_buffer.cpp accept a group handle but do not read it.
 */
#include "mpp/mpp_buffer_group.h"

#include <atomic>

namespace {
struct MppBufferGroupRecord {
    MppBufferType type;
    MppBufferMode mode;
};

std::atomic<int> g_LiveGroups{0};
}  // namespace

MPP_RET mpp_buffer_group_get(MppBufferGroup* group, MppBufferType type, MppBufferMode mode,
                             const char*, const char* caller) {
    if (!group) {
        _mpp_err("mpp_buffer", "%s: no place for the group\n", caller, caller);
        return MPP_ERR_NULL_PTR;
    }
    *group = nullptr;
    // Compared one by one because the values have a gap: 0, 1 and 3 pass, 2 is refused.
    if (type != MPP_BUFFER_TYPE_NORMAL && type != MPP_BUFFER_TYPE_ION && type != MPP_BUFFER_TYPE_DRM) {
        _mpp_err("mpp_buffer", "%s: unknown buffer type %d\n", caller, caller, int(type));
        return MPP_ERR_VALUE;
    }
    *group = new MppBufferGroupRecord{type, mode};
    g_LiveGroups++;
    return MPP_OK;
}

MPP_RET mpp_buffer_group_put(MppBufferGroup group) {
    if (!group) return MPP_ERR_NULL_PTR;
    // Groups have no reference count, so one get pairs with one put and the handle is dead
    // afterwards.
    delete static_cast<MppBufferGroupRecord*>(group);
    g_LiveGroups--;
    return MPP_OK;
}

int mpp_buffer_group_live_count() { return g_LiveGroups.load(); }
