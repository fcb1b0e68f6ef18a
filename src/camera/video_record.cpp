#include "camera/video_record.h"

std::atomic<unsigned int> user_noise{0};

void video_record_signal(Video* video) {
    pthread_mutex_lock(&video->record_mutex);
    video->pthread_run = 0;
    pthread_cond_signal(&video->record_cond);
    pthread_mutex_unlock(&video->record_mutex);
}
