/*
 * Stores a worker's id only once pthread_create succeeds, and zeroes it after the join so the
 * variable can be reused.
 */
#include "media/video_thread.h"

#include <cstdio>

int StartThread(pthread_t& tid, void* (*routine)(void*), void* arg) {
    if (tid != 0) return -1;
    pthread_t id;
    if (pthread_create(&id, nullptr, routine, arg) != 0) {
        std::printf("pthread create failed!\n");
        return -1;
    }
    tid = id;
    return 0;
}

void StopThread(pthread_t& tid) {
    if (tid == 0) return;
    pthread_join(tid, nullptr);
    tid = 0;
}
