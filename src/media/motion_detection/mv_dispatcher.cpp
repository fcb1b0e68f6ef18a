/*
 * Each call holds the list lock from start to end, so a slow processor in Dispatch also delays
 * Contains and Size, whose answers may be outdated once they return.
 */
#include "media/motion_detection/mv_dispatcher.h"

#include <algorithm>

void MVDispatcher::Dispatch(void* mv_data, void* raw_yuv, size_t yuv_size) {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (VPUMDProcessor* p : handlers) p->push_mv_data(mv_data, raw_yuv, yuv_size);
}

bool MVDispatcher::Contains(VPUMDProcessor* processor) {
    std::lock_guard<std::mutex> lock(list_mutex);
    return std::find(handlers.begin(), handlers.end(), processor) != handlers.end();
}

size_t MVDispatcher::Size() {
    std::lock_guard<std::mutex> lock(list_mutex);
    return handlers.size();
}
