/*
 * Runs the gadget thread's lifecycle and holds the small state it shares with the recorder. A
 * start stores the node number, raises g_Running and creates the thread. A stop waits for the run
 * flag, clears it, joins the thread and then resets what was shared. Clearing the flag also writes
 * an eventfd, so a thread blocked on that descriptor wakes and sees the change.
 */
#include "link/usb/uvc_user.h"

#include "board/clock.h"
#include "board/unique_fd.h"
#include "link/usb/uvc_gadget.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace usb {

namespace {

struct uvc_user_record {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t run = 0;
    void* buffer = nullptr;   // kept for the record's shape; nothing uses it
    uint32_t size = 0;
};

std::mutex user_mutex;
uvc_user_record uvc_user;
std::atomic<uint32_t> uvc_user_fcc{0};
std::atomic<int> uvc_video_id{-1};

// The thread's handle; start and stop take this lock, never together with user_mutex.
std::mutex g_ThreadMutex;
// Holds a joinable handle only while g_HasThread is true. A thread that ended by itself leaves
// g_Running false and g_HasThread true until a start or stop joins it.
pthread_t uvc_id;
bool g_HasThread = false;
std::atomic<bool> g_Running{false};

// Created on first use and kept for the process's life. It is negative if eventfd failed, so
// callers test it before reading or writing.
int wake_fd() {
    static UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return wake.get();
}

void* uvc_gadget_pthread(void*) {
    // The kernel keeps 15 characters of a thread's name.
    prctl(PR_SET_NAME, "uvc_gadget_pthread");
    uvc_gadget_main();
    // A stop request waits for a non-zero run; it finds this thread ended as well.
    uvc_set_user_run_state(1);
    g_Running.store(false);
    return nullptr;
}

}  // namespace

int uvc_gadget_pthread_init(int id) {
    std::lock_guard<std::mutex> lock(g_ThreadMutex);
    if (g_Running.load()) {
        printf("uvc_gadget_pthread runs on video%d already, video%d refused\n", uvc_get_user_video_id(), id);
        return -1;
    }
    if (g_HasThread) {   // one that ended by itself
        pthread_join(uvc_id, nullptr);
        g_HasThread = false;
    }
    uvc_set_user_video_id(id);
    // Raised before the thread exists: a very short run could otherwise store false first and be
    // overwritten by this true.
    g_Running.store(true);
    if (pthread_create(&uvc_id, nullptr, uvc_gadget_pthread, nullptr) != 0) {
        g_Running.store(false);
        printf("create uvc_gadget_pthread fail!\n");
        return -1;
    }
    g_HasThread = true;
    return 0;
}

void uvc_gadget_pthread_exit() {
    if (uvc_get_user_video_id() < 0) return;
    // The wait below lets the thread raise its run flag first. A clear made earlier would be
    // overwritten by that store, and the join would not return.
    std::lock_guard<std::mutex> lock(g_ThreadMutex);
    while (!uvc_get_user_run_state() && g_Running.load()) board_sleep_ms(1);
    uvc_set_user_run_state(0);
    if (g_HasThread) {
        pthread_join(uvc_id, nullptr);
        g_HasThread = false;
    }
    uvc_set_user_video_id(-1);
    {
        // After the join, because the ending thread leaves run at 1.
        std::lock_guard<std::mutex> user(user_mutex);
        uvc_user = uvc_user_record();
    }
    uvc_user_fcc.store(0);
}

bool uvc_gadget_thread_running() { return g_Running.load(); }

void uvc_set_user_video_id(int id) { uvc_video_id.store(id); }
int uvc_get_user_video_id() { return uvc_video_id.load(); }

void uvc_set_user_run_state(uint8_t state) {
    {
        std::lock_guard<std::mutex> lock(user_mutex);
        uvc_user.run = state;
    }
    // The flag is stored before the wake, so a thread that wakes reads 0.
    if (state == 0 && wake_fd() >= 0) {
        const uint64_t one = 1;
        (void)!write(wake_fd(), &one, sizeof one);
    }
}

uint8_t uvc_get_user_run_state() {
    std::lock_guard<std::mutex> lock(user_mutex);
    return uvc_user.run;
}

void uvc_set_user_resolution(int width, int height) {
    {
        // One lock for both values keeps a reader from pairing a new width with an old height.
        std::lock_guard<std::mutex> lock(user_mutex);
        uvc_user.width = static_cast<uint32_t>(width);
        uvc_user.height = static_cast<uint32_t>(height);
    }
    printf("uvc_user.width = %u, uvc_user.height = %u\n", static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void uvc_get_user_resolution(int* width, int* height) {
    std::lock_guard<std::mutex> lock(user_mutex);
    *width = static_cast<int>(uvc_user.width);
    *height = static_cast<int>(uvc_user.height);
}

void uvc_set_user_fcc(uint32_t fcc) { uvc_user_fcc.store(fcc); }
uint32_t uvc_get_user_fcc() { return uvc_user_fcc.load(); }

// With 1280x720 committed, 1920x1080 gives 1 and 1280x719 gives 0. Before a commit the stored size
// is 0x0, so 640x480 gives 1.
int uvc_check_user_resolution_limit(int width, int height) {
    int w, h;
    uvc_get_user_resolution(&w, &h);
    return width >= w && height >= h ? 1 : 0;
}

int uvc_user_wake_fd() { return wake_fd(); }

void uvc_user_wake_drain() {
    uint64_t count;
    // One read returns the whole counter and zeroes it, so two clears need one read; the next read
    // fails with EAGAIN and ends the loop.
    while (wake_fd() >= 0 && read(wake_fd(), &count, sizeof count) > 0) {
    }
}

}  // namespace usb
