#pragma once
// A muxer that keeps the last seconds of a recorder's packets in memory, without writing a
// file, so that they could later be saved into a file of type SaveMuxer followed by the live
// packets for a limited time. The recorder attaches it to its dispatcher as a special muxer.
// Starting a save has no use in this system yet: StoreCacheData is a stub that says so.
// Callers: push_packet on the producing threads (under the dispatcher's lock); the job
// operations on the recorder's frame thread. Lock order: dispatcher, then mutex_.

#include "media/encoder/base_video_encoder.h"
#include "media/muxer/camera_muxer.h"

#include <mutex>
#include <sys/time.h>

template <class SaveMuxer>
class CameraCacheMuxer : public CameraMuxer {
public:
    static const int kCacheDuration = 10;

    CameraCacheMuxer() { snprintf(class_name, sizeof class_name, "CameraCacheMuxer"); }
    ~CameraCacheMuxer() override {
        std::lock_guard<std::mutex> lock(mutex_);
        delete muxer_;
        muxer_ = nullptr;
    }

    // A new cache muxer with init done, or null.
    static CameraCacheMuxer* create() {
        CameraCacheMuxer* m = new CameraCacheMuxer();
        if (m->init() != 0) {
            delete m;
            return nullptr;
        }
        return m;
    }

    // The cache runs no writer thread of its own.
    int init() override {
        run_func = nullptr;
        return 0;
    }
    int muxer_write_collision_packet(MuxProcessor*, EncodedPacket* pkt, bool) override {
        if (pkt) pkt->unref();
        return 0;
    }
    bool drop_none_keyframe() override { return true; }

    void push_packet(EncodedPacket* pkt) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!muxer_ || !muxer_is_ready_) {
            CameraMuxer::push_packet(pkt);
            return;
        }
        if (pkt->type == VIDEO_PACKET && pkt->lbr_time_val.tv_sec - store_moment_.tv_sec > cache_duration_) {
            printf("cache_muxer stop time : %ld s\n", static_cast<long>(pkt->lbr_time_val.tv_sec));
            end_save();
            BaseVideoEncoder* v = dynamic_cast<BaseVideoEncoder*>(get_video_encoder());
            MEDIA_REQUIRE(v);
            v->SetForceIdrFrame();
            return;
        }
        muxer_->push_packet(pkt);
    }

    void stop_current_job() override {
        std::lock_guard<std::mutex> lock(mutex_);
        CameraMuxer::stop_current_job();
        end_save();
    }

    // Keeps seconds of packets in memory, and writes as long after a save request.
    void SetCacheDuration(int seconds) {
        cache_duration_ = seconds;
        max_video_num = seconds * getVSampleRate();
        write_enable.store(true);
    }
    void StopCurrentJobImmediately() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (muxer_) muxer_->set_exit_id(MUXER_IMMEDIATE_EXIT);
    }
    // Ends a save at once (its file closed without waiting for the queue).
    void StopSave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (muxer_) muxer_->set_exit_id(MUXER_IMMEDIATE_EXIT);
        CameraMuxer::stop_current_job();
        end_save();
    }
    // A save of the cached packets: not available (no part of the system asks for one).
    int StoreCacheData() {
        printf("%s: saving the cache is not supported\n", class_name);
        return -1;
    }
    bool TryGenThumbnail() const { return thumbnail_gen_; }
    bool saving() {
        std::lock_guard<std::mutex> lock(mutex_);
        return muxer_ != nullptr;
    }

private:
    // With mutex_ held.
    void end_save() {
        if (!muxer_) return;
        muxer_->stop_current_job();
        delete muxer_;
        muxer_ = nullptr;
        muxer_is_ready_ = false;
        thumbnail_gen_ = false;
    }

    char file_path_[128] = {};
    SaveMuxer* volatile muxer_ = nullptr;
    bool muxer_is_ready_ = false;
    struct timeval store_moment_ = {0, 0};
    int cache_duration_ = 0;
    std::mutex mutex_;
    bool thumbnail_gen_ = false;
};
