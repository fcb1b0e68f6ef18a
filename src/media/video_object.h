#pragma once
// The reference-counted base of packets, encoders and the motion objects. A new object is
// held once by its creator; whoever keeps it past the call that handed it over takes a
// reference and drops it later, and the unref that drops the last one deletes it.
// Objects are created with new and never deleted directly.

#include <atomic>
#include <cstdint>
#include <functional>

class video_object {
public:
    video_object() = default;
    virtual ~video_object();
    video_object(const video_object&) = delete;
    video_object& operator=(const video_object&) = delete;

    void ref();
    // 1 while holders remain; 0 after the last one: the release callback has run and the
    // object is deleted.
    int unref();
    int refcount() const;
    void resetRefcount() { ref_cnt.store(1); }

    // Runs once, just before the object deletes itself.
    std::function<void()> release_cb;

private:
    std::atomic<int32_t> ref_cnt{1};
};
